#pragma once

#include "documents/Document.h"

#include <QList>
#include <QUrl>

#include <optional>

// Which PDF shows a source file.
namespace RootDocument {

// The PDF a source file's place is looked up in: the pinned document's when
// it exists, else the source's own when it exists, else that of root (the
// open document that builds the source) when it exists, else the source's
// own name with "pdf" whether or not it exists.
QUrl pdfURLForSource(const QUrl& source, const QList<Document>& documents, const std::optional<QUrl>& root);

// The file with its last extension replaced by extension.
QUrl withExtension(const QUrl& file, const QString& extension);

} // namespace RootDocument
