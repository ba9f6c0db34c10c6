#include "TestSupport.h"

#include "editor/Minimap.h"
#include "editor/SyntaxColoring.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

QTextCharFormat coloured(const QColor& c)
{
    QTextCharFormat f;
    f.setForeground(c);
    return f;
}

// An editor column: the text on the left, the minimap on the right.
struct Column {
    QWidget window;
    QPlainTextEdit* view;
    MinimapView* map;

    explicit Column(const QString& text, QSize size = {600, 400})
    {
        testsupport::resetSettings();
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        view = new QPlainTextEdit(&window);
        view->setPlainText(text);
        map = new MinimapView(&window);
        map->setFixedWidth(MinimapView::kWidth);
        row->addWidget(view);
        row->addWidget(map);
        window.resize(size);
        map->setTextView(view);
        window.show();
        QCoreApplication::processEvents();
    }

    // A full render, waited for.
    void renderFully()
    {
        QSignalSpy installed(map, &MinimapView::pictureInstalled);
        map->render();
        ASSERT_TRUE(installed.wait(5000));
    }

    void click(double y)
    {
        QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(40, int(y)));
    }
};

QString lines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("line %1 with \\textbf{some} words\n").arg(i);
    return text;
}

} // namespace

TEST(MinimapPicture, LinesWrapAndRunsBecomeBarsByTheirShareOfTheLine)
{
    using namespace minimap;
    const QVector<BlockSnapshot> blocks = {
        {u"abcdefg", {}, true}, // three screen lines at 3 columns
        {u"", {}, true},        // an empty line still takes its line
        {u"folded", {}, false}, // a folded line takes none
        {u"abc", {}, true},
    };
    EXPECT_EQ(lineTable(blocks, 3).firstLine, QVector<int>({0, 3, 4, 4, 5}));

    const Colours colours{QColor(Qt::black), false};
    const Geometry g{10, 2, 6, true}; // 3 columns
    BlockSnapshot block{u"ab\\cde", {{2, 3, coloured(Qt::red)}}, true};
    QVector<Bar> bars;
    appendBlockBars(block, 100, g, colours, bars);
    // Line 1: "ab" base, "\" red; line 2: "cd" red, "e" base.
    ASSERT_EQ(bars.size(), 4);
    EXPECT_EQ(bars[0].rect, QRectF(0, 101.5, 4, 7));
    EXPECT_EQ(bars[1].rect, QRectF(4, 101.5, 2, 7));
    EXPECT_EQ(bars[2].rect, QRectF(0, 111.5, 4, 7));
    EXPECT_EQ(bars[3].rect, QRectF(4, 111.5, 2, 7));
    EXPECT_NEAR(bars[0].color.alphaF(), 0.22, 0.01); // base text is fainter
    EXPECT_NEAR(bars[1].color.alphaF(), 0.4, 0.01);
    EXPECT_EQ(bars[1].color.rgb(), QColor(Qt::red).rgb());

    bars.clear();
    appendBlockBars(block, 0, g, Colours{QColor(Qt::white), true}, bars);
    EXPECT_NEAR(bars[0].color.alphaF(), 0.35, 0.01);
    EXPECT_NEAR(bars[1].color.alphaF(), 0.6, 0.01);
}

TEST(Minimap, AnEditRepaintsOnlyItsOwnLines)
{
    Column c(lines(400));
    c.renderFully();
    ASSERT_TRUE(c.map->hasPicture());
    const quint64 generation = c.map->renderGeneration();
    const QImage before = c.map->picture();

    // Colour line 200 and mark it edited, as the editor does after typing.
    QTextBlock block = c.view->document()->findBlockByNumber(200);
    block.layout()->setFormats({{0, 4, coloured(Qt::red)}});
    c.map->addDirtyRange(block.position(), 1);
    c.map->render();
    EXPECT_EQ(c.map->renderGeneration(), generation); // no full render
    const QImage after = c.map->picture();
    ASSERT_EQ(after.size(), before.size());

    int firstChanged = -1;
    int lastChanged = -1;
    for (int y = 0; y < after.height(); ++y) {
        if (std::memcmp(before.constScanLine(y), after.constScanLine(y), before.bytesPerLine()) != 0) {
            if (firstChanged < 0)
                firstChanged = y;
            lastChanged = y;
        }
    }
    ASSERT_GE(firstChanged, 0);
    const double lineH = c.map->renderDocH() / 401 * c.map->renderScale() * c.map->picture().width() / c.map->width();
    EXPECT_LE(lastChanged - firstChanged, int(std::ceil(lineH)) + 1);
    EXPECT_NEAR(firstChanged, 200 * lineH + MinimapView::kVerticalInset, 2 * lineH);

    // A new line moves everything below it: a full render.
    QTextCursor cursor(block);
    cursor.insertText(QStringLiteral("new\n"));
    QSignalSpy installed(c.map, &MinimapView::pictureInstalled);
    c.map->render();
    EXPECT_TRUE(c.map->isFullRenderInFlight());
    ASSERT_TRUE(installed.wait(5000));
    EXPECT_EQ(c.map->renderGeneration(), generation + 1);
}

TEST(Minimap, OnlyTheNewestOfTwoFullRendersIsInstalled)
{
    Column c(lines(300));
    QSignalSpy installed(c.map, &MinimapView::pictureInstalled);
    c.map->render();
    c.view->viewport()->resize(c.view->viewport()->width() - 100, c.view->viewport()->height());
    c.map->render();
    QThreadPool::globalInstance()->waitForDone();
    QTRY_VERIFY(!c.map->isFullRenderInFlight());
    QCoreApplication::processEvents();
    EXPECT_EQ(installed.count(), 1);
    EXPECT_EQ(c.map->renderGeneration(), 2u);
}

TEST(Minimap, AWidthChangeAsksForTheAnchoredRelayoutFirst)
{
    Column c(lines(50));
    int relayouts = 0;
    c.map->requestAnchoredRelayout = [&] { ++relayouts; };
    c.renderFully();
    EXPECT_EQ(relayouts, 1); // the first render sees a new width
    c.renderFully();
    EXPECT_EQ(relayouts, 1);
    c.window.resize(800, 400);
    QCoreApplication::processEvents();
    EXPECT_GE(c.map->pendingRenderDelayMs(), 0); // a new width schedules a render
    c.renderFully();
    EXPECT_EQ(relayouts, 2);
}

TEST(Minimap, ClicksScrollTheTextWithinItsEnds)
{
    Column c(lines(2000));
    c.renderFully();
    QScrollBar* bar = c.view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_GT(c.map->mapScrollOffset() + 1, 0);

    c.click(c.map->height() - 1);
    EXPECT_EQ(bar->value(), bar->maximum()); // the end, not beyond
    EXPECT_GT(c.map->mapScrollOffset(), 0);   // the long map scrolls with the text
    c.click(0);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(c.map->mapScrollOffset(), 0);

    // The middle of the visible part goes under the pointer.
    c.click(c.map->height() / 2.0);
    const auto viewport = c.map->viewportRect();
    ASSERT_TRUE(viewport);
    EXPECT_NEAR(viewport->center().y(), c.map->height() / 2.0, c.map->renderScale() * 40);
}

TEST(Minimap, AShortDocumentDoesNotScrollAndAnEmptyOneShowsNothing)
{
    Column c(lines(5));
    c.renderFully();
    EXPECT_EQ(c.map->mapScrollOffset(), 0);
    const auto viewport = c.map->viewportRect();
    ASSERT_TRUE(viewport);
    EXPECT_EQ(viewport->top(), MinimapView::kVerticalInset);

    c.view->setPlainText(QString());
    c.map->render();
    EXPECT_FALSE(c.map->hasPicture());
}

TEST(Minimap, ANewAppearanceRedrawsTheWholePicture)
{
    Column c(lines(50));
    c.renderFully();
    const quint64 generation = c.map->renderGeneration();
    c.map->addDirtyRange(0, 1); // an edit waits to be repainted
    QPalette dark = c.map->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    c.map->setPalette(dark);
    EXPECT_GE(c.map->pendingRenderDelayMs(), 0);
    c.renderFully();
    EXPECT_EQ(c.map->renderGeneration(), generation + 1);
}

TEST(Minimap, ARequestedRenderWaitsForTypingToPause)
{
    Column c(lines(10));
    c.map->scheduleRender();
    const int delay = c.map->pendingRenderDelayMs();
    EXPECT_GT(delay, 400);
    EXPECT_LE(delay, 500);
}

TEST(Minimap, TypingInAVeryLongLineRepaintsItsLastLineToTheFullPicture)
{
    QString line;
    while (line.size() <= SyntaxColoring::kMaxColoredLineLength + 3000)
        line += QStringLiteral("{\"key\":\"value\",\"n\":[1,2,3]},");
    Column c(lines(20) + line + QStringLiteral("\n") + lines(20));
    c.renderFully();
    const quint64 generation = c.map->renderGeneration();
    const QTextBlock block = c.view->document()->findBlockByNumber(20);

    // One character typed in the middle; the line's wrapped lines stay as
    // many (a second character if the first made one more).
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + block.length() / 2);
    bool patched = false;
    for (int i = 0; i < 2 && !patched; ++i) {
        cursor.insertText(QStringLiteral("x"));
        c.map->addDirtyRange(cursor.position() - 1, 1);
        c.map->render();
        patched = !c.map->isFullRenderInFlight();
        if (!patched)
            c.renderFully();
    }
    ASSERT_TRUE(patched);
    EXPECT_GE(c.map->renderGeneration(), generation);
    const QImage patchedPicture = c.map->picture();
    c.renderFully();
    EXPECT_EQ(c.map->picture(), patchedPicture) << "the patch draws what a full render draws";
}

TEST(MinimapPicture, OnlyTheAskedLinesOfABlockBecomeBars)
{
    using namespace minimap;
    const Geometry g{10, 2, 6, true}; // 3 columns
    const BlockSnapshot block{u"abcdefgh", {{4, 1, coloured(Qt::red)}}, true};
    QVector<Bar> all;
    appendBlockBars(block, 0, g, Colours{QColor(Qt::black), false}, all);
    QVector<Bar> middle;
    appendBlockBars(block, 0, g, Colours{QColor(Qt::black), false}, middle, 1, 2);
    // Line 2 is "def": base, red, base, at its own height.
    ASSERT_EQ(middle.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(middle[i].rect, all[i + 1].rect);
        EXPECT_EQ(middle[i].color, all[i + 1].color);
    }
    QVector<Bar> none;
    appendBlockBars(block, 0, g, Colours{QColor(Qt::black), false}, none, 3, 10);
    EXPECT_TRUE(none.isEmpty());
}
