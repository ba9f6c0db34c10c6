#include "TestSupport.h"

#include "platform/ChildProcess.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Whether the process still runs (a zombie no parent has reaped has ended).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

} // namespace

// A tool stopped for running too long or printing too much (a hung synctex,
// a texcount in a loop) ends together with what it started itself.
TEST(ChildProcess, AStoppedToolEndsWithEveryProcessItStarted)
{
    struct Case {
        const char* what;
        const char* rest; // after the helper is started
        ChildProcessRun::Outcome outcome;
    };
    const QList<Case> cases{
        {"too long", "sleep 30", ChildProcessRun::Outcome::timedOut},
        {"too much output", "yes", ChildProcessRun::Outcome::outputTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const QString pidFile = dir.file(QStringLiteral("helper.pid"));
        const QString script = QStringLiteral("sleep 60 & echo $! > '%1'; %2").arg(pidFile, QString::fromLatin1(c.rest));
        const ChildProcessRun run = runChildProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, std::nullopt,
                                                    1500ms, 64 * 1024);
        EXPECT_EQ(run.outcome, c.outcome);
        const qint64 helper = testsupport::readFile(pidFile).trimmed().toLongLong();
        ASSERT_GT(helper, 0);
        EXPECT_TRUE(testsupport::waitFor([&] { return !running(helper); }, 3000)) << "the helper still runs";
    }
}
