#pragma once

#include <chrono>

class MainWindowModel;

// Saving every tab at once with one report of those left alone, and the
// silent auto-save of the active and pinned tabs.
namespace SaveAllAndAutoSave {

void saveAllDocuments(MainWindowModel& model);
// Restarts the auto-save delay when "editor.autoSave" is on; cancels it otherwise.
void scheduleAutoSave(MainWindowModel& model);
void autoSaveActiveAndPinned(MainWindowModel& model);
void autoSaveDocument(MainWindowModel& model, int index);

// The delay of "editor.autoSaveDelay"; a value that names no offered delay gives 2 s.
std::chrono::seconds autoSaveDelay();

} // namespace SaveAllAndAutoSave
