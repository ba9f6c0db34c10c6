#include "TestSupport.h"

#include "app/NotificationNames.h"
#include "editor/EditorController.h"
#include "editor/EditorTextView.h"
#include "editor/PlainEditorView.h"
#include "platform/NotificationHub.h"

#include <QTest>

#include <gtest/gtest.h>

TEST(EditorTextView, GivesBackExactlyTheTextItWasGiven)
{
    const QString texts[] = {
        QStringLiteral("windows\r\nline\r\nendings\r\n"),
        QStringLiteral("old mac\rendings\r"),
        QStringLiteral("no\u00A0break and\u2028line and\u2029paragraph separators"),
        QStringLiteral("tabs\tand ünïcode 😀\n\n"),
        QString(),
    };
    EditorTextView view;
    for (const QString& text : texts) {
        view.setString(text);
        EXPECT_EQ(view.string(), text) << text.toStdString();
        EXPECT_FALSE(view.isReadOnly());
    }

    // Offsets in the widget are offsets in the text.
    view.setString(QStringLiteral("a\r\nb"));
    view.setSelectedRange({3, 1});
    EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral("b"));

    // Typing keeps the carriage returns around it.
    view.setSelectedRange({1, 0});
    view.replaceSelection(QStringLiteral("x\ny"));
    EXPECT_EQ(view.string(), QStringLiteral("ax\ny\r\nb"));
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
        {"caret in a line", QStringLiteral("  abc\ndef"), 3, 0, QStringLiteral("  %abc\ndef"), 4, 0},
        {"two lines, blank line included", QStringLiteral("a\n\n  b\nc"), 0, 6, QStringLiteral("%a\n%\n  %b\nc"), 0, 9},
        {"selection ending at a line start leaves that line", QStringLiteral("a\nb\n"), 0, 2, QStringLiteral("%a\nb\n"), 0, 3},
        {"all commented: uncomment", QStringLiteral("%a\n\n  %b"), 0, 8, QStringLiteral("a\n\n  b"), 0, 6},
        {"mixed: comment all", QStringLiteral("%a\nb"), 0, 4, QStringLiteral("%%a\n%b"), 0, 6},
        {"caret after the percent sign", QStringLiteral("%abc"), 2, 0, QStringLiteral("abc"), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommentToggle toggle = commentToggle(c.text, c.start, c.length);
        QString text = c.text;
        for (auto it = toggle.edits.crbegin(); it != toggle.edits.crend(); ++it) {
            if (it->insert)
                text.insert(it->position, QLatin1Char('%'));
            else
                text.remove(it->position, 1);
        }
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
    EXPECT_EQ(view->string(), QStringLiteral("%hi"));
    view->undo();
    EXPECT_EQ(view->string(), QStringLiteral("hi")) << "one undo step";

    view->setSelectedRange({2, 0});
    controller.insertAtCaret(QStringLiteral("!"));
    EXPECT_EQ(view->string(), QStringLiteral("hi!"));
    EXPECT_TRUE(view->isFirstResponder());

    controller.setText(std::nullopt, 5);
    EXPECT_EQ(view->string(), QString());
}

TEST(PlainEditorView, WritesTheTextBackHalfASecondAfterTypingStops)
{
    EditorController controller;
    PlainEditorView editor(&controller);
    editor.show();
    QList<QPair<QUuid, QString>> writes;
    editor.writeBack = [&](const QUuid& id, const QString& text) { writes.append({id, text}); };
    const QUuid first = QUuid::createUuid();
    editor.showDocument(first, QStringLiteral("a\r\nb\u00A0c"), 0);
    EXPECT_EQ(controller.currentDocumentID, first);
    EXPECT_EQ(controller.textView.data(), editor.textView());
    EXPECT_TRUE(writes.isEmpty()) << "showing a document is no edit";

    QTest::keyClicks(editor.textView(), QStringLiteral("x"));
    testsupport::spin(300);
    QTest::keyClicks(editor.textView(), QStringLiteral("y"));
    testsupport::spin(300);
    EXPECT_TRUE(writes.isEmpty());
    ASSERT_TRUE(testsupport::waitFor([&] { return !writes.isEmpty(); }, 1000));
    EXPECT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0].second, QStringLiteral("xya\r\nb\u00A0c"));

    // Switching documents first writes back what is still pending for the old one.
    QTest::keyClicks(editor.textView(), QStringLiteral("z"));
    editor.showDocument(QUuid::createUuid(), QStringLiteral("other"), 2);
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[1].first, first);
    EXPECT_EQ(writes[1].second, QStringLiteral("xyza\r\nb\u00A0c"));
    EXPECT_EQ(editor.textView()->selectedRange().location, 2);
}

TEST(PlainEditorView, PostsTheLineOfTheSelectionStartOnlyWhenItChanges)
{
    EditorController controller;
    PlainEditorView editor(&controller);
    QList<int> lines;
    QObject observer;
    platform::NotificationHub::instance().observe(AppNotification::cursorLineChanged, &observer,
                                                  [&](const platform::Notification& n) { lines.append(n.intObject().value_or(-1)); });
    // A carriage return alone is no line break; the line count is of line feeds.
    editor.showDocument(QUuid::createUuid(), QStringLiteral("one\rstill one\ntwo\nthree\n"), 0);
    lines.clear();

    editor.textView()->setSelectedRange({5, 0});
    EXPECT_TRUE(lines.isEmpty()) << "still line 1";
    editor.textView()->setSelectedRange({14, 6}); // from line 2 into line 3
    EXPECT_EQ(lines, QList<int>{2});
    editor.textView()->setSelectedRange({18, 0});
    EXPECT_EQ(lines, (QList<int>{2, 3}));
}
