#pragma once

#include "pdf/SyncTeX.h"

#include <QString>
#include <QUrl>

#include <optional>

// The path work around a SyncTeX query that needs no window: where an inverse
// result's file lives now.
namespace SyncTeXSearch {

// Adapts a source path recorded at build time to a project that has since
// been moved: the source's place relative to the recorded PDF's folder, taken
// from the PDF's folder now, when a file exists there; else the input as given.
QUrl resolveInverseSearchPath(const QString& input, const std::optional<QString>& output, const QUrl& pdf);

// The file an inverse result names, rebased with resolveInverseSearchPath and
// cleaned ("dir/./main.tex" -> "dir/main.tex"); nothing unless it is an
// existing regular file.
std::optional<QUrl> inverseSearchFile(const SyncTeXEditRecord& record, const QUrl& pdf);

} // namespace SyncTeXSearch
