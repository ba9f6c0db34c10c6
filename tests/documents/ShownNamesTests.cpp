#include "documents/ShownNames.h"

#include <gtest/gtest.h>

namespace {

Document tab(const QString& name, const QString& path = {})
{
    Document d;
    d.name = name;
    if (!path.isEmpty())
        d.url = QUrl::fromLocalFile(path);
    return d;
}

} // namespace

// A tab keeps the name it has while no other file reads alike; untitled tabs
// always do. A file asked about is named against the open ones, open or not.
TEST(ShownNames, TabsAndFilesAreNamedAgainstTheOpenFiles)
{
    const QList<Document> tabs{tab(QStringLiteral("main.tex"), QStringLiteral("/p/a/main.tex")),
                               tab(QStringLiteral("main.tex"), QStringLiteral("/p/b/main.tex")),
                               tab(QStringLiteral("notes.tex"), QStringLiteral("/p/notes.tex")),
                               tab(QStringLiteral("main.tex")), tab(QStringLiteral("main.tex"))};
    EXPECT_EQ(ShownNames::ofDocuments(tabs), (QStringList{"a/main.tex", "b/main.tex", "notes.tex", "main.tex", "main.tex"}));

    const struct {
        const char* path;
        const char* name;
    } files[] = {
        {"/p/b/main.tex", "b/main.tex"},     // an open one, as its tab reads
        {"/p/./b/main.tex", "b/main.tex"},   // the same file spelled otherwise
        {"/p/c/main.tex", "c/main.tex"},     // a new place beside same-named ones
        {"/q/notes.tex", "q/notes.tex"},     // then the open one would read alike
        {"/p/new.tex", "new.tex"},
    };
    for (const auto& f : files)
        EXPECT_EQ(ShownNames::ofFile(tabs, QUrl::fromLocalFile(QString::fromUtf8(f.path))), QString::fromUtf8(f.name)) << f.path;
}

// Names that render alike (é as one character, and as e with a combining
// accent) are told apart in one folder, also for a file asked about.
TEST(ShownNames, NamesThatRenderAlikeAreToldApart)
{
    const QList<Document> tabs{tab(QStringLiteral("caf\u00e9.tex"), QStringLiteral("/p/files/caf\u00e9.tex")),
                               tab(QStringLiteral("cafe\u0301.tex"), QStringLiteral("/p/files/cafe\u0301.tex"))};
    EXPECT_EQ(ShownNames::ofDocuments(tabs), (QStringList{"caf\u00e9.tex (U+00E9)", "cafe\u0301.tex (U+0301)"}));
    EXPECT_EQ(ShownNames::ofFile(tabs.mid(0, 1), QUrl::fromLocalFile(QStringLiteral("/p/files/cafe\u0301.tex"))),
              QStringLiteral("cafe\u0301.tex (U+0301)"));
}
