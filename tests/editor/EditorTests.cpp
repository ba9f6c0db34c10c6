#include "TestSupport.h"

#include "editor/EditorController.h"
#include "editor/EditorTextView.h"
#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QThreadPool>
#include <QTimer>
#include <QPointer>

#include "platform/Scheduling.h"

#include <gtest/gtest.h>

TEST(EditorTextView, GivesBackExactlyTheTextItWasGiven)
{
    const QString texts[] = {
        QStringLiteral("windows\r\nline\r\nendings\r\n"),
        QStringLiteral("old mac\rendings\r"),
        QStringLiteral("mixed\r\nbreaks\nand\ra lone CR"),
        QStringLiteral("no\u00A0break and\u2028line and\u2029paragraph separators"),
        QStringLiteral("crlf\r\nwith\u00A0nbsp\u2028and\u2029separators\r\n"),
        QStringLiteral("tabs\tand ünïcode 😀\n\n"),
        QString(),
    };
    EditorTextView view;
    for (const QString& text : texts) {
        view.setString(text);
        EXPECT_EQ(view.string(), text) << text.toStdString();
        EXPECT_FALSE(view.isReadOnly());
    }
}

TEST(EditorTextView, AVeryLongUnbrokenLineWrapsAnywhereAndKeepsItsTextExact)
{
    // Base64 without breaks: nowhere for word wrapping to break the line,
    // which made opening it take 17 s and every keystroke 20 s.
    QString line;
    for (int i = 0; i < 400000; ++i)
        line += QChar(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"[i % 62]);
    const QString text = QStringLiteral("\\section{A}\r\n") + line + QStringLiteral("\r\nend\r\n");
    QWidget window;
    auto* view = new EditorTextView(&window);
    view->resize(800, 600);
    window.show();
    QElapsedTimer timer;
    timer.start();
    view->setString(text);
    EXPECT_TRUE(view->wrapsAnywhere());
    view->setSelectedRange({200000, 0});
    view->ensureCursorVisible();
    view->viewport()->repaint();
    QTest::keyClicks(view, QStringLiteral("xy"));
    view->viewport()->repaint();
    EXPECT_LT(timer.elapsed(), 8000);
    QString expected = text;
    expected.insert(200000, QStringLiteral("xy"));
    EXPECT_EQ(view->string(), expected) << "saved as it is, line breaks included";
    EXPECT_GT(view->document()->findBlockByNumber(1).layout()->lineCount(), 100);

    // A text without such a line wraps between words again; pasting one
    // switches before the line is laid out.
    view->setString(QStringLiteral("short words\n"));
    EXPECT_FALSE(view->wrapsAnywhere());
    view->setSelectedRange({12, 0});
    QApplication::clipboard()->setText(line);
    timer.restart();
    view->paste();
    view->viewport()->repaint();
    EXPECT_TRUE(view->wrapsAnywhere());
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_EQ(view->string(), QStringLiteral("short words\n") + line);
}

TEST(EditorTextView, TypingInALineLaysOutThatLineAloneAndFollowsItsWrapping)
{
    // Qt's plain-text layout keeps a record of the widest line and, when that
    // line gets narrower, measures every line of the document again (seconds
    // in a file of millions of lines). The view wraps at its width, so a line
    // that keeps its height leaves the document's size alone.
    QWidget window;
    auto* view = new EditorTextView(&window);
    view->resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString widest = QStringLiteral("\\section{The widest line of all}");
    view->setString(widest + QStringLiteral("\n") + QStringLiteral("a short line\n").repeated(20000));
    view->viewport()->repaint();
    QAbstractTextDocumentLayout* layout = view->document()->documentLayout();
    const QSizeF size = layout->documentSize();
    QSignalSpy resized(layout, &QAbstractTextDocumentLayout::documentSizeChanged);

    view->setSelectedRange({int(widest.size()), 0});
    QTest::keyClick(view, Qt::Key_Backspace);
    view->viewport()->repaint();
    EXPECT_EQ(resized.count(), 0);
    EXPECT_EQ(layout->documentSize(), size);

    // Typing that wraps the line onto a second display line grows the document.
    QTest::keyClicks(view, QStringLiteral(" and then some more words that no longer fit in one line of the view"));
    view->viewport()->repaint();
    EXPECT_GT(view->document()->firstBlock().layout()->lineCount(), 1);
    EXPECT_GT(layout->documentSize().height(), size.height());
    EXPECT_GE(resized.count(), 1);
}

TEST(EditorTextView, AWidthChangeLaysOutAgainOnlyTheLinesItShows)
{
    // Qt's view drops the layout of every line when its width changes, which
    // for a text of millions of lines holds the window at each panel shown or
    // hidden. Lines out of sight keep their lines until they are shown again.
    QWidget window;
    auto* view = new EditorTextView(&window);
    view->resize(600, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString longLine = QStringLiteral("words that wrap onto several display lines ").repeated(8);
    view->setString((longLine + QStringLiteral("\n") + QStringLiteral("a short line\n").repeated(200)).repeated(100));
    QTextDocument* doc = view->document();
    const QTextBlock far = doc->findBlockByNumber(201 * 50);
    view->setSelectedRange({far.position(), 0});
    view->centerCursor();
    view->viewport()->repaint();
    int farLines = far.layout()->lineCount();
    ASSERT_GT(farLines, 1);
    view->setSelectedRange({0, 0});
    view->centerCursor();
    view->viewport()->repaint();
    const int topLines = doc->firstBlock().layout()->lineCount();

    for (const int width : {300, 900}) {
        SCOPED_TRACE(width);
        view->resize(width, 300);
        view->viewport()->repaint();
        // The line on screen wraps at the new width at once...
        const int shownLines = doc->firstBlock().layout()->lineCount();
        EXPECT_TRUE(width < 600 ? shownLines > topLines : shownLines < topLines) << shownLines;
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
        // ...the line out of sight keeps the lines it had...
        EXPECT_EQ(far.layout()->lineCount(), farLines);
        // ...and is laid out at the view's width once it is measured.
        const qreal height = doc->documentLayout()->blockBoundingRect(far).height();
        EXPECT_EQ(far.layout()->lineCount(), doc->firstBlock().layout()->lineCount());
        EXPECT_EQ(height, doc->documentLayout()->blockBoundingRect(doc->firstBlock()).height());
        farLines = far.layout()->lineCount();
    }
}

TEST(EditorTextView, TextHandedOutAndUnsharedInTheBackgroundKeepsEveryEdit)
{
    EditorTextView view;
    view.setString(QStringLiteral("alpha\nbeta\n"));
    view.setSelectedRange({5, 0});
    for (const bool editFirst : {false, true}) {
        const QString handedOut = view.string();
        view.unshareTextInBackground();
        if (editFirst)
            view.replaceSelection(QStringLiteral("!"));
        platform::workerPool().waitForDone();
        QCoreApplication::processEvents(); // the copy arrives
        EXPECT_EQ(view.shownText(), view.document()->toPlainText()) << "edit first: " << editFirst;
        view.replaceSelection(QStringLiteral("?"));
        const QString expected = editFirst ? QStringLiteral("alpha?!?\nbeta\n") : QStringLiteral("alpha?\nbeta\n");
        EXPECT_EQ(view.string(), expected) << "edit first: " << editFirst;
        EXPECT_EQ(view.shownText(), expected);
        EXPECT_NE(handedOut, view.string()) << "what was handed out stays as it was";
    }

    // A text set from outside is shared with the caller's until a worker has
    // copied it; an edit in the meantime leaves the caller's text alone.
    for (const bool editFirst : {false, true}) {
        const QString given = QString::number(editFirst) + QStringLiteral(" gamma\n");
        view.setString(given);
        view.setSelectedRange({7, 0});
        if (editFirst)
            view.replaceSelection(QStringLiteral("!"));
        platform::workerPool().waitForDone();
        QCoreApplication::processEvents();
        view.replaceSelection(QStringLiteral("?"));
        EXPECT_EQ(given, QString::number(editFirst) + QStringLiteral(" gamma\n"));
        EXPECT_EQ(view.string(), QString::number(editFirst) + (editFirst ? QStringLiteral(" gamma!?\n") : QStringLiteral(" gamma?\n")));
        EXPECT_EQ(view.shownText(), view.document()->toPlainText());
    }
}

// The copy can finish after every other holder let the text go: an edit in
// that gap changes the text in place, in the same buffer and at the same
// length, and the late copy must not undo it.
TEST(EditorTextView, ACopyThatArrivesAfterAnEditInPlaceIsDropped)
{
    EditorTextView view;
    view.setString(QString::fromLatin1("alpha\nbeta\n")); // in a buffer of its own, as text read from a file
    view.lastPropagatedText.clear();
    {
        const QString handedOut = view.string();
        view.unshareTextInBackground();
        platform::workerPool().waitForDone(); // copied; its answer waits in the queue
    }
    view.setSelectedRange({0, 1});
    view.replaceSelection(QStringLiteral("A"));
    QCoreApplication::processEvents(); // the copy arrives
    EXPECT_EQ(view.shownText(), QStringLiteral("Alpha\nbeta\n"));
    EXPECT_EQ(view.string(), QStringLiteral("Alpha\nbeta\n"));
}

TEST(EditorTextView, ACRLFTextIsShownWithPlainBreaksAndKeepsCRLFForNewLines)
{
    EditorTextView view;
    view.setString(QStringLiteral("ab\r\ncd\r\n"));
    EXPECT_TRUE(view.usesCRLF());
    EXPECT_EQ(view.document()->toPlainText(), QStringLiteral("ab\ncd\n"));

    // Offsets given and taken are those of the CR LF text.
    view.setSelectedRange({4, 2});
    EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral("cd"));
    EXPECT_EQ(view.selectedRange(), (EditorTextView::Range{4, 2}));
    // An offset between CR and LF stands at the line's end.
    view.setSelectedRange({3, 0});
    EXPECT_EQ(view.selectedRange(), (EditorTextView::Range{2, 0}));

    // End, then typing and Return: the caret never sits between CR and LF.
    view.setSelectedRange({0, 0});
    QTest::keyClick(&view, Qt::Key_End);
    QTest::keyClicks(&view, QStringLiteral("!"));
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClicks(&view, QStringLiteral("new"));
    EXPECT_EQ(view.string(), QStringLiteral("ab!\r\nnew\r\ncd\r\n"));

    // Inserted text takes the text's own breaks, whatever it came with.
    view.setSelectedRange({0, 0});
    view.replaceSelection(QStringLiteral("x\r\ny\nz\r"));
    EXPECT_EQ(view.string(), QStringLiteral("x\r\ny\r\nz\r\nab!\r\nnew\r\ncd\r\n"));
}

TEST(EditorTextView, ATextHoldingTheStandInSymbolsIsShownReadOnlyAndUnchanged)
{
    EditorTextView view;
    const QString text = QStringLiteral("a literal \u240D and a real \r\n");
    view.setString(text);
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_FALSE(view.showsTextExactly());
    EXPECT_EQ(view.string(), text);
    view.replaceSelection(QStringLiteral("typed"));
    EXPECT_EQ(view.string(), text);

    view.setString(QStringLiteral("plain"));
    EXPECT_FALSE(view.isReadOnly());
}

// A text of millions of lines goes into the view over many turns of the
// event loop, its start first; until the last slice the view is read-only
// and gives back the whole text it was given. Then the view holds exactly
// that text (line breaks, stand-ins, a last line without a break), puts the
// selection asked for meanwhile, keeps no undo step and takes typing.
TEST(EditorTextView, ALongTextGoesInSliceBySliceBetweenTurnsOfTheEventLoop)
{
    struct Case {
        const char* what;
        QString line;
        QString last;
    };
    const Case cases[] = {
        {"CR LF breaks", QStringLiteral("\\section{A} words\u00A0and more words\r\n"), QStringLiteral("end\r\n")},
        {"lone CRs and paragraph separators, no break at the end", QStringLiteral("a\rline\u2029with \u2028separators\n"),
         QStringLiteral("last line")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = c.line.repeated(int(EditorTextView::kFillInSlicesFrom / c.line.size()) + 1000) + c.last;
        QWidget window;
        auto* view = new EditorTextView(&window);
        view->resize(800, 600);
        window.show();
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(0);
        QList<int> ticksAtSlices;
        QObject::connect(view->document(), &QTextDocument::contentsChange, [&](int, int, int added) {
            if (added > 0)
                ticksAtSlices.append(ticks);
        });

        view->setString(text);
        EXPECT_TRUE(view->isReadOnly());
        EXPECT_LT(view->document()->characterCount() - 1, text.size()) << "the text is not in at once";
        EXPECT_EQ(view->string(), text);
        view->setSelectedRange({12, 3});
        const auto allIn = [&] { return view->document()->characterCount() - 1 == view->shownText().size(); };
        ASSERT_TRUE(testsupport::waitFor([&] { return allIn() && !view->isReadOnly(); }, 120000));
        ticker.stop();

        ASSERT_GT(ticksAtSlices.size(), 2);
        EXPECT_LT(ticksAtSlices.first(), ticksAtSlices.last()) << "the event loop turned between the slices";
        EXPECT_EQ(view->string(), text);
        QString shown = view->document()->toRawText();
        shown.replace(QChar(0x2029), QLatin1Char('\n'));
        EXPECT_TRUE(shown == view->shownText()) << "the document holds the shown text, slice after slice";
        EXPECT_EQ(view->selectedRange(), (EditorTextView::Range{12, 3}));
        EXPECT_FALSE(view->document()->isUndoAvailable());
        view->moveCursor(QTextCursor::End);
        QTest::keyClicks(view, QStringLiteral("xy"));
        EXPECT_EQ(view->string(), text + QStringLiteral("xy"));
    }
}

// A long text replaced before it is all in, or a view closed meanwhile,
// leaves nothing of the old text and nothing running.
TEST(EditorTextView, ALongTextReplacedOrClosedWhileGoingInStopsThere)
{
    const QString line = QStringLiteral("\\item a line of a long list\n");
    const QString text = line.repeated(int(EditorTextView::kFillInSlicesFrom / line.size()) + 10);
    QWidget window;
    QPointer<EditorTextView> view = new EditorTextView(&window);
    window.show();
    QSignalSpy finished(view.data(), &EditorTextView::fillFinished);
    view->setString(text);
    ASSERT_TRUE(testsupport::waitFor([&] { return view->document()->characterCount() > 1; }, 60000));
    view->setString(QStringLiteral("short"));
    EXPECT_EQ(view->string(), QStringLiteral("short"));
    testsupport::spin(300);
    EXPECT_EQ(view->document()->toPlainText(), QStringLiteral("short")) << "no slice of the old text came after";
    EXPECT_FALSE(view->isReadOnly());
    EXPECT_EQ(finished.count(), 1) << "whoever waited for the long text hears the view takes edits";

    view->setString(text);
    delete view.data();
    testsupport::spin(300); // the slices of a view gone do not run
    EXPECT_TRUE(view.isNull());
}

TEST(CommentToggle, CommentsOrUncommentsTheLinesTheSelectionTouches)
{
    struct Case {
        const char* what;
        QString text;
        int start;
        int length;
        QString result;
        int newStart;
        int newLength;
    };
    const Case cases[] = {
        {"empty document", QString(), 0, 0, QStringLiteral("%"), 1, 0},
        {"indented word and blank line", QStringLiteral("  abc\n\n"), 0, 7, QStringLiteral("  % abc\n%\n"), 0, 10},
        {"and back again", QStringLiteral("  % abc\n%\n"), 0, 10, QStringLiteral("  abc\n\n"), 0, 7},
        {"not all commented: all gain a mark", QStringLiteral("% a\nb"), 0, 5, QStringLiteral("% % a\n% b"), 0, 9},
        {"%x loses one character, % y two", QStringLiteral("%x\n% y"), 0, 6, QStringLiteral("x\ny"), 0, 3},
        {"a selection ending at a line start leaves that line", QStringLiteral("a\nb\n"), 0, 2, QStringLiteral("% a\nb\n"), 0, 4},
        {"caret in the indentation stays", QStringLiteral("    abc"), 2, 0, QStringLiteral("    % abc"), 2, 0},
        {"caret after the first word moves by two", QStringLiteral("abc def"), 4, 0, QStringLiteral("% abc def"), 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommentToggle toggle = commentToggle(c.text, c.start, c.length);
        ASSERT_TRUE(toggle.changed);
        QString text = c.text;
        text.replace(toggle.blockStart, toggle.blockLength, toggle.newBlock);
        EXPECT_EQ(text, c.result);
        EXPECT_EQ(toggle.newSelectionStart, c.newStart);
        EXPECT_EQ(toggle.newSelectionLength, c.newLength);
    }
}

TEST(EditorController, SetTextReloadAndToggleActOnTheTextView)
{
    EditorController controller;
    controller.setText(QStringLiteral("ignored"), 0); // no text view: nothing
    controller.toggleComment();

    QWidget window;
    auto* view = new EditorTextView(&window);
    controller.textView = view;
    controller.setText(QStringLiteral("hello\r\nworld"), 99);
    EXPECT_EQ(view->string(), QStringLiteral("hello\r\nworld"));
    EXPECT_EQ(view->selectedRange().location, 12);

    view->setSelectedRange({2, 0});
    controller.setText(QStringLiteral("hello\r\nworld"), 0);
    EXPECT_EQ(view->selectedRange().location, 2) << "an equal text leaves the caret";

    int refreshes = 0;
    controller.requestFullRefresh = [&] { ++refreshes; };
    controller.reloadText(QStringLiteral("hi"), 7);
    EXPECT_EQ(view->string(), QStringLiteral("hi"));
    EXPECT_EQ(view->selectedRange().location, 2);
    EXPECT_EQ(refreshes, 1);

    controller.toggleComment();
    EXPECT_EQ(view->string(), QStringLiteral("% hi"));
    view->undo();
    EXPECT_EQ(view->string(), QStringLiteral("hi")) << "one undo step";

    // In a CR LF text the toggle works on whole lines and keeps the breaks.
    controller.setText(QStringLiteral("a\r\nb\r\n"), 0);
    view->setSelectedRange({0, 4});
    controller.toggleComment();
    EXPECT_EQ(view->string(), QStringLiteral("% a\r\n% b\r\n"));
    controller.setText(QStringLiteral("hi"), 0);

    view->setSelectedRange({2, 0});
    controller.insertAtCaret(QStringLiteral("!"));
    EXPECT_EQ(view->string(), QStringLiteral("hi!"));
    EXPECT_TRUE(view->isFirstResponder());

    controller.setText(std::nullopt, 5);
    EXPECT_EQ(view->string(), QString());
}


// The text handed to the window (kept in its tab or the stored session) is
// copied for the view on a worker: the next keystroke waits for that copy
// (the workers are held here) instead of copying the whole text itself.
TEST(EditorController, TextHandedOutIsCopiedForTheViewOnAWorker)
{
    EditorTextView view;
    view.setString(QStringLiteral("kept text"));
    // The string given is shared: the view copies it on a worker, and this
    // edit waits for that copy until it has arrived.
    view.moveCursor(QTextCursor::End);
    view.insertPlainText(QStringLiteral("!"));
    ASSERT_TRUE(testsupport::waitFor([&] { return view.pendingEditCount() == 0; }, 10000));
    EditorController controller;
    controller.textView = &view;
    std::optional<QString> kept;
    {
        testsupport::HeldWorkers held;
        kept = controller.text();
        view.insertPlainText(QStringLiteral("?"));
        EXPECT_EQ(view.pendingEditCount(), 1) << "the keystroke copied the whole text";
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return view.pendingEditCount() == 0; }, 10000));
    EXPECT_EQ(kept, QStringLiteral("kept text!"));
    EXPECT_EQ(view.string(), QStringLiteral("kept text!?"));
}

// The text's revision tells whether the text changed since it was taken,
// without reading it: every key, undo and text set gives a new one, and the
// worker's copy of the text (no change) and a selection keep it. No two
// views share one.
TEST(EditorController, TheTextRevisionChangesWithTheTextAlone)
{
    EditorController controller;
    EXPECT_FALSE(controller.textRevision()) << "no view attached";
    EditorTextView view;
    EditorTextView other;
    controller.textView = &view;
    view.setString(QStringLiteral("text"));
    other.setString(QStringLiteral("text"));
    ASSERT_TRUE(testsupport::waitFor([&] { return view.pendingEditCount() == 0; }, 10000));
    EXPECT_NE(view.textRevision(), other.textRevision());

    std::optional<quint64> before = controller.textRevision();
    const std::optional<QString> taken = controller.text(); // sets off the worker's copy
    view.setSelectedRange({2, 1});
    ASSERT_TRUE(testsupport::waitFor([&] { return !controller.textBeingCopied(); }, 10000));
    testsupport::spin(20);
    EXPECT_EQ(controller.textRevision(), before) << "taking the text and selecting change nothing";

    const std::function<void()> changes[] = {
        [&] { view.replaceSelection(QStringLiteral("X")); },
        [&] { view.undo(); },
        [&] { view.setString(QStringLiteral("another text")); },
    };
    for (const auto& change : changes) {
        change();
        EXPECT_NE(controller.textRevision(), before);
        before = controller.textRevision();
    }
    EXPECT_EQ(taken, QStringLiteral("text"));
}

// Keystrokes made while the worker copies the text go into the copy on a
// worker too: an edit near the start would move the whole text, which must
// not happen on the main thread when the copy arrives.
TEST(EditorController, EditsTypedDuringTheCopyGoIntoItOnAWorker)
{
    EditorTextView view;
    view.setString(QStringLiteral("middle\n"));
    platform::workerPool().waitForDone();
    QCoreApplication::processEvents(); // the view holds a copy of its own
    EditorController controller;
    controller.textView = &view;
    std::optional<QString> kept;
    {
        testsupport::HeldWorkers held;
        kept = controller.text();
        view.moveCursor(QTextCursor::Start);
        view.insertPlainText(QStringLiteral("<"));
        ASSERT_EQ(view.pendingEditCount(), 1);
    }
    platform::workerPool().waitForDone(); // copied; its answer waits in the queue
    {
        testsupport::HeldWorkers held;
        QCoreApplication::processEvents(); // the copy arrives
        EXPECT_EQ(view.pendingEditCount(), 1) << "the waiting edit went into the copy on the main thread";
        view.moveCursor(QTextCursor::End);
        view.insertPlainText(QStringLiteral(">"));
        EXPECT_EQ(view.pendingEditCount(), 2);
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return view.pendingEditCount() == 0; }, 10000));
    EXPECT_EQ(view.string(), QStringLiteral("<middle\n>"));
    EXPECT_EQ(view.shownText(), view.document()->toPlainText());
    EXPECT_EQ(kept, QStringLiteral("middle\n"));
}
