#include "TestSupport.h"

#include "editor/BracketMatching.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

using BracketMatcher::Range;

namespace {

// "|" marks the caret and is removed from the text.
struct Caret {
    QString text;
    int caret;
};

Caret parse(const char* marked)
{
    QString text = QString::fromUtf8(marked);
    const int caret = text.indexOf(u'|');
    text.remove(caret, 1);
    return {text, caret};
}

} // namespace

TEST(BracketMatcher, MatchesTheBracketBesideTheCaret)
{
    struct Case {
        const char* marked;
        std::optional<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {"a{b}|", std::pair{1, 3}},
        {"|{b}", std::pair{0, 2}},
        {"{x}|{y}", std::pair{0, 2}},          // the bracket before the caret wins
        {"( [ |) ]", std::pair{0, 4}},         // kinds are matched each on their own
        {"( [| ) ]", std::pair{2, 6}},
        {"{ \\{ |}", std::pair{0, 5}},         // an escaped brace is never counted
        {"\\{|x}", std::nullopt},              // ... and never matches
        {"\\\\{|x}", std::pair{2, 4}},         // the brace after a double backslash is real
        {"{a % }\n}|", std::pair{0, 7}},       // a closer in a comment is skipped going forward
        {"{\n% {\n}|", std::pair{0, 6}},       // an opener in a comment is skipped going back
        {"% {|a}", std::nullopt},              // a bracket inside a comment matches nothing
        {"50\\% {|a}", std::pair{5, 7}},       // an escaped percent starts no comment
        {"{ % no end|", std::nullopt},
        {"a|b", std::nullopt},
        {"}|", std::nullopt},
        {"|", std::nullopt},
        {"{[(|)]}", std::pair{2, 3}},
        {"{\\}}|", std::pair{0, 3}},
    };
    for (const Case& c : cases) {
        const Caret in = parse(c.marked);
        EXPECT_EQ(BracketMatcher::matchBracket(in.caret, in.text), c.expected) << c.marked;
    }
}

TEST(BracketMatcher, MatchesTheEnvironmentTokenAtTheCaret)
{
    // Expected: (name of the token at the caret, name of the partner).
    struct Case {
        const char* marked;
        std::optional<std::pair<Range, Range>> expected;
    };
    const char* nested = "\\begin{itemize}\n\\begin{itemize}\n\\end{itemize}\n\\end{itemize}|";
    const Case cases[] = {
        {"\\begin{a}x\\end{a}|", std::pair{Range{15, 1}, Range{7, 1}}},
        {"|\\begin{a}x\\end{a}", std::pair{Range{7, 1}, Range{15, 1}}},     // just before the backslash
        {"\\begin{a}|x\\end{a}", std::pair{Range{7, 1}, Range{15, 1}}},     // just after the closing brace
        {nested, std::pair{Range{51, 7}, Range{7, 7}}},                    // the outer \end finds the outer \begin
        {"\\begin{itemize}\n\\begin{itemize}\n\\end{itemize}|\n\\end{itemize}", std::pair{Range{37, 7}, Range{23, 7}}},
        {"x\\end{a}|", std::nullopt},                                       // no open \begin before it
        {"\\begin{a}\\end{a}\\end{a}|", std::nullopt},
        {"\\begin{align*}|\\end{align}", std::nullopt},                      // stars are part of the name
        {"\\begin{a}|\n%\\end{a}", std::nullopt},                           // the only \end is commented out
        {"%\\begin{a}|\\end{a}", std::nullopt},                             // a token in a comment is not at the caret
        {"\\begin{a}%\\begin{a}\n\\end{a}|", std::pair{Range{25, 1}, Range{7, 1}}},
        {"\\begin{}|\\end{}", std::pair{Range{7, 0}, Range{13, 0}}},        // an empty name is a name
        {"\\begin{x}\n|", std::nullopt},
        {"\\begin{a\\end{a}\\end{a}|", std::nullopt},                        // "\end{a" inside a name is no token
        // Several tokens on one line, with escaped and unescaped percents between them.
        {"\\begin{a}\\%\\begin{a}\\end{a}\\end{a}|", std::pair{Range{32, 1}, Range{7, 1}}},
        {"|\\begin{a}\\\\%\\end{a}\n\\end{a}", std::pair{Range{7, 1}, Range{25, 1}}},
    };
    for (const Case& c : cases) {
        const Caret in = parse(c.marked);
        EXPECT_EQ(BracketMatcher::matchEnvironment(in.caret, in.text), c.expected) << c.marked;
    }

    // A long line of names that never close holds no token; the brace that
    // would close them was once looked for anew from every backslash.
    const QString unclosed = QStringLiteral("\\begin{i").repeated(100'000);
    EXPECT_EQ(BracketMatcher::matchEnvironment(int(unclosed.size()), unclosed), std::nullopt);
    const QString closedLate = unclosed + QStringLiteral("}\\end{x}");
    EXPECT_EQ(BracketMatcher::matchEnvironment(int(closedLate.size()), closedLate), std::nullopt);
    EXPECT_EQ(BracketMatcher::matchEnvironment(0, closedLate), std::nullopt);
}

TEST(BracketMatcher, FindsPartnersFarAwayAcrossNestedEnvironments)
{
    // Far enough apart that the backward search needs several windows; the
    // filler holds a nested pair and a commented-out \begin.
    const QString filler = QString(3000, u'x') + u'\n';
    const QString text = QStringLiteral("\\begin{a}\n") + filler.repeated(4) + QStringLiteral("\\begin{a}\n")
        + filler.repeated(3) + QStringLiteral("\\end{a}\n%\\begin{a}\n") + filler.repeated(5)
        + QStringLiteral("\\end{a}");
    const auto fromEnd = BracketMatcher::matchEnvironment(int(text.size()), text);
    ASSERT_TRUE(fromEnd);
    EXPECT_EQ(fromEnd->second, (Range{7, 1}));
    const auto fromBegin = BracketMatcher::matchEnvironment(0, text);
    ASSERT_TRUE(fromBegin);
    EXPECT_EQ(fromBegin->second, (Range{int(text.size()) - 2, 1}));
}

TEST(BracketMatcher, CommentsEndAtTheLineAndEscapedPercentsStartNone)
{
    const QString text = QStringLiteral("a%b\nc\\%d\\\\%e");
    struct Case {
        int position;
        bool inComment;
    };
    const Case cases[] = {{1, false}, {2, true}, {4, false}, {8, false}, {12, true}};
    for (const Case& c : cases)
        EXPECT_EQ(BracketMatcher::isInComment(c.position, text), c.inComment) << c.position;
    EXPECT_TRUE(BracketMatcher::isInComment(1, u"%x"));
}

TEST(BracketMatcher, MarksAMatchWithExtraSelectionsAndLeavesTheUndoHistoryAlone)
{
    QPlainTextEdit view;
    view.setPlainText(QStringLiteral("\\begin{a}\n{x}\n\\end{a}"));
    const QString text = view.toPlainText();
    const QColor colour(Qt::yellow);

    auto marks = BracketMatcher::bracketMatchSelections(view.document(), text, 13, colour);
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].cursor.selectedText(), QStringLiteral("{"));
    EXPECT_EQ(marks[1].cursor.selectedText(), QStringLiteral("}"));
    EXPECT_EQ(marks[0].format.background().color(), colour);

    marks = BracketMatcher::bracketMatchSelections(view.document(), text, 0, colour);
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].cursor.selectedText(), QStringLiteral("a"));
    EXPECT_EQ(marks[1].cursor.position(), text.size() - 1);

    view.setExtraSelections(marks);
    EXPECT_FALSE(view.document()->isUndoAvailable());
}
