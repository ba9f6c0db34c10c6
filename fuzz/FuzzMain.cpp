// The libFuzzer driver around one target (a fuzz binary links exactly one
// file of targets/). Besides running each input it checks, now and then,
// that the target's cost grows linearly: a parser that is quadratic shows it
// only on inputs far larger than the fuzzer makes, so a small input is
// repeated up to 256 KiB and up to 1 MiB, and four times the text may take
// about four times as long, not sixteen. The sanitizers slow everything down
// alike, so the check compares the two runs rather than trusting a clock
// alone; it counts the processor time the process used, not the time that
// passed, so that a busy machine (other fuzzers, builds) does not stretch one
// run more than the other.

#include "FuzzTarget.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr qsizetype kScaledSize = 1 << 20;
constexpr qsizetype kBaseSize = kScaledSize / 4;
// A 1 MiB input that finishes within this is fine whatever the ratio.
constexpr qint64 kScaledLimitMs = 1000;
// Four times the input taking more than this many times as long is not
// linear (a quadratic cost takes sixteen times as long).
constexpr qint64 kLinearRatio = 10;
// Beyond this a 1 MiB input fails even when the cost looks linear.
constexpr qint64 kScaledCeilingMs = 20000;
// A cost may grow faster than the text only up to a bound (the line diff
// gives up past a fixed amount of work, which 1 MiB can reach and 256 KiB
// not): then four times the text again, 4 MiB, takes at most the same ratio
// longer than 1 MiB, where a cost without bound takes sixteen times again.
constexpr qsizetype kBoundedCheckSize = 4 * kScaledSize;
// While fuzzing, at most one scaled run per this many milliseconds, and
// never sooner than the last one took, so that the search itself keeps at
// least half of the time also where a megabyte takes seconds.
constexpr qint64 kScaledIntervalMs = 3000;
// Only small inputs are scaled; large ones already are.
constexpr qsizetype kLargestScaledInput = 4096;

fuzz::Entry entry = nullptr;
// Inputs named on the command line (reproducing a finding): scale every one.
bool reproducing = false;
QElapsedTimer sinceStart;
qint64 nextScaledRun = 0;

bool scaledRunDue()
{
    if (reproducing)
        return true;
    return sinceStart.elapsed() >= nextScaledRun;
}

QByteArray repeated(QByteArrayView input, qsizetype size)
{
    QByteArray large;
    large.reserve(size + input.size());
    while (large.size() < size)
        large.append(input);
    return large;
}

// Processor time of the whole process, in milliseconds.
qint64 cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

qint64 timed(QByteArrayView input)
{
    const qint64 start = cpuMs();
    entry(input);
    return cpuMs() - start;
}

void checkScaledCost(QByteArrayView input)
{
    const QByteArray base = repeated(input, kBaseSize);
    const QByteArray scaled = repeated(input, kScaledSize);
    qint64 baseMs = 0;
    qint64 scaledMs = 0;
    // A busy machine can stall one run; a cost that is really super-linear
    // shows twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        baseMs = timed(base);
        scaledMs = timed(scaled);
        if ((scaledMs <= kScaledLimitMs || scaledMs <= kLinearRatio * baseMs) && scaledMs <= kScaledCeilingMs)
            return;
    }
    QString detail = QStringLiteral("the input repeated to 256 KiB took %1 ms of processor time, to 1 MiB %2 ms").arg(baseMs).arg(scaledMs);
    if (scaledMs > kScaledCeilingMs) {
        FUZZ_CHECK(scaledMs <= kScaledCeilingMs, detail);
        return;
    }
    const qint64 largerMs = timed(repeated(input, kBoundedCheckSize));
    detail += QStringLiteral(", to 4 MiB %1 ms").arg(largerMs);
    FUZZ_CHECK(largerMs <= kLinearRatio * scaledMs, detail);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Some entry points use Qt's text and font machinery; no window is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int appArgc = 1;
    static char* appArgv[] = {(*argv)[0], nullptr};
    static QGuiApplication app(appArgc, appArgv);

    const auto& targets = fuzz::targets();
    if (targets.size() != 1) {
        std::fprintf(stderr, "a fuzz binary holds exactly one target, this one %zu\n", targets.size());
        std::exit(2);
    }
    entry = targets.begin()->second;
    for (int i = 1; i < *argc; ++i) {
        const QString arg = QString::fromLocal8Bit((*argv)[i]);
        if (!arg.startsWith(QLatin1Char('-')) && QFileInfo(arg).isFile())
            reproducing = true;
    }
    sinceStart.start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    entry(input);
    if (size > 0 && static_cast<qsizetype>(size) <= kLargestScaledInput && scaledRunDue()) {
        const qint64 started = sinceStart.elapsed();
        checkScaledCost(input);
        const qint64 finished = sinceStart.elapsed();
        nextScaledRun = finished + std::max(kScaledIntervalMs, finished - started);
    }
    return 0;
}
