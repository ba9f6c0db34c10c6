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
