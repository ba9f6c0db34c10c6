#pragma once

#include "documents/Document.h"
#include "platform/Alerts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The shell lines a build, a clean and the custom command type into the
// terminal, and the decisions of the save that precedes a build. Every file
// and folder name in a line is single-quoted; the command templates are the
// user's own and go in as they stand.
namespace BuildCommands {

// The extensions that Clean removes from the build target's folder, in order.
const QStringList& auxiliaryExtensions();

// The text in single quotes, each apostrophe written as '\''.
QString shellQuoted(const QString& text);
// Whether the text holds a line break or another control character. Such a
// name cannot be typed into an interactive shell: the line would end early.
bool containsControlCharacter(const QString& text);

// "cd " + the quoted folder + " && " + the template with "{file}" replaced by
// the quoted file name, then "{filename}" by the quoted name without its
// extension.
QString commandLine(const QString& commandTemplate, const QUrl& target);
// Removes every file with an auxiliary extension directly in the target's folder.
QString cleanLine(const QUrl& target);

// The name without its last extension ("a.b.tex" -> "a.b"; "main" stays).
QString baseName(const QString& fileName);

// What the save before a build does with a tab's text, given the copy on
// disk (absent when it cannot be read) and the text last saved or read.
enum class FlushStep {
    upToDate,         // the file already holds the text
    write,            // no readable copy on disk: write without asking
    conflict,         // the copy on disk changed since the last save
    confirmOverwrite, // the editor alone changed: ask before writing
};
FlushStep flushStep(const QString& text, const std::optional<QString>& disk, const std::optional<QString>& lastSaved);

// The answers of the conflict alert, in the order of its buttons.
enum class ConflictChoice { keepEditor, useDisk, showChanges, cancel };
platform::AlertSpec conflictAlert(const QString& fileName);
ConflictChoice conflictChoice(int response);
platform::AlertSpec overwriteAlert(const QString& fileName);
platform::AlertSpec saveFailedAlert(const QString& reason);
// The refusal of a target whose path the shell would misread.
platform::AlertSpec unsafePathAlert(const QString& path);
platform::AlertSpec emptyCommandAlert();

} // namespace BuildCommands

// The build target and the values derived from it that need more than its own URL.
namespace BuildTarget {

// The URL of the first open document, in tab order, whose current text
// includes file through \input or \include; never file's own document.
std::optional<QUrl> rootDocumentURL(const QList<Document>& documents, const QUrl& file);

} // namespace BuildTarget
