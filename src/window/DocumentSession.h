#pragma once

#include "documents/PlainText.h"
#include "platform/Expected.h"
#include "settings/SettingsKeys.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>

class MainWindowModel;

// One open tab as stored between launches.
struct SessionItem {
    QString name;
    QString content;
    std::optional<QString> urlString; // absolute file URL; absent for an untitled tab
    bool isPinned = false;
    int cursorLocation = 0;           // UTF-16 code units
    // A tab with a file whose text was not saved: content is that unsaved
    // text, and lastSavedContent the file's text it was edited from (absent
    // when unknown). Both keys are left out for every other tab, so a session
    // without them reads as before.
    bool unsavedEdits = false;
    std::optional<QString> lastSavedContent;
};

// The stored tabs, the active one and the outline state: JSON bytes under "session.data".
struct SessionData {
    QList<SessionItem> items;
    std::optional<int> selectedIndex;
    std::optional<QSet<QString>> outlineExpansion;
    std::optional<QSet<QString>> seenOutlineIDs;
    std::optional<bool> outlineExpansionDirty;
};

// The stored session and the tab switching that keeps the editor's live text.
namespace DocumentSession {

inline constexpr const char* kSessionKey = settingskeys::sessionData;
inline constexpr std::chrono::milliseconds kSaveDelay{1000};
// After typing reaches a tab (0.5 s after the last key), so the session on
// disk is at most about two seconds behind the typing.
inline constexpr std::chrono::milliseconds kSaveAfterTypingDelay{1500};

QByteArray encode(const SessionData& data);
// Fails on bytes that are not JSON, on a missing required key and on a value
// of the wrong type; unknown keys are ignored.
platform::Expected<SessionData> decode(const QByteArray& bytes);

// Rebuilds the tabs from "session.data" when no tab is open.
void restoreSavedSession(MainWindowModel& model);
// Captures the editor's state and writes "session.data"; the encoding and the
// write happen in the background.
void saveSession(MainWindowModel& model);
// saveSession(), returning once the session is on disk (at quitting).
void saveSessionAndWait(MainWindowModel& model);
// Writes the session 1.0 s from now, replacing a write already scheduled.
void scheduleSessionSave(MainWindowModel& model);
// Writes the session a short while after typing stops, so that a crash or a
// lost display loses at most the last moments of typing.
void scheduleSessionSaveAfterTyping(MainWindowModel& model);
// Closes every tab (asking about unsaved ones); when none is left, deletes "session.data".
void clearSession(MainWindowModel& model);

// Copies the editor's live text and caret into the selected document, when
// the editor shows it.
void captureActiveEditorState(MainWindowModel& model);
// Selects another tab after capturing the editor's state; nothing when id is
// already selected.
void switchToDocument(MainWindowModel& model, const std::optional<QUuid>& id);

// Saves at will-terminate, clears at "quirepad.clearSessionRequested"; a
// write that fails is logged, and told to the user once.
void installSessionAutosave(MainWindowModel& model);

// Where a caret in text `from` stands in text `to`: before the first
// difference and after the last it keeps its place in the text around it;
// inside the changed stretch it goes to the start of that stretch.
int caretInOtherText(const QString& from, const QString& to, int caret);

} // namespace DocumentSession
