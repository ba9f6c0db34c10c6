#pragma once

#include "documents/PlainText.h"
#include "platform/Expected.h"
#include "settings/SettingsKeys.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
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
    // text, and savedTextDigest names the file's text it was edited from
    // (savedTextDigest() of it), so a start can tell whether the file changed
    // since. A tab with a file and no unsaved edits stores no text: it is read
    // from the file. Sessions of earlier versions hold the whole saved text
    // in lastSavedContent instead of a digest; it is still read.
    bool unsavedEdits = false;
    std::optional<QString> lastSavedContent;
    std::optional<QString> savedTextDigest;
    // With unsavedEdits: the file was found changed (or unreadable) under
    // that text and the user has not settled it yet (Document's field of
    // the same name); the next start says so again.
    bool diskTextUnsettled = false;
};

// The stored tabs, the active one and the outline state: JSON bytes in
// sessionFilePath() (under "session.data" in the settings before).
struct SessionData {
    QList<SessionItem> items;
    std::optional<int> selectedIndex;
    std::optional<QSet<QString>> outlineExpansion;
    std::optional<QSet<QString>> seenOutlineIDs;
    std::optional<bool> outlineExpansionDirty;
};

// The stored session and the tab switching that keeps the editor's live text.
namespace DocumentSession {

// Writes the stored session on a thread of its own. A write asked while an
// earlier one waits replaces it, so a burst of writes costs one.
class SessionWriter : public QObject {
    Q_OBJECT
public:
    static SessionWriter& instance();

    void write(SessionData data);
    // Deletes the stored session (the file, and what earlier versions kept
    // in the settings) once the writes under way have ended.
    void removeStored();
    void waitForWrites();

    // The session file could not be restored nor moved aside: no write
    // replaces it while the program runs.
    void keepStoredFile();
    // What an earlier version kept in the settings could not be restored: it
    // stays there when the session is written.
    void keepLegacySession() { legacySessionKept_ = true; }
    bool legacySessionKept() const { return legacySessionKept_; }

    // Asked on the writer's thread before each write, and before the stored
    // session is removed: why this process may not touch the stored session
    // (another instance keeps it), or nothing. The write then fails with
    // that reason.
    void setGuard(std::function<std::optional<QString>()> guard);

signals:
    // A write ended; when it failed, error says why, and the file still
    // holds the session written before. Sent on the main thread.
    void written(bool ok, const QString& error);

private:
    SessionWriter();
    void writeNow();
    bool isStoredFileKept();
    std::optional<QString> guardRefusal();

    QMutex mutex_;
    std::optional<SessionData> pending_;
    bool storedFileKept_ = false; // guarded by mutex_
    std::function<std::optional<QString>()> guard_; // guarded by mutex_
    bool legacySessionKept_ = false;
    QThreadPool* pool_;
};

inline constexpr const char* kSessionKey = settingskeys::sessionData;
inline constexpr std::chrono::milliseconds kSaveDelay{1000};
// After typing reaches a tab (0.5 s after the last key), so the session on
// disk is at most about two seconds behind the typing.
inline constexpr std::chrono::milliseconds kSaveAfterTypingDelay{1500};

// The stored session's file: "session.json" in the program's state folder,
// private to the user; empty when there is no such folder.
QString sessionFilePath();
// What a session file stores of the text a tab was last saved with: a
// SHA-256 of its UTF-16 code units, in hex.
QString savedTextDigest(const QString& text);

QByteArray encode(const SessionData& data);
// Fails on bytes that are not JSON, on a missing required key and on a value
// of the wrong type; unknown keys are ignored.
platform::Expected<SessionData> decode(const QByteArray& bytes);

// Rebuilds the tabs from the stored session when no tab is open. Tabs whose
// file changed or went away since their unsaved text was stored are told to
// the user right after, with the changes on offer. A session file that
// cannot be read or decoded is moved aside, kept whole, and told; the program
// then starts a new session. A stored session of several megabytes is read
// and decoded on a worker, and its tabs come after this returns; until then
// no session write replaces it, and files asked to open wait for its tabs.
void restoreSavedSession(MainWindowModel& model);
// Removes what session writes killed midway left beside the session file.
void removeLeftoverWrites();
// Captures the editor's state and writes the session: only the text of tabs
// with unsaved edits, encoded and written in the background.
void saveSession(MainWindowModel& model);
// Writes the session from the tabs as they stand, without taking the
// editor's text first: after a save, a reload or a close, which have just
// set the tabs' texts themselves.
void writeSessionNow(MainWindowModel& model);
// Blocks until every session write asked so far has ended.
void waitForSessionWrites();
// saveSession(), returning once the session is on disk (at quitting).
void saveSessionAndWait(MainWindowModel& model);
// Writes the session 1.0 s from now, replacing a write already scheduled.
void scheduleSessionSave(MainWindowModel& model);
// Writes the session a short while after typing stops, so that a crash or a
// lost display loses at most the last moments of typing.
void scheduleSessionSaveAfterTyping(MainWindowModel& model);
// Closes every tab (asking about unsaved ones); when none is left, deletes the stored session.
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
