#pragma once

#include "documents/TeXIncludes.h"
#include "panels/PanelItems.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The entries of every bibliography database the project names through
// \bibliography, \addbibresource or \addglobalbib (options in brackets
// allowed), the root's first, then those named in the files it includes
// (\input, \include, \subfile, the import package's commands), depth first.
// An untitled root has none.
QList<BibItem> scanBibEntries(const QString& text, const std::optional<QUrl>& fileURL, const TextProvider& textProvider);

// The database a bibliography name stands for, in the file namingFile read
// in context (see TeXIncludes::resolveBibliography). Only regular files count.
std::optional<QUrl> resolveBibFile(const QString& name, const QUrl& namingFile, const TeXIncludes::Context& context = {});

// The entry heads of one database's text: key, lower-case type and line, in
// file order. @comment, @string, @preamble and @xdata are left out.
QList<BibItem> parseBibDatabase(const QString& text, const std::optional<QUrl>& fileURL);

// The items whose key contains the filter (spaces and tabs trimmed),
// ignoring case; all items for an empty filter.
QList<BibItem> filteredBibItems(const QList<BibItem>& items, const QString& filter);
