// How the terminal copes with a child that prints without pause: the raw
// speed of the emulator, and a real `yes | head -c 50M` through a pseudo-
// terminal into the widget while the event loop's responsiveness is sampled.
#include "BenchMain.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

void BM_EmulatorFeedsYesLines(benchmark::State& state)
{
    TerminalEmulator term(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    QByteArray chunk;
    while (chunk.size() < 16 * 1024)
        chunk += "y\r\n";
    for (auto _ : state)
        term.feed(chunk);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk.size());
}
BENCHMARK(BM_EmulatorFeedsYesLines)->Args({15, 150})->Args({40, 200});

void BM_EmulatorFeedsColouredText(benchmark::State& state)
{
    TerminalEmulator term(30, 150);
    QByteArray chunk;
    while (chunk.size() < 16 * 1024)
        chunk += "\x1b[1;32mok\x1b[0m compiling \xe6\x95\xb0\xe5\xad\xa6 chapter.tex (\x1b[38;5;208m42\x1b[0m pages)\r\n";
    for (auto _ : state)
        term.feed(chunk);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk.size());
}
BENCHMARK(BM_EmulatorFeedsColouredText);

// The window's event loop while 50 MB of "y" lines arrive: a 2 ms timer
// stands in for the user's typing, and the gaps between its ticks are how
// long a key press would wait.
void BM_YesThroughPseudoTerminal(benchmark::State& state)
{
    const qint64 bytes = state.range(0) * 1024 * 1024;
    for (auto _ : state) {
        TerminalView view;
        view.resize(1200, 260);
        view.show();
        PtyProcess::Launch launch;
        launch.program = QStringLiteral("/bin/sh");
        launch.arguments = {QStringLiteral("-c"), QStringLiteral("yes | head -c %1").arg(bytes)};
        launch.environment = QProcessEnvironment::systemEnvironment().toStringList();

        std::vector<double> gaps;
        QElapsedTimer clock;
        QTimer sampler;
        sampler.setInterval(2);
        qint64 last = 0;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            gaps.push_back((now - last) / 1e6);
            last = now;
        });
        QEventLoop loop;
        QObject::connect(&view, &TerminalView::processFinished, &loop, &QEventLoop::quit);
        clock.start();
        sampler.start();
        view.startProcess(launch);
        loop.exec();
        const double seconds = clock.nsecsElapsed() / 1e9;
        sampler.stop();

        std::sort(gaps.begin(), gaps.end());
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = bytes / 1e6 / seconds;
        state.counters["loop_gap_p50_ms"] = gaps.empty() ? 0 : gaps[gaps.size() / 2];
        state.counters["loop_gap_p99_ms"] = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
        state.counters["loop_gap_max_ms"] = gaps.empty() ? 0 : gaps.back();
        state.counters["scrollback_lines"] = view.emulator().scrollbackSize();
    }
}
BENCHMARK(BM_YesThroughPseudoTerminal)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
