#include "platform/ChildProcess.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>

namespace platform {

namespace {

int remainingMs(const QDeadlineTimer& deadline)
{
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

void stop(QProcess& process)
{
    process.kill();
    process.waitForFinished(1000);
}

} // namespace

ChildProcessRun runChildProcess(const QString& program, const QStringList& arguments,
                                const std::optional<QString>& workingFolder, std::chrono::milliseconds timeLimit,
                                qint64 maxOutputBytes)
{
    ChildProcessRun run;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (workingFolder)
        process.setWorkingDirectory(*workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardOutput);
    process.start();
    if (!process.waitForStarted())
        return run;

    const QDeadlineTimer deadline(timeLimit);
    // Read as the output comes, a pipe's worth at a time, so that what is
    // held never grows far past the limit.
    for (;;) {
        const bool more = process.waitForReadyRead(remainingMs(deadline));
        run.output.append(process.readAllStandardOutput());
        if (run.output.size() > maxOutputBytes) {
            stop(process);
            run.output.clear();
            run.outcome = ChildProcessRun::Outcome::outputTooLarge;
            return run;
        }
        if (more)
            continue;
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(remainingMs(deadline))) {
            stop(process);
            run.output.clear();
            run.outcome = ChildProcessRun::Outcome::timedOut;
            return run;
        }
        break;
    }
    run.output.append(process.readAllStandardOutput());
    if (run.output.size() > maxOutputBytes) {
        run.output.clear();
        run.outcome = ChildProcessRun::Outcome::outputTooLarge;
        return run;
    }
    run.exitCode = process.exitCode();
    run.outcome = process.exitStatus() == QProcess::NormalExit ? ChildProcessRun::Outcome::finished
                                                               : ChildProcessRun::Outcome::crashed;
    return run;
}

} // namespace platform
