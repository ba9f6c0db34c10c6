#pragma once

#include <QStringList>

#include <functional>

class QuirepadApp;

// What the program does once its QApplication exists and no running instance
// took its files: the application and its main window, the termination
// signals, the single-instance server, the files of the command line; then
// the event loop. Returns the loop's exit code. started, when given, runs
// once the main window is open (tests drive the window from there).
int runApplication(const QStringList& paths, const std::function<void(QuirepadApp&)>& started = {});
