#include "TestSupport.h"

#include "documents/TeXParse.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using TeXParse::TextRange;

namespace TeXParse {

// Readable failure messages.
void PrintTo(const TextRange& r, std::ostream* os)
{
    *os << "(" << r.location << ", " << r.length << ")";
}

} // namespace TeXParse

TEST(TeXParse, IncludeRegexMatchesOnlyInputAndInclude)
{
    EXPECT_EQ(TeXParse::includeRegex().pattern().size(), 33);
    struct Case {
        const char* text;
        const char* argument; // nullptr: no match
    };
    const Case cases[] = {
        {R"(\input{chapters/intro})", "chapters/intro"},
        {R"(\include{ appendix })", " appendix "},
        {"\\input \t{spaced}", "spaced"},
        {R"(x\input{a}\input{b})", "a"},
        {R"(\includegraphics{fig})", nullptr},
        {R"(\includeonly{ch1})", nullptr},
        {R"(\input{})", nullptr},
        {R"(\Input{a})", nullptr},
        {R"(\input{unclosed)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QRegularExpressionMatch m = TeXParse::includeRegex().match(QString::fromUtf8(c.text));
        ASSERT_EQ(m.hasMatch(), c.argument != nullptr);
        if (c.argument) {
            EXPECT_EQ(m.captured(1), QString::fromUtf8(c.argument));
        }
    }
}

TEST(TeXParse, ResolveIncludeLooksInTheIncludingFilesFolder)
{
    testsupport::TempDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + QStringLiteral("/chapters"));
    testsupport::writeFile(root + QStringLiteral("/main.tex"), "");
    testsupport::writeFile(root + QStringLiteral("/chapters/intro.tex"), "");
    testsupport::writeFile(root + QStringLiteral("/chapters/both"), "");
    testsupport::writeFile(root + QStringLiteral("/chapters/both.tex"), "");
    testsupport::writeFile(root + QStringLiteral("/chapters/bare"), "");
    QDir().mkpath(root + QStringLiteral("/chapters/folder"));            // a folder is not a file …
    testsupport::writeFile(root + QStringLiteral("/chapters/folder.tex"), ""); // … so the .tex file wins
    const QString main = root + QStringLiteral("/main.tex");

    struct Case {
        const char* name;
        const char* expected; // relative to root; nullptr: absent
    };
    const Case cases[] = {
        {"chapters/intro", "/chapters/intro.tex"},
        {"chapters/intro.tex", "/chapters/intro.tex"},
        {"chapters/both", "/chapters/both.tex"}, // TeX reads name.tex first
        {"chapters/bare", "/chapters/bare"},
        {"/chapters/intro", "/chapters/intro.tex"},
        {"chapters/folder", "/chapters/folder.tex"},
        {"chapters", nullptr},
        {"missing", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> path = TeXParse::resolveInclude(QString::fromUtf8(c.name), main);
        if (!c.expected) {
            EXPECT_EQ(path, std::nullopt);
            continue;
        }
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(QDir::cleanPath(*path), root + QString::fromUtf8(c.expected));
    }
}

TEST(TeXParse, ResolveIncludeTriesTheWorkingFolderFirst)
{
    // TeX opens names from the folder it runs in (the root's), whichever file
    // holds the command; the including file's folder is the fallback.
    testsupport::TempDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + QStringLiteral("/parts"));
    for (const char* name : {"/parts/a.tex", "/parts/b.tex", "/shared.tex", "/parts/shared.tex", "/parts/beside.tex", "/outside.tex"})
        testsupport::writeFile(root + QString::fromUtf8(name), "");
    const QString working = root;
    const QString including = root + QStringLiteral("/parts/a.tex");
    struct Case {
        const char* name;
        const char* expected; // relative to root; nullptr: absent
    };
    const Case cases[] = {
        {"parts/b", "/parts/b.tex"},   // written from the root folder
        {"shared", "/shared.tex"},     // in both folders: the root's wins
        {"beside", "/parts/beside.tex"}, // only beside the including file
        {"../outside", "/outside.tex"}, // from parts/, as TeX would read it there
        {"nowhere", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> path = TeXParse::resolveInclude(QString::fromUtf8(c.name), including, working);
        if (!c.expected) {
            EXPECT_EQ(path, std::nullopt);
            continue;
        }
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(QFileInfo(*path).canonicalFilePath(), QFileInfo(root + QString::fromUtf8(c.expected)).canonicalFilePath());
    }
}

TEST(TeXParse, CommentRanges)
{
    struct Case {
        const char* text;
        QList<TextRange> ranges;
    };
    const Case cases[] = {
        {"", {}},
        {"no comment\n", {}},
        {"% at start", {{0, 10}}},
        {"a % b\nc", {{2, 3}}},
        {"%\nx", {{0, 1}}},
        {"a %\r\nb", {{2, 2}}},          // the carriage return belongs to the comment
        {R"(\%)", {}},
        {R"(\\%x)", {{2, 2}}},
        {R"(\\\%x)", {}},
        {"100\\% sure % but % this\n% next", {{11, 12}, {24, 6}}},
        {"é %ü\n𝄞%", {{2, 2}, {7, 1}}}, // UTF-16 units: the clef takes two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TeXParse::commentRanges(QString::fromUtf8(c.text)), c.ranges);
    }
}

TEST(TeXParse, UnreadRangesHoldCommentsAndVerbatimText)
{
    struct Case {
        const char* text;
        QList<TextRange> ranges;
    };
    const Case cases[] = {
        {"", {}},
        {"a % b\nc", {{2, 3}}},
        {R"(\\%x)", {{2, 2}}},
        {R"(\%\section{x})", {}},
        // Environment bodies, up to their own \end; another \end inside does not close them.
        {"\\begin{verbatim}\\section{A}\n\\end{verbatim}\\section{B}", {{16, 12}}},
        {"\\begin{lstlisting}[caption=x]\\end{verbatim}\\end{lstlisting}", {{18, 25}}},
        {"\\begin {comment}%\\x\\end{comment}", {{16, 3}}},
        {"\\begin{Verbatim*}\\x\\end{Verbatim*}", {{17, 2}}},
        {"\\begin{minted}{python}\\x\\end{minted}", {{14, 10}}},
        {"\\begin{verbatim}\\x never closed", {{16, 15}}},
        {"\\begin{itemize}\\x\\end{itemize}", {}},
        {"\\begin{alltt}\\x\\end{alltt}", {}},
        // A percent sign inside verbatim is text; verbatim inside a comment is a comment.
        {"\\begin{verbatim}%\n\\end{verbatim}", {{16, 2}}},
        {"% \\begin{verbatim}\n\\x", {{0, 18}}},
        // Inline verbatim, up to the closing delimiter on the same line.
        {R"(\verb|\appendix| \x)", {{6, 9}}},
        {R"(\verb*+%\x+ % c)", {{7, 3}, {12, 3}}},
        {R"(\Verb[x]!\x!)", {{9, 2}}},
        {"\\verb|open\n\\section{x}", {{6, 4}}},
        {R"(\lstinline|\x| \lstinline{\y} \lstinline[o]$\z$)", {{11, 2}, {26, 2}, {44, 2}}},
        {R"(\mintinline{tex}|\x| \mintinline{tex}{\y})", {{17, 2}, {38, 2}}},
        {R"(\verbatim \verbx)", {}},
        {R"(\\verb|x|)", {}}, // a line break, then plain text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TeXParse::unreadRanges(QString::fromUtf8(c.text)), c.ranges);
    }
}

TEST(TeXParse, LineStarts)
{
    struct Case {
        const char* text;
        QList<int> starts;
    };
    const Case cases[] = {
        {"", {0}},
        {"one line", {0}},
        {"a\nb", {0, 2}},
        {"a\n", {0, 2}},
        {"a\n\nb", {0, 2, 3}},
        {"a\r\nb", {0, 3}},
        {"𝄞\nx", {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TeXParse::lineStarts(QString::fromUtf8(c.text)), c.starts);
    }
}
