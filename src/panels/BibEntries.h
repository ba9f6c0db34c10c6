#pragma once

#include "panels/PanelItems.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The entries of every bibliography database the project names through
// \bibliography or \addbibresource, the root's first, then those named in
// the files it includes, depth first. An untitled root has none.
QList<BibItem> scanBibEntries(const QString& text, const std::optional<QUrl>& fileURL, const TextProvider& textProvider);

// The database a bibliography name stands for, beside the file that names
// it: the name with ".bib" appended, else the name as written (as BibTeX
// looks them up). Only regular files count.
std::optional<QUrl> resolveBibFile(const QString& name, const QUrl& namingFile);

// The entry heads of one database's text: key, lower-case type and line, in
// file order. @comment, @string, @preamble and @xdata are left out.
QList<BibItem> parseBibDatabase(const QString& text, const std::optional<QUrl>& fileURL);

// The items whose key contains the filter (spaces and tabs trimmed),
// ignoring case; all items for an empty filter.
QList<BibItem> filteredBibItems(const QList<BibItem>& items, const QString& filter);
