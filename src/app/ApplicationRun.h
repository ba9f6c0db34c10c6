#pragma once

#include <QStringList>

#include <functional>
#include <optional>

class QuirepadApp;

// What the program does once its QApplication exists and no running instance
// took its files: the application and its main window, the termination
// signals, the single-instance server, the files of the command line; then
// the event loop. Returns the loop's exit code. started, when given, runs
// once the main window is open (tests drive the window from there).
int runApplication(const QStringList& paths, const std::function<void(QuirepadApp&)>& started = {});

// This start's part in the one running instance: nullopt when this process
// is to run; otherwise its exit code, once the running instance took the
// files (0), or once the user was told why they could not be handed over and
// which were not opened (1).
std::optional<int> handOverOrRunHere(const QStringList& paths);

// Makes every write of the stored session first check that this instance
// still holds the session's lock (taking it again when its file was removed),
// so that two instances never write one session.
void guardSessionWrites();
