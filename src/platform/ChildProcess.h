#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace platform {

// One run of an outside tool (no shell), waited for on the calling thread:
// its standard input reads nothing, its standard error goes nowhere, and its
// standard output is collected up to a limit. A tool that runs past the time
// limit or prints more than the limit is killed, with every process it
// started, so neither a hung nor a flooding tool can hold the caller for ever,
// fill the memory or leave work running. The tool is also killed when the
// program ends while it runs.
struct ChildProcessRun {
    enum class Outcome { finished, crashed, couldNotStart, timedOut, outputTooLarge };
    Outcome outcome = Outcome::couldNotStart;
    int exitCode = -1;
    QByteArray output;

    bool finished() const { return outcome == Outcome::finished; }
};

ChildProcessRun runChildProcess(const QString& program, const QStringList& arguments,
                                const std::optional<QString>& workingFolder, std::chrono::milliseconds timeLimit,
                                qint64 maxOutputBytes);

} // namespace platform
