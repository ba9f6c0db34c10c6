#include "TestSupport.h"

#include "editor/EditorFont.h"
#include "editor/FoldingTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using testsupport::waitFor;

namespace {

// Three short lines, then enough lines to scroll.
QString gestureText()
{
    QString text = QStringLiteral("alpha beta gamma\nsecond line here\nthird\n");
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    return text;
}

// The view under test: the editor's own, which handles the left button
// itself, or a bare QPlainTextEdit, whose results it means to give.
enum class Editor { ours, bare };

void PrintTo(Editor editor, std::ostream* out)
{
    *out << (editor == Editor::ours ? "our view" : "a bare QPlainTextEdit");
}

struct MouseFixture : ::testing::Test {
    QWidget window;
    QPlainTextEdit* view = nullptr;
    Editor editor = Editor::ours;

    int doubleClickInterval = QApplication::doubleClickInterval();

    void open(Editor which)
    {
        editor = which;
        // Gestures far enough apart in time not to make a double click go
        // on into a triple one, without long waits.
        QApplication::setDoubleClickInterval(150);
        if (which == Editor::ours) {
            auto* ours = new FoldingTextView(&window);
            ours->setString(gestureText());
            view = ours;
        } else {
            view = new QPlainTextEdit(&window);
            view->setPlainText(gestureText());
        }
        // Both lay the text out alike: Qt's view would otherwise take the
        // desktop's proportional font, where a point near a narrow space's
        // left edge can fall in its right half.
        view->setFont(editorFont());
        window.resize(500, 200);
        view->resize(500, 200);
        window.show();
        view->setFocus();
        QCoreApplication::processEvents();
    }
    void TearDown() override { QApplication::setDoubleClickInterval(doubleClickInterval); }

    QString text() const { return view->document()->toPlainText(); }

    // A point on the left half of the character at offset: a click there
    // puts the caret before it.
    QPoint at(int offset) const
    {
        QTextCursor c(view->document());
        c.setPosition(offset);
        const QRect r = view->cursorRect(c);
        return QPoint(r.left() + 2, r.center().y());
    }

    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods = {})
    {
        QMouseEvent event(type, pos, view->viewport()->mapToGlobal(pos), button, buttons, mods);
        QApplication::sendEvent(view->viewport(), &event);
    }
    void press(int offset, Qt::KeyboardModifiers mods = {}, Qt::MouseButton button = Qt::LeftButton)
    {
        send(QEvent::MouseButtonPress, at(offset), button, button, mods);
    }
    void release(int offset, Qt::MouseButton button = Qt::LeftButton)
    {
        send(QEvent::MouseButtonRelease, at(offset), button, Qt::NoButton);
    }
    void click(int offset, Qt::KeyboardModifiers mods = {}, Qt::MouseButton button = Qt::LeftButton)
    {
        press(offset, mods, button);
        release(offset, button);
    }
    // What a window system sends for a double click: the second press comes
    // with a double-click event.
    void doubleClick(int offset)
    {
        click(offset);
        press(offset);
        send(QEvent::MouseButtonDblClick, at(offset), Qt::LeftButton, Qt::LeftButton);
        release(offset);
    }
    void tripleClick(int offset)
    {
        doubleClick(offset);
        click(offset);
    }
    void dragTo(int offset) { send(QEvent::MouseMove, at(offset), Qt::NoButton, Qt::LeftButton); }
    void hover(QPoint pos) { send(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton); }

    void select(int anchor, int position)
    {
        QTextCursor c(view->document());
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        view->setTextCursor(c);
    }
};

// What every gesture gives, on our view and on Qt's.
struct MouseGestures : MouseFixture, ::testing::WithParamInterface<Editor> {
    void SetUp() override { open(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(OursAndQts, MouseGestures, ::testing::Values(Editor::ours, Editor::bare),
                         [](const ::testing::TestParamInfo<Editor>& info) {
                             return info.param == Editor::ours ? std::string("Ours") : std::string("BareQt");
                         });

// What only our view does.
struct OurMouse : MouseFixture {
    void SetUp() override { open(Editor::ours); }
};

} // namespace

TEST_P(MouseGestures, PlaceTheCaretAndSelect)
{
    // Offsets: "alpha beta gamma\n" 0-16, "second line here\n" 17-33, "third\n" 34-39.
    struct Case {
        const char* name;
        std::function<void(MouseGestures&)> gesture;
        int anchor;
        int position;
    };
    const Case cases[] = {
        {"a click places the caret", [](MouseGestures& f) { f.click(6); }, 6, 6},
        {"a click clears a selection", [](MouseGestures& f) { f.select(0, 5); f.click(12); }, 12, 12},
        {"shift+click extends from the caret", [](MouseGestures& f) { f.click(6); f.click(20, Qt::ShiftModifier); }, 6, 20},
        {"shift+click extends backwards", [](MouseGestures& f) { f.click(20); f.click(3, Qt::ShiftModifier); }, 20, 3},
        {"shift+click extends a selection from its anchor",
         [](MouseGestures& f) { f.select(2, 4); f.click(30, Qt::ShiftModifier); }, 2, 30},
        {"a double click selects the word", [](MouseGestures& f) { f.doubleClick(8); }, 6, 10},
        {"a double click right after a word selects that word", [](MouseGestures& f) { f.doubleClick(5); }, 0, 5},
        {"shift+click after a double click extends by words",
         [](MouseGestures& f) { f.doubleClick(8); f.click(15, Qt::ShiftModifier); }, 6, 16},
        {"shift+click before a double-clicked word keeps the word",
         [](MouseGestures& f) { f.doubleClick(8); f.click(1, Qt::ShiftModifier); }, 10, 0},
        {"a triple click selects the line with its break", [](MouseGestures& f) { f.tripleClick(8); }, 0, 17},
        {"shift+click after a triple click extends by lines",
         [](MouseGestures& f) { f.tripleClick(8); f.click(36, Qt::ShiftModifier); }, 0, 40},
        {"a drag selects", [](MouseGestures& f) { f.press(2); f.dragTo(14); f.release(14); }, 2, 14},
        {"a drag selects backwards across lines", [](MouseGestures& f) { f.press(20); f.dragTo(3); f.release(3); }, 20, 3},
        {"a drag after a double click extends by words",
         [](MouseGestures& f) {
             f.click(8);
             f.press(8);
             f.send(QEvent::MouseButtonDblClick, f.at(8), Qt::LeftButton, Qt::LeftButton);
             f.dragTo(19);
             f.release(19);
         },
         6, 17},
        {"a drag after a triple click extends by lines",
         [](MouseGestures& f) {
             f.doubleClick(8);
             f.press(8);
             f.dragTo(20);
             f.release(20);
         },
         0, 34},
        {"a click inside a selection places the caret there",
         [](MouseGestures& f) { f.select(6, 10); f.click(8); }, 8, 8},
        {"a press inside a selection and a move starts a drag, not a new selection",
         [](MouseGestures& f) {
             f.select(6, 10);
             f.press(8);
             f.dragTo(30);
             EXPECT_EQ(f.view->textCursor().anchor(), 6);
             EXPECT_EQ(f.view->textCursor().position(), 10);
             f.release(30);
         },
         30, 30},
        {"a right click leaves caret and selection", [](MouseGestures& f) { f.select(2, 4); f.press(20, {}, Qt::RightButton); f.release(20, Qt::RightButton); }, 2, 4},
        {"moves without a button change nothing",
         [](MouseGestures& f) {
             f.select(2, 4);
             f.hover(f.at(30));
             f.hover(f.at(0));
         },
         2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Far from the last click: no gesture continues into the next case.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        select(0, 0);
        c.gesture(*this);
        EXPECT_EQ(view->textCursor().anchor(), c.anchor);
        EXPECT_EQ(view->textCursor().position(), c.position);
        EXPECT_EQ(text(), gestureText());
    }
}

TEST_P(MouseGestures, ADragPastTheBottomEdgeScrollsAndKeepsSelecting)
{
    press(2);
    const QPoint below(40, view->viewport()->height() + 30);
    QCursor::setPos(view->viewport()->mapToGlobal(below));
    send(QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view->verticalScrollBar()->value() >= 10; }));
    release(2 /* ignored: the release only ends the drag */);
    EXPECT_EQ(view->textCursor().anchor(), 2);
    EXPECT_GT(view->textCursor().block().blockNumber(), 12) << "the selection follows the text scrolled in";
}

// A flick: the first move of a press on the selection is already outside the
// view. That move starts the drag, and while the drag lasts the view stays
// where it was: no scrolling, no selecting, no timer spinning under it.
TEST_P(MouseGestures, AFlickDragOfTheSelectionStartsTheDragAndLeavesTheViewStill)
{
    // Offscreen a drag ends as soon as it starts; under a window system it
    // lasts until the button is released (ctest runs this under Xvfb).
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a drag that lasts: a window system's";
    select(6, 10);
    press(8);
    const QPoint below(40, view->viewport()->height() + 150);
    QCursor::setPos(view->viewport()->mapToGlobal(below));
    // A release as from the window system: the drag under way takes it.
    auto releaseToTheWindow = [&] {
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, view->viewport()->mapTo(&window, below));
    };

    bool flicking = false;
    bool checkedDuringTheDrag = false;
    int scrolledDuringTheDrag = -1;
    QTextCursor selectionDuringTheDrag;
    QTimer::singleShot(400, view, [&] {
        checkedDuringTheDrag = flicking;
        scrolledDuringTheDrag = view->verticalScrollBar()->value();
        selectionDuringTheDrag = view->textCursor();
        releaseToTheWindow();
    });
    // A drag started again (from a timer left behind) would run an event loop
    // of its own, inside the flick's or after it, until a release: end it, and
    // count it.
    const int loopLevel = QThread::currentThread()->loopLevel();
    int moreDrags = 0;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (QThread::currentThread()->loopLevel() <= loopLevel + (flicking ? 1 : 0))
            return;
        ++moreDrags;
        releaseToTheWindow();
    });
    watchdog.start(50);

    flicking = true;
    send(QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    flicking = false;
    // After the drag the two part: Qt's view arms its auto-scroll when the
    // drag returns, as though the button were still down (its next tick would
    // start a second drag), until a release that never comes stops it. Ours
    // ends the gesture with the drag.
    if (editor == Editor::bare)
        send(QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);

    EXPECT_TRUE(checkedDuringTheDrag) << "the move started a drag that lasted";
    EXPECT_EQ(moreDrags, 0);
    EXPECT_EQ(scrolledDuringTheDrag, 0);
    EXPECT_EQ(selectionDuringTheDrag.anchor(), 6);
    EXPECT_EQ(selectionDuringTheDrag.position(), 10);
    if (editor == Editor::bare)
        return;
    QTest::qWait(300);
    watchdog.stop();
    EXPECT_EQ(moreDrags, 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view->textCursor().anchor(), 6);
    EXPECT_EQ(view->textCursor().position(), 10);
    EXPECT_EQ(text(), gestureText());
}

TEST_P(MouseGestures, AMiddleClickPastesTheSelectionClipboardAtThePointer)
{
    QClipboard* clipboard = QApplication::clipboard();
    select(2, 4);
    if (clipboard->supportsSelection())
        clipboard->setText(QStringLiteral("XY"), QClipboard::Selection);
    click(12, {}, Qt::MiddleButton);
    if (clipboard->supportsSelection()) {
        EXPECT_EQ(text(), gestureText().insert(12, QStringLiteral("XY")));
        EXPECT_EQ(view->textCursor().position(), 14);
    } else {
        EXPECT_EQ(text(), gestureText());
        EXPECT_EQ(view->textCursor().anchor(), 2);
    }
}

TEST_F(OurMouse, ThePointerAndClicksIgnoreListMarkers)
{
    // A plain text has no list markers, and the view never looks for one:
    // Qt's lookup reads every line of the document, at every move. A marker
    // put on the first line (in its margin) proves it: neither the pointer
    // nor a click reacts to it.
    QTextCursor first(view->document());
    QTextBlockFormat format = first.blockFormat();
    format.setMarker(QTextBlockFormat::MarkerType::Checked);
    format.setLeftMargin(60);
    first.setBlockFormat(format);
    const int markerSize = QFontMetrics(view->document()->firstBlock().charFormat().font()).height();
    // Qt's marker area of the first line: from a marker's width left of the
    // text's margin on (the view shows the text below the document's margin).
    const QPoint onMarker(60 - markerSize + 8, markerSize / 2 + int(view->document()->documentMargin()));
    const int undoSteps = view->document()->availableUndoSteps();

    view->viewport()->setCursor(Qt::ArrowCursor);
    hover(at(8));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::IBeamCursor);
    hover(onMarker);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::IBeamCursor);
    send(QEvent::MouseButtonPress, onMarker, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, onMarker, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view->document()->firstBlock().blockFormat().marker(), QTextBlockFormat::MarkerType::Checked);
    EXPECT_EQ(view->document()->availableUndoSteps(), undoSteps);
}
