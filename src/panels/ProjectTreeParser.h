#pragma once

#include "panels/PanelItems.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

// The include tree of a project: from one file, every \input, \include,
// \subfile and import-package command to the file it names, recursively, and every database named by
// \bibliography, \addbibresource or \addglobalbib. Each file is expanded
// once; a later mention of it (a cycle, a chapter included twice) is marked
// as expanded elsewhere.
namespace ProjectTreeParser {

struct Reference {
    enum class Kind { tex, bib };
    Kind kind = Kind::tex;
    QString raw; // the brace argument, spaces and tabs trimmed; never empty
    qsizetype offset = 0;
    qint64 line = 1;

    friend bool operator==(const Reference&, const Reference&) = default;
};

// Finds files a project names but does not hold in the TeX distribution:
// path by name, for names with their extension (see
// TeXIncludes::findInDistribution). Called once per tree, off the main thread.
using DistributionLookup = std::function<QHash<QString, QString>(const QStringList& names)>;

// visited holds ProjectFiles::visitKey of every file expanded so far; the top
// call passes an empty set. Names are resolved as TeX does, from the folder
// of url (the root, where the build runs) first, then beside the file that
// names them; the import package's commands from their folders. With a
// lookup, a .tex or .bib that is named but missing from the project is
// looked for in the TeX distribution and, when found there, listed as found
// without being read.
ProjectTreeNode buildProjectTree(const QUrl& url, ProjectTreeNode::Kind kind, const QString& id, qint64 line,
                                 const TextProvider& textProvider, QSet<QString>& visited, const DistributionLookup& lookup = {});

// The include and bibliography commands of one text outside comments, by offset.
QList<Reference> scanReferences(const QString& text);

// The last path component of a name that was not found, with ".extension"
// appended when it has no point.
QString missingDisplayName(const QString& name, const QString& extension);

} // namespace ProjectTreeParser
