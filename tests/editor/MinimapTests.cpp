#include "TestSupport.h"

#include "editor/DocumentColoring.h"
#include "editor/Minimap.h"
#include "editor/SyntaxColoring.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QThreadPool>

#include "platform/Scheduling.h"

#include <gtest/gtest.h>

#include <functional>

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

// A document whose whole picture is several times taller than the stored
// window (about three points of picture per line here).
constexpr int kLongDocument = 4000;

// Pixel rows of the stored picture that differ between two pictures.
std::pair<int, int> changedRows(const QImage& before, const QImage& after)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < after.height(); ++y) {
        if (std::memcmp(before.constScanLine(y), after.constScanLine(y), before.bytesPerLine()) != 0) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    return {first, last};
}

bool rowHasBars(const QImage& image, int y)
{
    for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(image.pixel(x, y)) != 0)
            return true;
    }
    return false;
}

// The height of one line of text in the picture, in pixel rows.
double lineRows(const MinimapView* map, int blockCount)
{
    return map->renderDocH() / blockCount * map->renderScale() * map->picture().width() / map->width();
}

// The pixel row of the stored window where line n's bar starts.
double rowOfLine(const MinimapView* map, int n, int blockCount)
{
    const double ratio = double(map->picture().width()) / map->width();
    return n * lineRows(map, blockCount) + (MinimapView::kVerticalInset - map->pictureWindow().top) * ratio;
}

// The rows of the whole picture of the text as it is now that the stored
// window should hold, drawn from one copy of the whole document.
QImage expectedWindow(const MinimapView* map, const QPlainTextEdit* view)
{
    const double ratio = double(map->picture().width()) / map->width();
    const QFontMetricsF metrics(view->font());
    const minimap::Geometry g{metrics.lineSpacing(), metrics.horizontalAdvance(u'x'),
                              view->viewport()->width() - 2 * view->document()->documentMargin(), true};
    const bool dark = map->palette().color(QPalette::Window).lightnessF() < 0.5;
    const minimap::Colours colours{resolvedThemeColor(ThemeColorID::baseText, dark), dark};
    const minimap::Colouring colouring{SyntaxColoring::Language::latex, DocumentColoring::palette(dark)};
    const minimap::Picture whole =
        minimap::drawPicture(minimap::takeSnapshot(view->document(), colouring), g, colours, QSizeF(map->width(), map->height()),
                             ratio, map->renderScale(), MinimapView::kHorizontalInset, MinimapView::kVerticalInset);
    EXPECT_NEAR(whole.image.height() / ratio, map->pictureHeight(), 1);
    return whole.image.copy(0, qRound(map->pictureWindow().top * ratio), map->picture().width(),
                            map->picture().height());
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

TEST(MinimapPicture, AChosenWindowHoldsThePartThatShowsWithinItsCap)
{
    // Were a new window not to hold the part it was chosen for, every
    // installed window would ask for another one.
    using namespace minimap;
    for (const double ratio : {1.0, 1.25, 2.0}) {
        for (const double pictureH : {300.0, 4096.3, 50000.7}) {
            for (const double share : {0.0, 0.001, 0.5, 0.999, 1.0}) {
                SCOPED_TRACE(QStringLiteral("ratio %1, picture %2, at %3").arg(ratio).arg(pictureH).arg(share).toStdString());
                const double viewH = 400;
                const double sliceTop = share * std::max(pictureH - viewH, 0.0);
                const Window w = chooseWindow(sliceTop, viewH, pictureH, 4096, ratio);
                EXPECT_TRUE(windowHolds(w, sliceTop, viewH, pictureH));
                EXPECT_LE(w.height, 4096);
                EXPECT_GE(w.top, 0);
                EXPECT_LE(w.bottom(), pictureH + 1 / ratio);
                EXPECT_DOUBLE_EQ(w.top * ratio, std::round(w.top * ratio)); // whole pixel rows
                // A slice moved by most of the window's room is no longer held.
                if (w.height < pictureH - 1) {
                    const double away = share < 0.5 ? w.bottom() - viewH / 2 : w.top - viewH / 2;
                    EXPECT_FALSE(windowHolds(w, away, viewH, pictureH));
                }
            }
        }
    }
}

TEST(Minimap, AnEditRepaintsOnlyItsOwnLinesOfTheStoredWindow)
{
    Column c(lines(kLongDocument));
    QScrollBar* bar = c.view->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    c.renderFully();
    ASSERT_TRUE(c.map->hasPicture());
    ASSERT_GT(c.map->pictureWindow().top, 0); // a window in the middle of the picture
    const quint64 generation = c.map->renderGeneration();
    const int blocks = c.view->document()->blockCount();
    const QImage before = c.map->picture();

    // An edit that turns a line's first word into a command, as typing
    // does: the minimap colours the text itself, so the bar of that line
    // changes colour, and only the rows of that line are drawn again, as a
    // full render draws them.
    const auto makeCommand = [&c](int line) {
        QTextCursor cursor(c.view->document()->findBlockByNumber(line));
        cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 4);
        cursor.insertText(QStringLiteral("\\lin")); // same length: no line moves
    };
    const int n = bar->value() + 2;
    QTextBlock block = c.view->document()->findBlockByNumber(n);
    const int* table = c.map->pictureLines().firstLine.constData();
    makeCommand(n);
    c.map->render();
    EXPECT_EQ(c.map->renderGeneration(), generation); // no full render
    // The line table (one entry per line, millions in a big file) is only
    // read: the patch does not copy it.
    EXPECT_EQ(c.map->pictureLines().firstLine.constData(), table);
    const QImage after = c.map->picture();
    ASSERT_EQ(after.size(), before.size());
    const auto [firstChanged, lastChanged] = changedRows(before, after);
    ASSERT_GE(firstChanged, 0);
    const double lineH = lineRows(c.map, blocks);
    EXPECT_LE(lastChanged - firstChanged, int(std::ceil(lineH)) + 1);
    EXPECT_NEAR(firstChanged, rowOfLine(c.map, n, blocks), 2 * lineH);
    EXPECT_EQ(after, expectedWindow(c.map, c.view));

    // An edit outside the window leaves the stored rows as they are.
    ASSERT_LT(rowOfLine(c.map, 10, blocks), 0);
    makeCommand(10);
    c.map->render();
    EXPECT_EQ(c.map->renderGeneration(), generation);
    EXPECT_EQ(c.map->picture(), after);

    // A new line moves everything below it: a full render.
    QTextCursor cursor(block);
    cursor.insertText(QStringLiteral("new\n"));
    QSignalSpy installed(c.map, &MinimapView::pictureInstalled);
    c.map->render();
    EXPECT_TRUE(c.map->isFullRenderInFlight());
    ASSERT_TRUE(installed.wait(5000));
    EXPECT_EQ(c.map->renderGeneration(), generation + 1);
}

TEST(Minimap, ALongDocumentKeepsOnlyAWindowOfItsPicture)
{
    Column c(lines(kLongDocument));
    c.renderFully();
    const minimap::Window window = c.map->pictureWindow();
    const double ratio = double(c.map->picture().width()) / c.map->width();
    EXPECT_GT(c.map->pictureHeight(), 2 * MinimapView::kWindowCap);
    EXPECT_LE(window.height, MinimapView::kWindowCap);
    EXPECT_EQ(window.top, 0); // the top of the text shows
    EXPECT_EQ(c.map->picture().height(), qRound(window.height * ratio));

    // The stored rows are those of the whole picture.
    EXPECT_EQ(c.map->picture(), expectedWindow(c.map, c.view));
}

TEST(Minimap, EditsThatMoveLinesKeepThePictureTrue)
{
    QString text = lines(kLongDocument);
    text.insert(text.indexOf(QStringLiteral("line 20 ")), QString(180, u'w')); // a line that wraps
    Column c(text);
    c.renderFully();
    QTextDocument* doc = c.view->document();
    const auto at = [doc](int block, int column) {
        QTextCursor cursor(doc->findBlockByNumber(block));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
        return cursor;
    };
    const struct {
        const char* name;
        std::function<void()> edit;
    } cases[] = {
        {"typing within a line", [&] { at(40, 3).insertText(QStringLiteral("abc")); }},
        {"a new line", [&] { at(100, 5).insertText(QStringLiteral("\n")); }},
        {"two lines joined", [&] { at(50, 0).deletePreviousChar(); }},
        {"a line grows until it wraps", [&] { at(30, 2).insertText(QString(150, u'g')); }},
        {"a wrapped line shrinks", [&] {
             QTextCursor cursor = at(20, 0);
             cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 170);
             cursor.removeSelectedText();
         }},
        {"three lines replaced by three others", [&] {
             QTextCursor cursor = at(10, 3);
             cursor.setPosition(at(12, 3).position(), QTextCursor::KeepAnchor);
             cursor.insertText(QStringLiteral("x\n") + QString(200, u'y') + QStringLiteral("\nz"));
         }},
        {"a paragraph pasted", [&] { at(60, 0).insertText(lines(30)); }},
        {"hundreds of lines added at the end", [&] {
             QTextCursor end(doc);
             end.movePosition(QTextCursor::End);
             end.insertText(QString(150, u'e') + QStringLiteral("\n") + lines(400));
         }},
        {"a last line without a break, then lines after it", [&] {
             QTextCursor end(doc);
             end.movePosition(QTextCursor::End);
             end.insertText(QStringLiteral("tail"));
             end.insertText(QString(120, u't') + QStringLiteral("\n") + lines(300));
         }},
    };
    for (const auto& edit : cases) {
        SCOPED_TRACE(edit.name);
        edit.edit();
        QSignalSpy installed(c.map, &MinimapView::pictureInstalled);
        c.map->render();
        if (c.map->isFullRenderInFlight()) {
            ASSERT_TRUE(installed.wait(5000));
        }
        EXPECT_EQ(c.map->picture(), expectedWindow(c.map, c.view));
    }
}

TEST(Minimap, ATextGoingInSliceBySliceBeforeTheFirstPictureIsDrawnTrue)
{
    // The view shows the first slice and the rest comes in pieces at the
    // end, some lines long enough to wrap, before anything was drawn.
    Column c(lines(kLongDocument));
    QTextCursor end(c.view->document());
    for (int slice = 0; slice < 6; ++slice) {
        end.movePosition(QTextCursor::End);
        end.insertText(lines(200) + QString(130 + slice * 40, u's') + QStringLiteral("\n"));
    }
    c.renderFully();
    EXPECT_EQ(c.map->picture(), expectedWindow(c.map, c.view));
}

TEST(Minimap, ScrollingOutOfTheWindowDrawsANewOneAtOnce)
{
    Column c(lines(kLongDocument));
    c.renderFully();
    const minimap::Window first = c.map->pictureWindow();
    const int blocks = c.view->document()->blockCount();
    QScrollBar* bar = c.view->verticalScrollBar();

    // A small scroll stays inside the window: nothing is drawn.
    bar->setValue(10);
    EXPECT_EQ(c.map->pendingRenderDelayMs(), -1);

    // Paging down (which moves the text with the scroll bar's signals
    // blocked) comes to the window's edge: a new window on the next turn of
    // the loop, not after the pause that edits wait for; the old one shows
    // until then.
    while (c.map->pendingRenderDelayMs() != 0 && bar->value() < bar->maximum())
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(c.map->pendingRenderDelayMs(), 0);
    EXPECT_LT(bar->value(), bar->maximum());
    EXPECT_EQ(c.map->pictureWindow(), first);

    // The end of the text.
    QSignalSpy installed(c.map, &MinimapView::pictureInstalled);
    bar->setValue(bar->maximum());
    EXPECT_EQ(c.map->pendingRenderDelayMs(), 0);
    ASSERT_TRUE(installed.wait(5000));
    const minimap::Window last = c.map->pictureWindow();
    EXPECT_NEAR(last.bottom(), c.map->pictureHeight(), 1);
    EXPECT_LE(last.height, MinimapView::kWindowCap);

    // The bars of the last lines are in it, and they show.
    const int lastLine = blocks - 2; // the text ends with a line feed
    const double row = rowOfLine(c.map, lastLine, blocks) + lineRows(c.map, blocks) / 2;
    ASSERT_LT(row, c.map->picture().height());
    EXPECT_TRUE(rowHasBars(c.map->picture(), int(row)));
    const double ratio = double(c.map->picture().width()) / c.map->width();
    const int y = int((row / ratio + last.top) - c.map->mapScrollOffset());
    ASSERT_LT(y, c.map->height());
    const QImage shown = c.map->grab().toImage();
    EXPECT_NE(shown.pixel(5, y), shown.pixel(shown.width() - 3, y)); // a bar, then the background

    // A hidden minimap does not follow the text; shown again, it does at once.
    c.map->hide();
    bar->setValue(0);
    EXPECT_NE(c.map->pendingRenderDelayMs(), 0);
    c.map->show();
    EXPECT_EQ(c.map->pendingRenderDelayMs(), 0);
}

TEST(Minimap, OnlyTheNewestOfTwoFullRendersIsInstalled)
{
    Column c(lines(300));
    QSignalSpy installed(c.map, &MinimapView::pictureInstalled);
    c.map->render();
    c.view->viewport()->resize(c.view->viewport()->width() - 100, c.view->viewport()->height());
    c.map->render();
    platform::workerPool().waitForDone();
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

TEST(MinimapPicture, LinesAreColouredFromTheirTextWithTheirParagraphAround)
{
    // The text view colours only what is on screen, so the picture colours
    // its own copy of the lines: a window that starts inside a formula
    // still sees where it opened, and one that stops inside it where it closes.
    QPlainTextEdit view;
    view.setPlainText(QStringLiteral("intro\n\n$$a\nb\nc$$ \\emph{x}\n\nafter"));
    const DocumentColoring::Palette palette = DocumentColoring::palette(false);
    const minimap::Colouring colouring{SyntaxColoring::Language::latex, palette};
    const QColor math = palette[static_cast<size_t>(ThemeColorID::math)].foreground().color();
    const QColor command = palette[static_cast<size_t>(ThemeColorID::commands)].foreground().color();
    ASSERT_TRUE(DocumentColoring::formatsOf(view.document()->findBlockByNumber(3)).isEmpty());

    const minimap::BlockRange range = minimap::takeBlocks(view.document(), 3, 1, colouring);
    const QVector<minimap::BlockSnapshot> blocks = range.blocks();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].text, u"b");
    ASSERT_EQ(blocks[0].formats.size(), 1);
    EXPECT_EQ(blocks[0].formats[0].format.foreground().color(), math);

    const QVector<minimap::BlockSnapshot> last = minimap::takeBlocks(view.document(), 4, 1, colouring).blocks();
    ASSERT_EQ(last.size(), 1);
    QList<QColor> colours;
    for (const QTextLayout::FormatRange& r : last[0].formats)
        colours.append(r.format.foreground().color());
    EXPECT_EQ(colours.first(), math);
    EXPECT_TRUE(colours.contains(command)) << "after the formula closed";
}
