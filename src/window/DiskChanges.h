#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

class DiffTarget;
class MainWindowModel;

// The open files kept under watch, the change test, reloading, and the
// disk-change comparison with its two choices.
namespace DiskChanges {

// Makes the watched set equal to the files of all tabs.
void startWatchingDocuments(MainWindowModel& model);
// Recomputes externallyModified of the tab of that file.
void handleDiskChange(MainWindowModel& model, const QUrl& url);
// Reloads one tab from disk, asking first when it has unsaved edits.
void reloadFromDisk(MainWindowModel& model, const std::optional<QUuid>& id);
void showDiskDiff(MainWindowModel& model, int index);
// The comparison of a question a save or a build asks: against the disk's
// text that save has just read, which is what the question is about.
void showDiskDiffOf(MainWindowModel& model, int index, const QString& diskText);
// "Use Disk": loads the file's current text into the tab and closes the comparison.
void useDiskVersion(MainWindowModel& model, const DiffTarget& target);
// "Keep Editor": writes the tab's text over the file and closes the comparison.
void keepEditorVersion(MainWindowModel& model, const DiffTarget& target);
void dismissDiff(MainWindowModel& model, int index);
// Makes a text read from disk the tab's text and saved text, keeping the caret.
void applyDiskContent(MainWindowModel& model, int index, const QString& diskText);

} // namespace DiskChanges
