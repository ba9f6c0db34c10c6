#pragma once

#include "panels/PanelItems.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

// The include tree of a project: from one file, every \input, \include and
// \subfile to the file it names, recursively, and every database named by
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

// visited holds ProjectFiles::visitKey of every file expanded so far; the top
// call passes an empty set. Names are resolved as TeX does, from the folder
// of url (the root, where the build runs) first, then beside the file that
// names them.
ProjectTreeNode buildProjectTree(const QUrl& url, ProjectTreeNode::Kind kind, const QString& id, qint64 line,
                                 const TextProvider& textProvider, QSet<QString>& visited, int depth = 0);

// The include and bibliography commands of one text outside comments, by offset.
QList<Reference> scanReferences(const QString& text);

// The last path component of a name that was not found, with ".extension"
// appended when it has no point.
QString missingDisplayName(const QString& name, const QString& extension);

} // namespace ProjectTreeParser
