#include "build/BuildableFiles.h"
#include "documents/TeXIncludes.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

TEST(BuildableFiles, PackagesDatabasesAuxiliaryFilesAndTheDistributionAreNeverBuilt)
{
    const QStringList trees{QStringLiteral("/usr/share/texlive/texmf-dist"), QStringLiteral("/usr/share/texmf")};
    struct Case {
        const char* path;
        bool built;
    };
    const Case cases[] = {
        {"/home/u/book/main.tex", true},
        {"/home/u/book/Main.TEX", true},
        {"/home/u/book/notes", true},
        {"/home/u/book/sty", true},
        {"/home/u/book/mystyle.sty", false},
        {"/home/u/book/thesis.CLS", false},
        {"/home/u/book/refs.bib", false},
        {"/home/u/book/plainnat.bst", false},
        {"/home/u/book/t1cmr.fd", false},
        {"/home/u/book/main.aux", false},
        {"/home/u/book/main.synctex.gz", false},
        {"/usr/share/texlive/texmf-dist/tex/latex/base/sample2e.tex", false},
        {"/usr/share/texmf/../texmf/tex/sample.tex", false},
        {"/usr/share/texlive/texmf-dist-copy/main.tex", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildableFiles::isBuiltOnItsOwn(QString::fromUtf8(c.path), trees), c.built) << c.path;
}

// The trees are the ones kpsewhich finds its own files in; without the tool
// there are none, and only the extensions count.
TEST(BuildableFiles, TheDistributionIsTheOneKpsewhichSearches)
{
    QProcess which;
    which.start(QStringLiteral("kpsewhich"), {QStringLiteral("sample2e.tex")});
    ASSERT_TRUE(which.waitForFinished(10000));
    const QString sample = QString::fromLocal8Bit(which.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(QFileInfo(sample).isFile()) << sample.toStdString();
    EXPECT_FALSE(BuildableFiles::isBuiltOnItsOwn(sample));
    EXPECT_FALSE(BuildableFiles::isBuiltOnItsOwn(QFileInfo(sample).canonicalFilePath()));

    EXPECT_TRUE(TeXIncludes::distributionTrees(QStringLiteral("/nonexistent/kpsewhich")).isEmpty());
    EXPECT_TRUE(BuildableFiles::isBuiltOnItsOwn(sample, TeXIncludes::distributionTrees(QStringLiteral("/nonexistent/kpsewhich"))));
}
