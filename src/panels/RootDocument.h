#pragma once

#include "documents/Document.h"

#include <QList>
#include <QUrl>

#include <optional>

// Which open document pulls a file in, and which PDF shows a source file.
namespace RootDocument {

// The first open document, in tab order and other than the file itself,
// whose text names the file directly in \input or \include (with or without
// ".tex", spaces around the name allowed); none when no open document does.
std::optional<QUrl> rootDocumentURL(const QUrl& file, const QList<Document>& documents);

// The PDF a source file's place is looked up in: the pinned document's when
// it exists, else the source's own when it exists, else that of the open
// document including the source when it exists, else the source's own name
// with "pdf" whether or not it exists.
QUrl pdfURLForSource(const QUrl& source, const QList<Document>& documents);

// The file with its last extension replaced by extension.
QUrl withExtension(const QUrl& file, const QString& extension);

} // namespace RootDocument
