#include "build/BuildableFiles.h"

#include "build/BuildCommands.h"
#include "documents/TeXIncludes.h"
#include "platform/Scheduling.h"

#include <QDir>
#include <QThreadPool>

#include <mutex>

namespace BuildableFiles {

namespace {

// Read by TeX while it builds a document, never built on their own:
// packages and classes with their options and definitions, language and font
// definitions, bibliography databases and the styles of BibTeX, biblatex and
// makeindex, font metrics, outlines, encodings and maps.
const QStringList kReadOnlyExtensions{
    QStringLiteral("sty"), QStringLiteral("cls"), QStringLiteral("clo"), QStringLiteral("cfg"), QStringLiteral("def"),
    QStringLiteral("fd"),  QStringLiteral("ldf"), QStringLiteral("bib"), QStringLiteral("bst"), QStringLiteral("bbx"),
    QStringLiteral("cbx"), QStringLiteral("lbx"), QStringLiteral("dbx"), QStringLiteral("ist"), QStringLiteral("tfm"),
    QStringLiteral("vf"),  QStringLiteral("pfb"), QStringLiteral("pfa"), QStringLiteral("afm"), QStringLiteral("otf"),
    QStringLiteral("ttf"), QStringLiteral("enc"), QStringLiteral("map"), QStringLiteral("mf"),
};

bool hasExtension(const QString& fileName, const QString& extension)
{
    return fileName.size() > extension.size() + 1 && fileName.endsWith(extension, Qt::CaseInsensitive)
        && fileName[fileName.size() - extension.size() - 1] == QLatin1Char('.');
}

const QStringList& installedTrees()
{
    static const QStringList trees = TeXIncludes::distributionTrees();
    return trees;
}

} // namespace

bool isBuiltOnItsOwn(const QString& path, const QStringList& distributionTrees)
{
    const QString clean = QDir::cleanPath(path);
    const QString name = clean.section(QLatin1Char('/'), -1);
    // The files a run writes beside its document are what Clean removes.
    for (const QStringList* extensions : {&kReadOnlyExtensions, &BuildCommands::auxiliaryExtensions()}) {
        for (const QString& extension : *extensions) {
            if (hasExtension(name, extension))
                return false;
        }
    }
    for (const QString& tree : distributionTrees) {
        if (clean.startsWith(tree + QLatin1Char('/')))
            return false;
    }
    return true;
}

bool isBuiltOnItsOwn(const QString& path)
{
    return isBuiltOnItsOwn(path, installedTrees());
}

void findDistributionTreesEarly()
{
    static std::once_flag asked;
    std::call_once(asked, [] { platform::blockingPool().start([] { installedTrees(); }); });
}

} // namespace BuildableFiles
