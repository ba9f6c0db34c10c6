#pragma once

#include "documents/PlainText.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <optional>

class MainWindowModel;

// Whether two file URLs name one file: the same device and inode when both
// can be had, else the same path after resolving symbolic links.
bool fileIdentity(const QUrl& a, const QUrl& b);

// New, open, pin, step through and close the window's tabs.
namespace DocumentLifecycle {

inline constexpr std::chrono::milliseconds kMinimumRotationInterval{80};

void newUntitledDocument(MainWindowModel& model);
void showOpenPanel(MainWindowModel& model);
// Selects the tab of that file, or reads the file into a new tab and selects
// it. With onlyIfExists, a missing file opens nothing; without it, a missing
// file opens an empty tab bound to that path. Returns the selected tab's index;
// while a large stored session is still being read, nothing: the file opens
// once its tabs are in.
std::optional<int> openFile(MainWindowModel& model, const QUrl& url, bool onlyIfExists);
void togglePin(MainWindowModel& model, const QUuid& id);
void rotateTab(MainWindowModel& model, int step);
// Asks about unsaved edits; true when closing may go on.
bool confirmClose(MainWindowModel& model, const QUuid& id);
void closeDocument(MainWindowModel& model, const QUuid& id);
// Asks and closes tab by tab, stopping at the first refusal.
void closeAllDocuments(MainWindowModel& model);
// Before quitting or closing the window: asks about every tab with unsaved
// edits in turn, as the close prompt does. Once every question is answered,
// the discarded edits go: a file's tab holds its saved text again and an
// untitled tab is closed. False (and nothing discarded) when the user
// cancelled or a save did not go through.
bool confirmCloseAll(MainWindowModel& model);
void syncEditorToSelection(MainWindowModel& model);

} // namespace DocumentLifecycle
