#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The application's diagnostic log: "quirepad.log" in the folder
// "io.quirepad.app" under $XDG_STATE_HOME (default ~/.local/state).
//
// appLog() echoes the message to standard output and appends a time-stamped
// line to the file, each on a private writer thread, so callers on any thread
// never wait for the disk or for a reader of standard output. Logging never
// fails and never throws.
void appLog(const QString& message);

// A name taken from outside (a file's, a tab's) as it may stand inside a log
// line: line breaks and other control characters, and the marks that change
// the direction of writing, are written as \n, \r, \t or \u{XXXX} (a
// backslash as \\), so that a name can neither start a line of its own nor
// make a line read differently from what it holds.
QString appLogName(QStringView name);

// The log folder, created (private to the user) when missing; nullopt when no
// home or state folder can be found.
std::optional<QString> appLogFolderURL();

// Formats one line ("<timestamp> <message>\n") and appends it. Runs on the
// writer thread; exposed for tests.
void appLogWriteLine(const QDateTime& date, const QString& message);

// Rotation and append of one line's bytes. Runs on the writer thread;
// exposed for tests.
void appLogAppend(const QByteArray& bytes);

// The ISO 8601 UTC time stamp with milliseconds, e.g. 2026-12-13T07:28:17.123Z.
QString appLogTimestamp(const QDateTime& date);

// Blocks until every line submitted so far has been written (tests only).
void appLogWaitUntilIdle();

inline constexpr qint64 kAppLogRotateAbove = 1'000'000; // bytes
inline constexpr const char* kAppLogFolderName = "io.quirepad.app";
inline constexpr const char* kAppLogFileName = "quirepad.log";
inline constexpr const char* kAppLogOldFileName = "quirepad.log.old";
