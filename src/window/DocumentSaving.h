#pragma once

#include "platform/Expected.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

class MainWindowModel;

// Save, Save As, the conflict-aware save both end in, the write of one tab
// and Revert to Saved.
namespace DocumentSaving {

void saveDocument(MainWindowModel& model, const std::optional<QUuid>& id);
void saveDocumentAs(MainWindowModel& model, const std::optional<QUuid>& id);
// Saves the tab at index to url after comparing its text, the file's text and
// the text it last loaded or saved; a file changed outside is put to the user.
void saveWithConflictCheck(MainWindowModel& model, int index, const QUrl& url);
// Writes text atomically in the tab's encoding, or in UTF-8 when that encoding
// cannot hold it (then the tab's encoding becomes UTF-8). Changes nothing else.
platform::Expected<platform::Done> writeDocument(MainWindowModel& model, const QString& text, const QUrl& url, int index);
// The tab's text is now what its file holds (the tab's content too when
// contentToo); the stored session follows at once, so that a crash does not
// bring saved text back as unsaved edits.
void markTextSaved(MainWindowModel& model, int index, const QString& text, bool contentToo);
void revertToSaved(MainWindowModel& model, int index);

// Before a file is read into a tab: when a save of it was cut short (the
// program killed in the middle of writing a hard-linked file in place), the
// user chooses which text the file keeps, the one being saved or the one
// before, and it is written back; or leaves the choice for the next time the
// file is opened. Leftover temporary files of earlier saves are removed.
// shownName: how the question names the file beside the open tabs' files.
void recoverInterruptedSave(const QString& path, const QString& shownName);

// The name the save panel proposes: the tab's name with ".tex" appended
// unless it already ends in ".tex".
QString proposedSaveName(const QString& tabName);

} // namespace DocumentSaving
