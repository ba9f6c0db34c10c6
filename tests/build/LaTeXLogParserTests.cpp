#include "build/LaTeXLogParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using Severity = BuildIssue::Severity;

// One issue as a line of text: severity, line, file and message, separated
// by tabs; "-" for an absent line or file. The fixtures' expectations use
// the same form.
QString describe(const BuildIssue& issue)
{
    return QStringList{issue.severity == Severity::error ? QStringLiteral("error") : QStringLiteral("warning"),
                       issue.line ? QString::number(*issue.line) : QStringLiteral("-"),
                       issue.file.value_or(QStringLiteral("-")), issue.message}
        .join(QLatin1Char('\t'));
}

QStringList describeAll(const QList<BuildIssue>& issues)
{
    QStringList out;
    for (const BuildIssue& issue : issues)
        out.append(describe(issue));
    return out;
}

QString repeat(char c, int n)
{
    return QString(n, QLatin1Char(c));
}

} // namespace

TEST(LaTeXLogParser, FindsErrorsAndWarningsWithTheirLines)
{
    const QString filler = QStringLiteral("filler\n").repeated(14);
    struct Case {
        const char* name;
        QString log;
        QStringList expected;
    };
    const Case cases[] = {
        {"empty text", QString(), {}},
        {"error with its l. line, which then yields nothing",
         QStringLiteral("! Undefined control sequence.\nl.12 \\foo\n"),
         {QStringLiteral("error\t12\t-\tUndefined control sequence.")}},
        {"l. line fifteen lines below is not taken",
         QStringLiteral("! Boom.\n") + filler + QStringLiteral("l.7 x\n"),
         {QStringLiteral("error\t-\t-\tBoom.")}},
        {"l. line fourteen lines below is taken",
         QStringLiteral("! Boom.\n") + filler.left(filler.size() - 7) + QStringLiteral("l.7 x\n"),
         {QStringLiteral("error\t7\t-\tBoom.")}},
        {"only the first l. line counts", QStringLiteral("! A.\nl.3 x\nl.4 y\n"), {QStringLiteral("error\t3\t-\tA.")}},
        {"a last line of only !", QStringLiteral("text\n!"), {QStringLiteral("error\t-\t-\t")}},
        {"an empty message takes the next line, trimmed", QStringLiteral("!\n  Emergency stop.\n"),
         {QStringLiteral("error\t-\t-\tEmergency stop.")}},
        {"an error line number too long for 64 bits",
         QStringLiteral("! Big.\nl.99999999999999999999 x\nl.5 y\n"), {QStringLiteral("error\t-\t-\tBig.")}},
        {"an error line number in other digits", QStringLiteral("! Odd.\nl.\u0661\u0662 x\nl.5 y\n"),
         {QStringLiteral("error\t-\t-\tOdd.")}},
        {"undefined reference warning",
         QStringLiteral("LaTeX Warning: Reference `a' on page 1 undefined on input line 42.\n\nnext\n"),
         {QStringLiteral("warning\t42\t-\tReference `a' on page 1 undefined on input line 42.")}},
        {"warning as the last line, without a line number", QStringLiteral("Package foo Warning: Odd thing"),
         {QStringLiteral("warning\t-\t-\tOdd thing")}},
        {"warning with an empty message", QStringLiteral("Package foo Warning:\n\n"), {}},
        {"font warning with a continuation line",
         QStringLiteral("LaTeX Font Warning: Font shape `OT1/cmr/bx/sc' undefined\n"
                        "(Font)              using `OT1/cmr/bx/n' instead on input line 3.\n"
                        "! After.\n"),
         {QStringLiteral("warning\t3\t-\tFont shape `OT1/cmr/bx/sc' undefined (Font)              using "
                         "`OT1/cmr/bx/n' instead on input line 3."),
          QStringLiteral("error\t-\t-\tAfter.")}},
        {"continuation stops at a line that does not begin with a space or (",
         QStringLiteral("Class x Warning: first\nsecond line\n"), {QStringLiteral("warning\t-\t-\tfirst")}},
        {"lower-case warnings and box reports yield nothing",
         QStringLiteral("warning: something\nOverfull \\hbox (1.0pt too wide) in paragraph at lines 1--2\n"
                        "Underfull \\vbox (badness 10000) has occurred while \\output is active\n"),
         {}},
        {"a line that starts with ! and contains Warning: is an error only",
         QStringLiteral("! LaTeX Warning: odd\n (continued).\n"), {QStringLiteral("error\t-\t-\tLaTeX Warning: odd")}},
        {"repeated messages are kept", QStringLiteral("! Same.\n! Same.\n"),
         {QStringLiteral("error\t-\t-\tSame."), QStringLiteral("error\t-\t-\tSame.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeAll(LaTeXLogParser::parse(c.log)), c.expected);
    }
}

TEST(LaTeXLogParser, FollowsTheSourceFileOpenAtEachIssue)
{
    struct Case {
        const char* name;
        QString log;
        QStringList expected;
    };
    const Case cases[] = {
        {"chapter inside main, then back to main",
         QStringLiteral("(./main.tex (./chapters/one.tex\n! In chapter.\n)\n! In main.\n"),
         {QStringLiteral("error\t-\t./chapters/one.tex\tIn chapter."), QStringLiteral("error\t-\t./main.tex\tIn main.")}},
        {"a class file does not hide the main file; nothing open gives no file",
         QStringLiteral("! Before.\n(./main.tex (/usr/share/article.cls\n! In class.\n"),
         {QStringLiteral("error\t-\t-\tBefore."), QStringLiteral("error\t-\t./main.tex\tIn class.")}},
        {"upper-case extension and .ltx are source files, written as they stand",
         QStringLiteral("(./PAPER.TEX\n! A.\n(./b.ltx\n! B.\n"),
         {QStringLiteral("error\t-\t./PAPER.TEX\tA."), QStringLiteral("error\t-\t./b.ltx\tB.")}},
        {"a name with a space is cut there and is no source file",
         QStringLiteral("(./main.tex (./my chapter.tex\n! Spaced.\n"), {QStringLiteral("error\t-\t./main.tex\tSpaced.")}},
        {"a ) with an empty stack is ignored", QStringLiteral(")) (./a.tex\n! A.\n"),
         {QStringLiteral("error\t-\t./a.tex\tA.")}},
        {"parentheses on the issue's own line count only for later lines",
         QStringLiteral("(./a.tex\n! Here (./b.tex\n! There.\n"),
         {QStringLiteral("error\t-\t./a.tex\tHere (./b.tex"), QStringLiteral("error\t-\t./b.tex\tThere.")}},
        {"a continuation line that opens a file still counts",
         QStringLiteral("LaTeX Warning: Label(s) may have changed\n(./next.tex\n! In next.\n"),
         {QStringLiteral("warning\t-\t-\tLabel(s) may have changed (./next.tex"),
          QStringLiteral("error\t-\t./next.tex\tIn next.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeAll(LaTeXLogParser::parse(c.log)), c.expected);
    }
}

TEST(LaTeXLogParser, JoinsPiecesOfSeventyNineCharacters)
{
    struct Case {
        const char* name;
        QString text;
        QString unwrapped;
    };
    const QString a79 = repeat('a', 79), b79 = repeat('b', 79), c10 = repeat('c', 10), d78 = repeat('d', 78);
    const QString e79 = QStringLiteral("e\u0301").repeated(79); // letters with a combining mark
    const QString e78 = QStringLiteral("e\u0301").repeated(78);
    const Case cases[] = {
        {"79 runs on", a79 + u'\n' + c10, a79 + c10},
        {"78 ends its line", d78 + u'\n' + c10, d78 + u'\n' + c10},
        {"79, 79, 10 make one line of 168", a79 + u'\n' + b79 + u'\n' + c10 + QStringLiteral("\nz"), a79 + b79 + c10 + QStringLiteral("\nz")},
        {"a last piece of 79 stays a line", c10 + u'\n' + a79, c10 + u'\n' + a79},
        {"letters with combining marks count once", e79 + u'\n' + c10 + u'\n' + e78 + u'\n' + c10,
         e79 + c10 + u'\n' + e78 + u'\n' + c10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaTeXLogParser::unwrapLogLines(c.text), c.unwrapped);
    }
    EXPECT_EQ(LaTeXLogParser::unwrapLogLines(a79 + u'\n' + b79 + u'\n' + c10).size(), 168);

    // A file name wrapped across lines is whole again.
    const QString path = QStringLiteral("./") + repeat('p', 90) + QStringLiteral(".tex");
    const QString log = u'(' + path.left(78) + u'\n' + path.mid(78) + QStringLiteral("\n! Wrapped.\n");
    EXPECT_EQ(describeAll(LaTeXLogParser::parse(log)), QStringList{QStringLiteral("error\t-\t") + path + QStringLiteral("\tWrapped.")});
}

TEST(LaTeXLogParser, ByteWrappedLogsKeepNonAsciiFileNames)
{
    // An engine that wraps after 79 bytes cuts the é of this name in two.
    const QByteArray name = "./" + QByteArray(73, 'x') + "-r\xc3\xa9sum\xc3\xa9.tex";
    const QByteArray log = "This is pdfTeX, Version 3\n(" + name.left(78) + "\n" + name.mid(78) + "\n! Undefined control sequence.\nl.2 \\oops\n";
    ASSERT_EQ(log.split('\n')[1].size(), 79);
    const QList<BuildIssue> issues = LaTeXLogParser::parseBytes(log);
    ASSERT_EQ(issues.size(), 1);
    EXPECT_EQ(issues[0].file, QString::fromUtf8(name));
    EXPECT_EQ(issues[0].line, 2);

    // Shown as it stands: one replacement character per broken sequence.
    const QString shown = LaTeXLogParser::decodeLog(log);
    EXPECT_EQ(shown.count(QChar::ReplacementCharacter), 2);
    EXPECT_TRUE(shown.contains(QStringLiteral("sum\u00e9.tex")));
    EXPECT_EQ(LaTeXLogParser::decodeLog("caf\xe9 ok"), QStringLiteral("caf\uFFFD ok"));

    // An engine that breaks early rather than cut the é: 78 bytes, then é.
    const QByteArray early = "This is LuaHBTeX, Version 1\n(" + name.left(77) + "\n" + name.mid(77) + "\n! Early.\n";
    const QList<BuildIssue> earlyIssues = LaTeXLogParser::parseBytes(early);
    ASSERT_EQ(earlyIssues.size(), 1);
    EXPECT_EQ(earlyIssues[0].file, QString::fromUtf8(name));

    // An engine that wraps after 79 characters is read by characters.
    const QString wide = QStringLiteral("./") + QString(77, u'\u00e9') + QStringLiteral(".tex");
    const QString charLog = QStringLiteral("This is XeTeX, Version 3\n(") + wide.left(78) + u'\n' + wide.mid(78) + QStringLiteral("\n! Wide.\n");
    const QList<BuildIssue> charIssues = LaTeXLogParser::parseBytes(charLog.toUtf8());
    ASSERT_EQ(charIssues.size(), 1);
    EXPECT_EQ(charIssues[0].file, wide);
}

TEST(LaTeXLogParser, CurrentFileByLine)
{
    const QStringList lines{QStringLiteral("(./main.tex (./a.tex"), QStringLiteral("x)"), QStringLiteral("y)"),
                            QStringLiteral("z")};
    const QList<std::optional<QString>> expected{std::nullopt, QStringLiteral("./a.tex"), QStringLiteral("./main.tex"),
                                                 std::nullopt};
    EXPECT_EQ(LaTeXLogParser::currentFileByLine(lines), expected);
}

TEST(LaTeXLogParser, IssuesGetNewIdentifiersOnEveryParse)
{
    const QString log = QStringLiteral("! A.\n");
    const QList<BuildIssue> first = LaTeXLogParser::parse(log);
    const QList<BuildIssue> second = LaTeXLogParser::parse(log);
    ASSERT_EQ(first.size(), 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(describeAll(first), describeAll(second));
}

// Logs of real runs over logs/project (made with -interaction=nonstopmode,
// run twice so that references are known) and logs/missing-input; each
// NAME.log has its issues in NAME.expected, one per line in describe()'s form.
TEST(LaTeXLogParser, RealLogsGiveTheExpectedIssues)
{
    const QDir logs(QStringLiteral(QP_FIXTURES_DIR "/logs"));
    const QStringList names = logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 4);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile log(logs.filePath(name));
        QFile expected(logs.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".expected")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        ASSERT_TRUE(expected.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList want = QString::fromUtf8(expected.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(describeAll(LaTeXLogParser::parseBytes(log.readAll())), want);
    }
}
