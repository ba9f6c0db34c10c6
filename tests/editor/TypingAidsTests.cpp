#include "TestSupport.h"

#include "editor/CommandPalette.h"
#include "editor/EditorTextView.h"
#include "editor/PaletteSources.h"
#include "editor/TypingAids.h"
#include "platform/Scheduling.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QAbstractItemView>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <malloc.h>

namespace {

// A window holding one plain text view with the palette and the typing aids
// attached, as the editor attaches them.
struct Editor {
    QWidget window;
    QPlainTextEdit* view;
    CommandPalette palette;
    std::unique_ptr<TypingAids> aids;

    Editor()
    {
        testsupport::resetSettings();
        window.resize(600, 400);
        view = new QPlainTextEdit(&window);
        view->setGeometry(0, 0, 600, 400);
        aids = std::make_unique<TypingAids>(view, &palette);
        window.show();
        QApplication::setActiveWindow(&window);
        view->setFocus();
    }

    // "|" marks the caret.
    void set(const QString& marked)
    {
        QString text = marked;
        const int caret = text.indexOf(u'|');
        text.remove(caret, 1);
        view->setPlainText(text);
        QTextCursor c = view->textCursor();
        c.setPosition(caret);
        view->setTextCursor(c);
        QCoreApplication::processEvents();
    }

    QString marked() const
    {
        QString text = view->toPlainText();
        text.insert(view->textCursor().position(), u'|');
        return text;
    }

    void select(int anchor, int position)
    {
        QTextCursor c = view->textCursor();
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        view->setTextCursor(c);
    }

    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(view, key, mods);
        QCoreApplication::processEvents();
    }

    void type(const QString& text)
    {
        QTest::keyClicks(view, text);
        QCoreApplication::processEvents();
    }
};

enum class Key { none, ret, tab, backspace };

struct TypingCase {
    const char* before;
    const char* typed; // characters typed after the key
    Key key;
    const char* after;
};

void runTypingCases(Editor& e, std::initializer_list<TypingCase> cases)
{
    for (const TypingCase& c : cases) {
        e.set(QString::fromUtf8(c.before));
        switch (c.key) {
        case Key::ret: e.press(Qt::Key_Return); break;
        case Key::tab: e.press(Qt::Key_Tab); break;
        case Key::backspace: e.press(Qt::Key_Backspace); break;
        case Key::none: break;
        }
        e.type(QString::fromUtf8(c.typed));
        EXPECT_EQ(e.marked(), QString::fromUtf8(c.after)) << c.before << " + " << c.typed;
    }
}

} // namespace

TEST(TypingAids, PairsOverTypesAndClosesEnvironments)
{
    Editor e;
    runTypingCases(e, {
        {"|", "{", Key::none, "{|}"},
        {"{|}", "}", Key::none, "{}|"},
        {"{|}", "x", Key::none, "{x|}"},
        {"{|}", "", Key::backspace, "|"},
        {"a}|", "{", Key::none, "a}{|"},                  // an unmatched closer on the line takes the opener
        {"[|", "[", Key::none, "[[|]"},
        {"$a|", "$", Key::none, "$a$|"},                  // closes the open formula
        {"\\$ |", "$", Key::none, "\\$ $|$"},             // an escaped dollar opens nothing
        {"\\|", "$", Key::none, "\\$|"},
        {"\\|", "(", Key::none, "\\(|\\)"},               // the escaped pair
        {"\\\\|", "(", Key::none, "\\\\(|)"},
        {"\\(|\\)", "", Key::backspace, "|"},
        {"|)", ")", Key::none, ")|"},
        {"\\begin{itemize}|", "", Key::ret, "\\begin{itemize}\n|\n\\end{itemize}"},
        {"\\begin{itemize}  |", "", Key::ret, "\\begin{itemize}  \n|\n\\end{itemize}"},
        {"\\begin{itemize}|\n\\end{itemize}", "", Key::ret, "\\begin{itemize}\n|\n\\end{itemize}"},
        {"\\begin{itemize}|\n\\begin{itemize}\n\\end{itemize}", "", Key::ret,
         "\\begin{itemize}\n|\n\\end{itemize}\n\\begin{itemize}\n\\end{itemize}"},
        {"  \\begin{a}\n|x", "", Key::ret, "  \\begin{a}\n\n|x"},   // a plain break, no indentation
        {"    abc|", "", Key::ret, "    abc\n    |"},
        {"  |  abc", "", Key::ret, "\n|  abc"},
        {"|    abc", "", Key::ret, "\n    |    abc"},
        {"ab|", "", Key::tab, "ab    |"},
    });
}

TEST(TypingAids, ReturnLooksBackForABeginOnlyAsFarAsANameCanReach)
{
    Editor e;
    const QString longName(typingaids::kMaxEnvironmentLookBack, u'x');
    runTypingCases(e, {
        // A name broken over lines is seen, but only a \begin on the caret's
        // line is closed: the line break comes without indentation.
        {"  \\begin{my\n  list}|", "", Key::ret, "  \\begin{my\n  list}\n|"},
        {"a} \\begin{b}|", "", Key::ret, "a} \\begin{b}\n|\n\\end{b}"},
        {"\\begin{a} b}|", "", Key::ret, "\\begin{a} b}\n|"},
    });
    // A brace further from its \begin{ than any name reaches opens nothing.
    e.set(QStringLiteral("\\begin{") + longName + QStringLiteral("}|"));
    e.press(Qt::Key_Return);
    EXPECT_FALSE(e.view->toPlainText().contains(QStringLiteral("\\end{")));

    // Return at the end of long prose without braces: looking back line by
    // line and copying what it had read made this take seconds.
    QString prose;
    for (int i = 0; i < 20000; ++i)
        prose += QStringLiteral("Some prose without any braces on this line, number %1.\n").arg(i);
    e.set(prose + u'|');
    QElapsedTimer timer;
    timer.start();
    e.press(Qt::Key_Return);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(e.view->document()->blockCount(), 20002);
}

// While a worker copies the editor's text, reading all of it would copy it on
// the main thread first (seconds at 200 MB): Return reads only what lies
// before the caret within reach of a \begin, and its edit waits for the copy
// like any other.
TEST(TypingAids, ReturnReadsNoWholeTextWhileTheViewsCopyIsMade)
{
    testsupport::resetSettings();
    QWidget window;
    auto* view = new EditorTextView(&window);
    CommandPalette palette;
    TypingAids aids(view, &palette);
    window.show();
    view->setFocus();
    view->setString(QStringLiteral("\\begin{itemize}\nitem\n"));
    platform::workerPool().waitForDone();
    QCoreApplication::processEvents(); // the view holds a copy of its own
    std::optional<QString> kept;
    {
        testsupport::HeldWorkers held;
        kept = view->string();
        view->unshareTextInBackground();
        view->setSelectedRange({20, 0}); // after "item"
        QTest::keyClick(view, Qt::Key_S);
        ASSERT_EQ(view->pendingEditCount(), 1);
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_EQ(view->pendingEditCount(), 2) << "Return read the whole text";
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return view->pendingEditCount() == 0; }, 10000));
    EXPECT_EQ(view->string(), QStringLiteral("\\begin{itemize}\nitems\n\n"));
    EXPECT_EQ(kept, QStringLiteral("\\begin{itemize}\nitem\n"));
}

TEST(TypingAids, WithAutoCompleteOffTypingIsPlainButLinesStillKeepTheirShape)
{
    Editor e;
    platform::Settings::instance().setValue(QStringLiteral("editor.autoComplete"), false);
    runTypingCases(e, {
        {"|", "{", Key::none, "{|"},
        {"{|}", "", Key::backspace, "|}"},
        {"    a|", "", Key::ret, "    a\n    |"},
        {"a|", "", Key::tab, "a    |"},
        {"\\begin{a}|", "", Key::ret, "\\begin{a}\n|"},
        {"|", "\\se", Key::none, "\\se|"},
    });
    EXPECT_FALSE(e.palette.isShowing());
}

TEST(TypingAids, TabAndBacktabShiftWholeLinesAsOneUndoStep)
{
    Editor e;
    e.set(QStringLiteral("a\n\nc\nd|"));
    e.select(0, 5); // "a\n\nc\n": three lines, the last ending in a line feed
    e.press(Qt::Key_Tab);
    EXPECT_EQ(e.view->toPlainText(), QStringLiteral("    a\n    \n    c\nd"));
    EXPECT_EQ(e.view->textCursor().selectionStart(), 0);
    EXPECT_EQ(e.view->textCursor().selectionEnd(), 17);

    e.view->undo();
    EXPECT_EQ(e.view->toPlainText(), QStringLiteral("a\n\nc\nd"));

    e.set(QStringLiteral("    a\n\tb\n  c|"));
    e.select(0, e.view->toPlainText().size());
    e.press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(e.view->toPlainText(), QStringLiteral("a\nb\n  c"));

    e.set(QStringLiteral("  x|"));
    e.press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(e.marked(), QStringLiteral("  x|")); // nothing to take away
}

TEST(TypingAids, EachAidIsOneUndoStepWithItsKey)
{
    Editor e;
    e.set(QStringLiteral("x|"));
    e.type(QStringLiteral("("));
    e.view->undo();
    EXPECT_EQ(e.view->toPlainText(), QStringLiteral("x"));

    e.set(QStringLiteral("\\begin{a}|"));
    e.press(Qt::Key_Return);
    e.view->undo();
    EXPECT_EQ(e.view->toPlainText(), QStringLiteral("\\begin{a}"));
}

TEST(TypingAids, AReadOnlyViewIsLeftAlone)
{
    Editor e;
    e.set(QStringLiteral("  {|}"));
    e.view->setReadOnly(true);
    for (const Qt::Key key : {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Return, Qt::Key_BraceRight})
        e.press(key);
    e.type(QStringLiteral("\\se"));
    EXPECT_EQ(e.view->toPlainText(), QStringLiteral("  {}"));
    EXPECT_FALSE(e.palette.isShowing());
}

TEST(TypingAids, ComposingTextIsLeftToTheInputMethod)
{
    Editor e;
    e.set(QStringLiteral("|"));
    QInputMethodEvent compose(QStringLiteral("`"), {});
    QCoreApplication::sendEvent(e.view, &compose);
    QTest::keyClick(e.view, Qt::Key_Backspace);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("{"));
    QCoreApplication::sendEvent(e.view, &commit);
    QCoreApplication::processEvents();
    EXPECT_EQ(e.marked(), QStringLiteral("{|")); // committed text is not paired
}

TEST(CommandPaletteContexts, FindTheContextBeforeTheCaret)
{
    using palette::Mode;
    struct Case {
        const char* marked;
        std::optional<Mode> mode;
        const char* stem;
        int rangeStart;
    };
    const Case cases[] = {
        {"\\|", Mode::command, "", 0},
        {"x \\sec|", Mode::command, "sec", 2},
        {"\\\\sec|", std::nullopt, "", 0},             // after a line break command
        {"\\\\\\sec|", Mode::command, "sec", 2},
        {"sec|", std::nullopt, "", 0},
        {"\\begin{fig|", Mode::environment, "fig", 7},
        {"\\end{figure*|", Mode::environment, "figure*", 5},
        {"\\begin {fig|", std::nullopt, "", 0},
        {"\\cite[p. 3]{ke|", std::nullopt, "", 0},
        {"\\cite{a,b|", std::nullopt, "", 0},
        {"\\cite{smith:2020-a|", Mode::reference, "smith:2020-a", 6},
        {"\\eqref{|", Mode::reference, "", 7},
        {"\\emph{x|", std::nullopt, "", 0},
        {"{x|", std::nullopt, "", 0},
    };
    for (const Case& c : cases) {
        QString text = QString::fromUtf8(c.marked);
        const int caret = text.indexOf(u'|');
        text.remove(caret, 1);
        const auto q = palette::queryAt(text, caret);
        ASSERT_EQ(q.has_value(), c.mode.has_value()) << c.marked;
        if (!q)
            continue;
        EXPECT_EQ(q->mode, *c.mode) << c.marked;
        EXPECT_EQ(q->stem, QString::fromUtf8(c.stem)) << c.marked;
        EXPECT_EQ(q->range.location, c.rangeStart) << c.marked;
        EXPECT_EQ(q->range.location + q->range.length, caret) << c.marked;
    }
    EXPECT_TRUE(palette::queryAt(u"\\begin{x|", 8)->envIsBegin);
    EXPECT_TRUE(palette::queryAt(u"\\citep{", 7)->isCitation);
    EXPECT_FALSE(palette::queryAt(u"\\ref{", 5)->isCitation);
}

TEST(CommandPalette, ListsWhatBeginsWithTheStemAndFollowsTheKeys)
{
    Editor e;
    e.set(QStringLiteral("|"));
    e.type(QStringLiteral("\\"));
    ASSERT_TRUE(e.palette.isShowing());
    EXPECT_EQ(e.palette.filtered().size(), 236);
    EXPECT_EQ(e.palette.filtered().first(), QStringLiteral("Delta")); // upper case sorts first
    EXPECT_EQ(e.palette.panel()->height(), 12 * CommandPalette::kRowHeight + 4);
    EXPECT_EQ(e.window.focusWidget(), e.view);

    e.type(QStringLiteral("sec"));
    EXPECT_EQ(e.palette.filtered(), QStringList({"sec", "section"}));
    e.press(Qt::Key_Down);
    EXPECT_EQ(e.palette.selectedRow(), 1);
    e.press(Qt::Key_Down); // no wrap-around
    EXPECT_EQ(e.palette.selectedRow(), 1);
    e.type(QStringLiteral("t")); // "section" still matches and stays selected
    EXPECT_EQ(e.palette.filtered(), QStringList({"section"}));
    EXPECT_EQ(e.palette.selectedRow(), 0);
    e.press(Qt::Key_Return);
    EXPECT_EQ(e.marked(), QStringLiteral("\\section|"));
    EXPECT_FALSE(e.palette.isShowing());
    e.view->undo();
    EXPECT_EQ(e.view->toPlainText(), QStringLiteral("\\sect"));

    e.set(QStringLiteral("|"));
    e.type(QStringLiteral("\\Sec"));
    EXPECT_FALSE(e.palette.isShowing());

    e.set(QStringLiteral("|"));
    e.type(QStringLiteral("\\se"));
    ASSERT_TRUE(e.palette.isShowing());
    e.press(Qt::Key_Escape);
    EXPECT_FALSE(e.palette.isShowing());
    e.press(Qt::Key_Left); // with the palette hidden the arrows move the caret
    EXPECT_EQ(e.marked(), QStringLiteral("\\s|e"));

    e.set(QStringLiteral("|"));
    e.type(QStringLiteral("\\fr"));
    e.select(0, 3); // a selection hides the palette
    EXPECT_FALSE(e.palette.isShowing());
}

TEST(CommandPalette, CompletesEnvironmentsAndAsksForTheirEnd)
{
    Editor e;
    e.set(QStringLiteral("|"));
    e.type(QStringLiteral("\\begin{fig"));
    EXPECT_EQ(e.marked(), QStringLiteral("\\begin{fig|}"));
    EXPECT_EQ(e.palette.filtered(), QStringList({"figure", "figure*"}));
    e.press(Qt::Key_Tab);
    EXPECT_EQ(e.marked(), QStringLiteral("\\begin{figure}\n|\n\\end{figure}"));
    EXPECT_FALSE(e.palette.isShowing());
    e.view->undo(); // the name and its \end go together
    EXPECT_EQ(e.view->toPlainText(), QStringLiteral("\\begin{fig}"));

    e.set(QStringLiteral("\\end{fig|}"));
    e.type(QStringLiteral("u"));
    e.press(Qt::Key_Return);
    EXPECT_EQ(e.marked(), QStringLiteral("\\end{figure|}"));
}

TEST(CommandPalette, OffersTheProjectsLabelsAndKeysFromItsProviders)
{
    Editor e;
    e.set(QStringLiteral("\\ref{sec:|}"));
    e.type(QStringLiteral("a"));
    EXPECT_FALSE(e.palette.isShowing()); // no provider, no keys

    e.palette.labelsProvider = [] { return QStringList({"sec:b", "fig:a", "sec:a"}); };
    e.palette.bibKeysProvider = [] { return QStringList({"knuth84", "lamport94"}); };
    e.set(QStringLiteral("\\ref{|}"));
    e.type(QStringLiteral("s"));
    EXPECT_EQ(e.palette.filtered(), QStringList({"sec:b", "sec:a"})); // provider order
    e.press(Qt::Key_Down);
    e.press(Qt::Key_Return);
    EXPECT_EQ(e.marked(), QStringLiteral("\\ref{sec:a|}"));

    e.set(QStringLiteral("\\citep{|}"));
    e.type(QStringLiteral("l"));
    EXPECT_EQ(e.palette.filtered(), QStringList({"lamport94"}));
}

TEST(CommandPalette, ShowsRowsAsTheyWillBeInsertedAndAcceptsADoubleClick)
{
    Editor e;
    e.palette.labelsProvider = [] { return QStringList({"sec:b", "sec:a"}); };
    e.set(QStringLiteral("|"));
    e.type(QStringLiteral("\\sec"));
    auto* list = e.palette.panel()->findChild<QAbstractItemView*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), QStringLiteral("\\section"));

    e.set(QStringLiteral("\\ref{|}"));
    e.type(QStringLiteral("s"));
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("sec:b")); // keys have no backslash
    const QRect second = list->visualRect(list->model()->index(1, 0));
    ASSERT_FALSE(second.isEmpty());
    // A double click reaches a widget as a press, a release, then the double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(e.marked(), QStringLiteral("\\ref{sec:a|}"));
    EXPECT_FALSE(e.palette.isShowing());
}

TEST(CommandPalette, AHugeBibliographyCostsTheListNoMemoryPerKey)
{
    // Every key of the pool is a candidate for an empty stem; what the list
    // keeps for them must not grow with the pool (a database may hold a
    // million entries, and this runs at every keystroke). The view keeps a
    // few bytes per row; an object per row costs hundreds.
    constexpr int kKeys = 200000;
    QStringList keys;
    keys.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i)
        keys.append(QStringLiteral("key%1").arg(i));
    Editor e;
    e.palette.bibKeysProvider = [keys] { return keys; };
    e.set(QStringLiteral("\\cite|"));
    const auto heldBytes = [] {
        const struct mallinfo2 info = mallinfo2();
        return qint64(info.uordblks + info.hblkhd);
    };
    const qint64 before = heldBytes();
    e.type(QStringLiteral("{"));
    const qint64 grown = heldBytes() - before;
    ASSERT_TRUE(e.palette.isShowing());
    EXPECT_EQ(e.palette.filtered().size(), kKeys);
    EXPECT_LT(grown, qint64(kKeys) * 64) << grown / kKeys << " bytes per key";
}

TEST(CommandPalette, StaysInsideTheWindowNearItsEdges)
{
    Editor e;
    // Near the right edge the list moves left to stay inside the window.
    e.set(QString(60, u'x') + u'|');
    e.type(QStringLiteral("\\a"));
    ASSERT_TRUE(e.palette.isShowing());
    QFrame* panel = e.palette.panel();
    EXPECT_EQ(panel->parentWidget(), &e.window);
    EXPECT_LE(panel->geometry().right(), e.window.width() - 1);
    const int caretTop = e.view->cursorRect().top();
    EXPECT_GT(panel->y(), caretTop); // below the line

    // Near the bottom it opens above the line.
    e.view->setGeometry(0, 300, 600, 100);
    e.set(QStringLiteral("|"));
    e.type(QStringLiteral("\\a"));
    ASSERT_TRUE(e.palette.isShowing());
    const QPoint caret = e.view->viewport()->mapTo(&e.window, e.view->cursorRect().topLeft());
    EXPECT_LT(panel->geometry().bottom(), caret.y());
    EXPECT_GE(panel->x(), 0);
}

TEST(CommandPalette, OnePaletteServesTheViewItWasLastBoundTo)
{
    Editor e; // its aids are bound first
    auto* other = new QPlainTextEdit(&e.window);
    auto otherAids = std::make_unique<TypingAids>(other, &e.palette); // now bound to the other view
    e.set(QStringLiteral("|"));
    e.type(QStringLiteral("\\sectio"));
    EXPECT_FALSE(e.palette.isShowing()); // the palette serves the other view

    e.aids->bindPalette();
    otherAids.reset(); // leaves the callbacks of the bound view alone
    e.type(QStringLiteral("n"));
    ASSERT_TRUE(e.palette.isShowing());
    e.press(Qt::Key_Return);
    EXPECT_EQ(e.marked(), QStringLiteral("\\section|"));
}
