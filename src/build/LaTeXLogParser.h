#pragma once

#include "build/BuildIssue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

// Turns the text of a TeX run's log into its errors (lines that begin with
// "!", or "file:line: " with -file-line-error) and warnings (lines that
// contain "Warning:"), each with the file open at that point and, where the
// log gives one, the line number. Pure functions: safe on any thread.
namespace LaTeXLogParser {

// TeX's default width for log lines (max_print_line). Logs written with a
// larger one are recognised by their longer lines.
inline constexpr int kWrapWidth = 79;

struct Frame {
    std::optional<QString> file; // absent for a group that is not a file
};

// Whether a file name as the log prints it (relative to the folder TeX ran
// in, or absolute) names an existing file. Given, it tells where a name
// with spaces or parentheses ends; it may be called from any thread.
using FileExists = std::function<bool(const QString& name)>;

// The issues of a decoded log, in log order. Any text is accepted.
QList<BuildIssue> parse(QStringView text, const FileExists& exists = {});

// The issues of a log as the bytes on disk. Engines that count bytes when
// they wrap lines (every engine but XeTeX, as its first line tells) can cut
// a UTF-8 character in two at the break, or break early before one; their
// pieces are joined as bytes before decoding, so that file names with
// non-ASCII letters come out whole. This is what the log watcher uses.
QList<BuildIssue> parseBytes(const QByteArray& bytes, const FileExists& exists = {});

// The log decoded for display: UTF-8, with bytes that are not valid UTF-8
// read as Latin 1 (logs of 8-bit runs), except a character that the log's
// own line break cut in two, which shows as one replacement character on
// each side of the break.
QString decodeLog(const QByteArray& bytes);

// The text with the pieces of broken lines joined again.
QString unwrapLogLines(QStringView text);

// For each logical line, the file in force where the line begins.
QList<std::optional<QString>> currentFileByLine(const QStringList& lines);

} // namespace LaTeXLogParser
