#include "build/BuildableFiles.h"

#include "build/BuildCommands.h"
#include "documents/TeXIncludes.h"
#include "documents/TeXParse.h"
#include "platform/Scheduling.h"

#include <QDir>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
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

// The first match of pattern at or after from that TeX reads as a command.
qsizetype firstReadMatch(const QRegularExpression& pattern, QStringView text, qsizetype from, const QList<TeXParse::TextRange>& unread)
{
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(text.sliced(from)); it.hasNext();) {
        const qsizetype at = from + it.next().capturedStart();
        // The last unread range that starts at or before the match.
        const auto after = std::upper_bound(unread.cbegin(), unread.cend(), at,
                                            [](qsizetype offset, const TeXParse::TextRange& range) { return offset < range.location; });
        if (after == unread.cbegin() || at >= std::prev(after)->location + std::prev(after)->length)
            return at;
    }
    return -1;
}

} // namespace

bool isDocumentOfItsOwn(QStringView text)
{
    // Most files a document reads have neither: they are not scanned further.
    if (!text.contains(u"\\documentclass") || !text.contains(u"{document}"))
        return false;
    static const QRegularExpression documentClass(QStringLiteral("\\\\documentclass(?![A-Za-z@])"));
    static const QRegularExpression beginDocument(QStringLiteral("\\\\begin\\s*\\{document\\}"));
    const QList<TeXParse::TextRange> unread = TeXParse::unreadRanges(text);
    const qsizetype classAt = firstReadMatch(documentClass, text, 0, unread);
    return classAt >= 0 && firstReadMatch(beginDocument, text, classAt, unread) >= 0;
}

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
