#pragma once

#include <QObject>

#include <functional>

class QWidget;

// The start of the application, measured and ordered around its first frame.
//
// Marks: with QUIREPAD_STARTUP_PROFILE set to a file path ("-" for standard
// error), every mark is written as "<ms since the process began> <stage>
// (cpu <ms> ms, <n> page faults)", the process's CPU time and page faults so
// far, the first frame included; without it a mark costs nothing.
//
// After the first frame: work that the first picture of the window does not
// need (the shell, the PDF worker, model lists, key-store reads, the views of
// other tabs) asks to run after it. Once the application has named its main
// window, such work waits until that window has been exposed and painted and
// then runs one piece per turn of the event loop, so the window takes input
// between pieces. Where no window was named (tests, a view shown on its own)
// the work runs at once, as before.
namespace platform::startup {

void mark(const char* stage);

// Milliseconds since the process began (its start time in /proc).
double sinceProcessStart();

// From now on, work asked to run after the first frame waits for it.
void deferUntilFirstFrame();
// Names the window whose first frame ends the start-up (deferring from now
// on, if not already).
void watchFirstFrame(QWidget* window);
bool firstFrameShown();

// Runs fn after the first frame (at once when no window is watched or the
// frame has been shown). Nothing runs when context is gone by then.
void afterFirstFrame(QObject* context, std::function<void()> fn);

// Back to the state before any window was watched (tests).
void resetForTesting();

} // namespace platform::startup
