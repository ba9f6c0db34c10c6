#pragma once

#include "build/SyncTeX.h"
#include "pdf/PDFTarget.h"

#include <QUrl>

#include <optional>

class MainWindowModel;

// Moving between a source line and its place in the previewed PDF. The
// SyncTeX queries run in the background on copies of what they need; their
// results are applied on the main thread against the window's state as it is
// by then, and dropped when the window is gone.
namespace PDFNavigation {

// The forward jump after a build: looks the line up and, when found, makes it
// the PDF target.
void performForwardSearch(MainWindowModel& model, int line, const QUrl& source, const QUrl& pdf);
// Sets the target (and shows the PDF tab) while the right panel is visible;
// otherwise the jump is dropped.
void applyBuildJumpTarget(MainWindowModel& model, const PDFTarget& target);

// The forward search on request, from the given caret line of the active tab.
void runForwardSearch(MainWindowModel& model, int line, const QUrl& source, const QUrl& pdf);
void applyForwardSearchResult(MainWindowModel& model, const std::optional<PDFTarget>& result);

// A Ctrl+click in the preview: 1-based page, point in points from the page's
// left and top edges.
void inverseSearch(MainWindowModel& model, int page, double x, double y);
// Opens the file the record names at its line and pins the open document
// that includes it. A record without an existing file changes nothing.
void applyInverseSearchResult(MainWindowModel& model, const std::optional<SyncTeXEditRecord>& record, const QUrl& pdf);
// Makes the open document that includes file the only pinned tab; nothing when
// no open document includes it.
void pinRootDocument(MainWindowModel& model, const QUrl& file);

} // namespace PDFNavigation
