#pragma once

#include "build/BuildIssue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Turns the text of a TeX run's log into its errors (lines that begin with
// "!") and warnings (lines that contain "Warning:"), each with the source
// file open at that point and, where the log gives one, the line number.
// Pure functions: safe on any thread.
namespace LaTeXLogParser {

// TeX breaks log lines after this many characters.
inline constexpr int kWrapWidth = 79;

struct Frame {
    std::optional<QString> file; // absent for a group that is not a source file
};

// The issues of a decoded log, in log order. Any text is accepted.
QList<BuildIssue> parse(QStringView text);

// The issues of a log as the bytes on disk. Engines that count bytes when
// they wrap lines (every engine but XeTeX, as its first line tells) can cut
// a UTF-8 character in two at the break, or break early before one; their
// pieces are joined as bytes before decoding, so that file names with
// non-ASCII letters come out whole.
QList<BuildIssue> parseBytes(const QByteArray& bytes);

// The log decoded for display: UTF-8 with one replacement character per
// malformed sequence.
QString decodeLog(const QByteArray& bytes);

// The text with the pieces of broken lines joined again: a piece of at
// least kWrapWidth user-perceived characters runs on into the next.
QString unwrapLogLines(QStringView text);

// For each logical line, the source file in force where the line begins.
QList<std::optional<QString>> currentFileByLine(const QStringList& lines);

} // namespace LaTeXLogParser
