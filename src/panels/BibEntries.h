#pragma once

#include "panels/PanelItems.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The entries of every bibliography database the project names through
// \bibliography or \addbibresource, the root's first, then those named in
// the files it includes (\input, \include, \subfile), depth first. An
// untitled root has none.
QList<BibItem> scanBibEntries(const QString& text, const std::optional<QUrl>& fileURL, const TextProvider& textProvider);

// The database a bibliography name stands for. BibTeX and biber run in the
// root document's folder, so workingFolder is tried first, then the folder of
// the file that names it; in each the name with ".bib" appended, else the
// name as written. Only regular files count. An empty workingFolder tries
// only the naming file's folder.
std::optional<QUrl> resolveBibFile(const QString& name, const QUrl& namingFile, const QString& workingFolder = {});

// The entry heads of one database's text: key, lower-case type and line, in
// file order. @comment, @string, @preamble and @xdata are left out.
QList<BibItem> parseBibDatabase(const QString& text, const std::optional<QUrl>& fileURL);

// The items whose key contains the filter (spaces and tabs trimmed),
// ignoring case; all items for an empty filter.
QList<BibItem> filteredBibItems(const QList<BibItem>& items, const QString& filter);
