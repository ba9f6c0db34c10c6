// The whole program as a user starts it, in its own process under an X
// server (the one in DISPLAY, else an Xvfb of its own): launch to the first
// frame of the main window (and of a bare Qt window, the floor of the
// machine), and with a generated 200,000-line file, when it
// settles (its threads use under 3 % of a core for half a second) and how
// much memory it holds then and at its peak.
#include "EditorBenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <unistd.h>

namespace {

constexpr int kSampleMs = 50;
constexpr int kQuietWindowMs = 500;
constexpr double kQuietShare = 0.03;
constexpr int kGiveUpMs = 60000;

// An X server for the launches: DISPLAY when set, else an Xvfb started here.
class XServer {
public:
    XServer()
    {
        if (qEnvironmentVariableIsSet("DISPLAY")) {
            display_ = qEnvironmentVariable("DISPLAY");
            return;
        }
        for (int n = 90 + getpid() % 100; n < 400; ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            xvfb_.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1400x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            for (int i = 0; i < 100 && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); ++i)
                QThread::msleep(50);
            display_ = QStringLiteral(":%1").arg(n);
            return;
        }
    }
    ~XServer()
    {
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.terminate();
            xvfb_.waitForFinished(3000);
        }
    }
    QString display() const { return display_; }

private:
    QProcess xvfb_;
    QString display_;
};

XServer& xServer()
{
    static XServer server;
    return server;
}

double cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toDouble() + fields[12].toDouble() : -1; // utime + stime
}

double statusMiB(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

struct Launch {
    double firstFrameMs = -1;  // the app's own clock, from its process start
    double wallFirstFrameMs = -1;
    double firstFrameCpuMs = -1; // the app's CPU time by then
    double firstFrameFaults = -1; // and its page faults
    double settledMs = -1;     // from launch to the start of the quiet half second
    double rssMiB = -1;
    double peakMiB = -1;
};

Launch launch(const QStringList& files, bool waitToSettle, const QString& program = QStringLiteral(QP_APP_BINARY))
{
    Launch result;
    QTemporaryDir home;
    for (const char* sub : {"config", "state", "data", "cache", "runtime"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString profile = home.filePath(QStringLiteral("profile.txt"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("DISPLAY"), xServer().display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QUIREPAD_STARTUP_PROFILE"), profile);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    app.start(program, files);
    if (!app.waitForStarted(10000))
        return result;
    const qint64 pid = app.processId();

    while (clock.elapsed() < kGiveUpMs && result.firstFrameMs < 0) {
        QFile f(profile);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (line.contains(" first frame (")) {
                    result.firstFrameMs = line.split(' ').first().toDouble();
                    const qsizetype cpu = line.indexOf("(cpu ");
                    if (cpu >= 0) {
                        const QList<QByteArray> words = line.mid(cpu + 5).split(' ');
                        result.firstFrameCpuMs = words.value(0).toDouble();
                        result.firstFrameFaults = words.value(2).toDouble();
                    }
                    result.wallFirstFrameMs = static_cast<double>(clock.elapsed());
                }
            }
        }
        if (result.firstFrameMs < 0)
            QThread::msleep(5);
    }

    if (waitToSettle) {
        const double ticksPerMs = sysconf(_SC_CLK_TCK) / 1000.0;
        struct Sample {
            qint64 at;
            double ticks;
        };
        QList<Sample> samples;
        while (clock.elapsed() < kGiveUpMs) {
            samples.append({clock.elapsed(), cpuTicks(pid)});
            // The first sample at least half a second back decides.
            const Sample& now = samples.last();
            auto back = std::find_if(samples.rbegin(), samples.rend(), [&](const Sample& s) { return now.at - s.at >= kQuietWindowMs; });
            if (back != samples.rend()) {
                const double busyMs = (now.ticks - back->ticks) / ticksPerMs;
                if (busyMs <= kQuietShare * (now.at - back->at)) {
                    result.settledMs = static_cast<double>(back->at);
                    break;
                }
            }
            QThread::msleep(kSampleMs);
        }
        result.rssMiB = statusMiB(pid, "VmRSS");
        result.peakMiB = statusMiB(pid, "VmHWM");
    }
    app.terminate();
    if (!app.waitForFinished(10000))
        app.kill();
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void firstFrames(benchmark::State& state, const QString& program)
{
    std::vector<double> own, wall, cpu, faults;
    for (auto _ : state) {
        const Launch l = launch({}, false, program);
        own.push_back(l.firstFrameMs);
        wall.push_back(l.wallFirstFrameMs);
        cpu.push_back(l.firstFrameCpuMs);
        faults.push_back(l.firstFrameFaults);
        state.SetIterationTime(l.wallFirstFrameMs / 1e3);
    }
    state.counters["first_frame_ms"] = median(own);
    state.counters["first_frame_wall_ms"] = median(wall);
    state.counters["first_frame_cpu_ms"] = median(cpu);
    state.counters["first_frame_faults"] = median(faults);
    state.counters["first_frame_min_ms"] = *std::min_element(own.begin(), own.end());
    state.counters["first_frame_max_ms"] = *std::max_element(own.begin(), own.end());
}

// No file, a fresh home: what the first frame waits for.
void launchToFirstFrame(benchmark::State& state)
{
    firstFrames(state, QStringLiteral(QP_APP_BINARY));
}
BENCHMARK(launchToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// The floor on this machine: a bare Qt window of the same size, launched the
// same way (the libraries Qt loads, QApplication, the first font, one frame).
void bareQtWindowToFirstFrame(benchmark::State& state)
{
    firstFrames(state, QStringLiteral(QP_BARE_WINDOW_BINARY));
}
BENCHMARK(bareQtWindowToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// A generated paper of state.range(0) lines opened from the command line.
void openLargeFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("paper.tex"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(benchsupport::latexDocument(static_cast<int>(state.range(0))).toUtf8());
    }
    for (auto _ : state) {
        const Launch l = launch({path}, true);
        state.SetIterationTime(l.settledMs / 1e3);
        state.counters["first_frame_ms"] = l.firstFrameMs;
        state.counters["settled_s"] = l.settledMs / 1e3;
        state.counters["rss_MiB"] = l.rssMiB;
        state.counters["peak_MiB"] = l.peakMiB;
    }
}
BENCHMARK(openLargeFile)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
