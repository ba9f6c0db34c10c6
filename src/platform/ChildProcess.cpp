#include "platform/ChildProcess.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>

#include <csignal>

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

int remainingMs(const QDeadlineTimer& deadline)
{
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

// The tool leads a process group of its own (see runChildProcess), so what
// it started itself (a shell script's commands, a helper) ends with it
// instead of running on unseen.
void stop(QProcess& process)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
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
    // Runs in the child between fork and exec: only async-signal-safe calls.
    // The tool ends with the program however the program ends (a quit, a
    // signal, a crash): the wait that would stop it ends with the program.
    const pid_t parent = ::getpid();
    // The death signal follows the thread that starts the tool, not the
    // process: this thread waits for the tool below, so they end together.
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the program ended before the line above
            ::_exit(127);
    });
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
