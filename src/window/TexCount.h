#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// The word count of a LaTeX file, from the external `texcount` tool.
struct TexCountResult {
    enum class Kind { count, notInstalled, failed };
    Kind kind = Kind::failed;
    qint64 count = 0;

    static TexCountResult words(qint64 n) { return {Kind::count, n}; }
    static TexCountResult notInstalled() { return {Kind::notInstalled, 0}; }
    static TexCountResult failed() { return {Kind::failed, 0}; }
    bool operator==(const TexCountResult&) const = default;
};

// A count whose tool has not finished by then is given up.
inline constexpr std::chrono::milliseconds kTexCountTimeLimit{20000};

// Runs `texcount -1 -sum -merge` on the file, in the file's folder, and waits
// for it (at most the time limit, then the tool is killed and the count
// failed). Blocks: call it on a worker thread only.
TexCountResult runTexCount(const QString& filePath, std::chrono::milliseconds timeLimit = kTexCountTimeLimit);

// The tool's output read as a count: the first word of valid UTF-8 text as a
// decimal integer, whatever errors the tool reports after it; anything else,
// and a count of 0 with errors (a file it could not read), is a failed count.
TexCountResult parseTexCountOutput(const QByteArray& output);

// Where the tool is looked for: the search path, then the TeX Live folders.
// Empty when it is found nowhere.
QString findTexCount();
