#include "documents/FileNames.h"

#include <gtest/gtest.h>

TEST(FileNames, WithoutExtensionDropsOnlyTheFileNamesLastExtension)
{
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/p/main.tex", "/p/main"},
        {"/p/a.b.tex", "/p/a.b"},
        {"/p.d/main", "/p.d/main"},
        {"/p/.latexmkrc", "/p/.latexmkrc"},
        {"/p/./x/../main.tex", "/p/main"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNames::withoutExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected)) << c.path;
}

TEST(FileNames, TrimSpacesAndTabsKeepsLineBreaks)
{
    EXPECT_EQ(FileNames::trimSpacesAndTabs(u" \tch1 \t"), QStringLiteral("ch1"));
    EXPECT_EQ(FileNames::trimSpacesAndTabs(u"\nch1\n "), QStringLiteral("\nch1\n"));
    EXPECT_EQ(FileNames::trimSpacesAndTabs(u" \t "), QString());
}

TEST(FileNames, DistinctNamesGrowOnlyAsFarAsTellsTheFilesApart)
{
    const struct {
        QStringList paths;
        QStringList names;
    } cases[] = {
        // Sibling folders; the one file with a name of its own keeps it.
        {{"/t/chapters/chapter_01/main.tex", "/t/chapters/chapter_02/main.tex", "/t/chapters/chapter_03/main.tex", "/t/thesis.tex"},
         {"chapter_01/main.tex", "chapter_02/main.tex", "chapter_03/main.tex", "thesis.tex"}},
        // Different depths.
        {{"/p/main.tex", "/p/ch/main.tex"}, {"p/main.tex", "ch/main.tex"}},
        // The same last folder: two levels for those two, one for the third.
        {{"/a/x/main.tex", "/b/x/main.tex", "/c/y/main.tex"}, {"a/x/main.tex", "b/x/main.tex", "y/main.tex"}},
        // A path that is the tail of another is named whole.
        {{"/x/main.tex", "/y/x/main.tex"}, {"/x/main.tex", "y/x/main.tex"}},
        // One file listed twice, and no file at all, make nothing longer.
        {{"/p/main.tex", "/p/./main.tex", "", ""}, {"main.tex", "main.tex", "", ""}},
        // Names differ by case only: two names.
        {{"/a/Main.tex", "/b/main.tex"}, {"Main.tex", "main.tex"}},
        // é as one character and as e with a combining accent render alike:
        // in two folders the folders tell them apart …
        {{"/a/caf\u00e9.tex", "/b/cafe\u0301.tex"}, {"a/caf\u00e9.tex", "b/cafe\u0301.tex"}},
        // … in one folder only their code points do, also beside a third,
        {{"/p/files/caf\u00e9.tex", "/p/files/cafe\u0301.tex", "/q/caf\u00e9.tex"},
         {"files/caf\u00e9.tex (U+00E9)", "files/cafe\u0301.tex (U+0301)", "q/caf\u00e9.tex"}},
        // and in folders that render alike, named up to that folder.
        {{"/p/caf\u00e9/main.tex", "/p/cafe\u0301/main.tex"}, {"caf\u00e9/main.tex (U+00E9)", "cafe\u0301/main.tex (U+0301)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNames::distinctNames(c.paths), c.names) << c.paths.join(QLatin1Char(' ')).toStdString();
}
