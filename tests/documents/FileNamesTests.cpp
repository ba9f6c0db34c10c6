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
