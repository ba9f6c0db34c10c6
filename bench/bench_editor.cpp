// The editor with large LaTeX files: opening and colouring, one keystroke,
// a burst of typing (also while the fold scan runs), Return at the end of long prose, and files that are one
// long line. Times of work on the main thread are its CPU time (the fold scan
// runs on a worker).
#include "EditorBenchSupport.h"
#include "editor/EditorController.h"
#include "editor/FoldingTextView.h"
#include "editor/LaTeXEditor.h"
#include "editor/Minimap.h"

#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <numeric>

namespace {

using namespace benchsupport;

// Thread CPU time per top-level event (receiver class and event type), to
// see where a keystroke's work goes. On with QP_BENCH_EVENTS set.
class ProfilingApplication : public QApplication {
public:
    using QApplication::QApplication;
    QMap<QString, double> totals;
    QMap<QString, int> counts;
    double longest = 0;
    QString longestKey;
    bool recording = false;
    int depth = 0;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (recording && depth > 0 && event->type() == QEvent::Paint) {
            const QString key = QStringLiteral("  paint ") + QString::fromLatin1(receiver->metaObject()->className());
            const double before = threadCpuMs();
            const bool result = QApplication::notify(receiver, event);
            totals[key] += threadCpuMs() - before;
            ++counts[key];
            return result;
        }
        if (!recording || depth > 0)
            return QApplication::notify(receiver, event);
        // The key first: the event may delete its receiver.
        QString key = QString::fromLatin1(receiver->metaObject()->className()) + QLatin1Char(' ') + QString::number(event->type());
        if (auto* timer = qobject_cast<QTimer*>(receiver))
            key += QStringLiteral(" interval ") + QString::number(timer->interval());
        ++depth;
        const double before = threadCpuMs();
        const bool result = QApplication::notify(receiver, event);
        const double spent = threadCpuMs() - before;
        --depth;
        totals[key] += spent;
        if (spent > longest) {
            longest = spent;
            longestKey = key;
        }
        return result;
    }

    static ProfilingApplication* instance() { return static_cast<ProfilingApplication*>(QCoreApplication::instance()); }

    // Records from now on, when QP_BENCH_EVENTS asks for it.
    void start() { recording = qEnvironmentVariableIsSet("QP_BENCH_EVENTS"); }
    void stop() { recording = false; }

    // Milliseconds per round, of what costs more than 0.02 ms a round.
    void report(qsizetype rounds)
    {
        if (totals.isEmpty())
            return;
        for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
            if (it.value() / rounds > 0.02)
                qDebug().noquote() << QString::number(it.value() / rounds, 'f', 3) << it.key()
                                   << (counts.contains(it.key()) ? QString::number(double(counts[it.key()]) / rounds) : QString());
        }
        qDebug().noquote() << "longest:" << longest << "ms" << longestKey;
        totals.clear();
        counts.clear();
        longest = 0;
    }
};

struct Fixture {
    EditorController controller;
    // Before the window: the editor may write its text back while the
    // window destroys it.
    QString written;
    QWidget window;
    LaTeXEditor* editor;

    Fixture()
    {
        editor = new LaTeXEditor(&controller, &window);
        // Kept as the window's model keeps it: the editor's next edit then
        // cannot reuse the text it handed over.
        editor->writeBack = [this](const QUuid&, const QString& text) { written = text; };
        window.resize(1200, 800);
        editor->resize(1200, 800);
        window.show();
    }

    // Shows the text (the part on screen is coloured at once) and waits until idle.
    void open(const QString& text)
    {
        editor->showDocument(QUuid::createUuid(), text, 0, QStringLiteral("tex"));
        QCoreApplication::processEvents();
    }

    // Opens a generated paper of so many lines with the caret in its middle.
    FoldingTextView* openAtTheMiddle(int lines)
    {
        open(latexDocument(lines));
        FoldingTextView* view = editor->textView();
        view->setSelectedRange({static_cast<int>(view->document()->characterCount() / 2), 0});
        return view;
    }

    void settle(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

void openColoured(benchmark::State& state)
{
    const QString text = latexDocument(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Fixture f;
        // The minimap's first picture is drawn after a quiet half second.
        qint64 pictureMs = -1;
        QElapsedTimer t;
        QObject::connect(f.editor->minimap(), &MinimapView::pictureInstalled, f.editor->minimap(), [&] {
            if (pictureMs < 0)
                pictureMs = t.elapsed();
        });
        t.start();
        f.open(text);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (pictureMs >= 0 || t.elapsed() > 20000)
                loop.quit();
        });
        poll.start(5);
        loop.exec();
        state.counters["minimap_ms"] = pictureMs;
        state.counters["peakRSS_MiB"] = peakRssMiB();
        state.counters["MB"] = text.size() / 1e6;
    }
}
BENCHMARK(openColoured)->Arg(50000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One character typed in the middle, with every debounced job it causes.
void keystroke(benchmark::State& state)
{
    Fixture f;
    f.open(latexDocument(static_cast<int>(state.range(0))));
    FoldingTextView* view = f.editor->textView();
    view->setSelectedRange({static_cast<int>(view->document()->characterCount() / 2), 0});
    view->ensureCursorVisible();
    f.settle(300);
    // The first keystrokes build the completion list and let the allocator
    // settle; typing is measured after them.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(view, Qt::Key_A);
        f.settle(650);
    }
    // What the idle editor costs in the same time (should be nothing).
    double idle = threadCpuMs();
    f.settle(650 * 4);
    idle = (threadCpuMs() - idle) / 4;
    state.counters["idle_650ms"] = idle;
    QList<double> samples;
    // Under callgrind (--instr-atstart=no) only the keystrokes are measured.
    ProfilingApplication* profiler = ProfilingApplication::instance();
    profiler->start();
    CALLGRIND_START_INSTRUMENTATION;
    for (auto _ : state) {
        const double before = threadCpuMs();
        QTest::keyClick(view, Qt::Key_A);
        const double typed = threadCpuMs() - before;
        f.settle(650);
        const double ms = threadCpuMs() - before;
        if (qEnvironmentVariableIsSet("QP_BENCH_SPLIT")) {
            rusage u{};
            getrusage(RUSAGE_THREAD, &u);
            static long lastFaults = 0;
            static double lastSys = 0;
            const double sys = u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3;
            qDebug() << "key" << typed << "total" << ms << "faults" << u.ru_minflt - lastFaults << "sys" << sys - lastSys;
            lastFaults = u.ru_minflt;
            lastSys = sys;
        }
        samples.append(ms);
        state.SetIterationTime(ms / 1e3);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    profiler->stop();
    profiler->report(samples.size());
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
}
BENCHMARK(keystroke)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The 200 characters of a burst of typing.
QString typedBurst()
{
    return QString(QStringLiteral("some words $x$ ")).repeated(14).left(200);
}

// 200 characters typed in one go, then everything the pause after them runs:
// the CPU time of every thread (main_ms: the main thread's share).
void burst(benchmark::State& state)
{
    Fixture f;
    FoldingTextView* view = f.openAtTheMiddle(50000);
    f.settle(300);
    const QString typed = typedBurst();
    ProfilingApplication* profiler = ProfilingApplication::instance();
    profiler->start();
    for (auto _ : state) {
        const double before = processCpuMs();
        const double mainBefore = threadCpuMs();
        for (QChar c : typed) {
            QTest::keyClicks(view, QString(c));
            QCoreApplication::processEvents();
        }
        f.settle(650);
        state.counters["main_ms"] = threadCpuMs() - mainBefore;
        state.SetIterationTime((processCpuMs() - before) / 1e3);
    }
    profiler->stop();
    profiler->report(state.iterations());
}
BENCHMARK(burst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 200 keys typed into the 50,001-line file in short runs, each run starting
// while the fold scan (started by the pause before it) still works on its
// copy of the text: the longest keystroke in main-thread CPU, the key and
// whatever its turn of the event loop runs.
void burstDuringFoldScan(benchmark::State& state)
{
    Fixture f;
    FoldingTextView* view = f.openAtTheMiddle(50001);
    f.settle(700);
    const QString typed = typedBurst();
    constexpr int kRun = 12;
    for (auto _ : state) {
        QList<double> keys;
        QList<double> duringScan; // the keys that came while a scan held the text
        for (int i = 0; i < typed.size(); ++i) {
            if (i % kRun == 0)
                f.settle(120); // the fold scan's debounce runs out
            const bool scanning = f.editor->foldScanInFlight();
            const double before = threadCpuMs();
            QTest::keyClicks(view, QString(typed[i]));
            QCoreApplication::processEvents();
            keys.append(threadCpuMs() - before);
            if (scanning)
                duringScan.append(keys.last());
        }
        f.settle(650);
        std::sort(keys.begin(), keys.end());
        state.SetIterationTime(keys.last() / 1e3);
        state.counters["max_ms"] = keys.last();
        state.counters["p99_ms"] = keys[keys.size() * 99 / 100];
        state.counters["median_ms"] = keys[keys.size() / 2];
        state.counters["keys_during_scan"] = duringScan.size();
        state.counters["max_during_scan_ms"] =
            duringScan.isEmpty() ? 0.0 : *std::max_element(duringScan.begin(), duringScan.end());
    }
}
BENCHMARK(burstDuringFoldScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Page Down from the top to the end of the 50,000-line file: the main-thread
// CPU of each step, its repaint included (a frame), the longest and the 99th
// percentile.
void pageDown(benchmark::State& state)
{
    Fixture f;
    f.open(latexDocument(50000));
    FoldingTextView* view = f.editor->textView();
    view->setSelectedRange({0, 0});
    view->setFocus();
    f.settle(700);
    ProfilingApplication* profiler = ProfilingApplication::instance();
    profiler->start();
    for (auto _ : state) {
        QList<double> frames;
        QScrollBar* bar = view->verticalScrollBar();
        while (bar->value() < bar->maximum() && frames.size() < 100000) {
            const double before = threadCpuMs();
            QTest::keyClick(view, Qt::Key_PageDown);
            QCoreApplication::processEvents();
            frames.append(threadCpuMs() - before);
            if (qEnvironmentVariableIsSet("QP_BENCH_SPLIT") && frames.last() > 8)
                qDebug() << "step" << frames.size() << frames.last() << "ms";
        }
        std::sort(frames.begin(), frames.end());
        state.SetIterationTime(std::accumulate(frames.begin(), frames.end(), 0.0) / 1e3);
        state.counters["steps"] = frames.size();
        state.counters["median_ms"] = frames[frames.size() / 2];
        state.counters["p99_ms"] = frames[frames.size() * 99 / 100];
        state.counters["max_ms"] = frames.last();
    }
    profiler->stop();
    profiler->report(1);
}
BENCHMARK(pageDown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Return typed at the end of 20,000 lines of plain prose (notes, a README):
// the key alone, in main-thread CPU; Backspace takes it out again between
// rounds.
void returnInProse(benchmark::State& state)
{
    QString text;
    for (int i = 0; i < state.range(0); ++i)
        text += QStringLiteral("Plain prose without any braces, line %1 of a long file of notes.\n").arg(i);
    Fixture f;
    f.open(text);
    FoldingTextView* view = f.editor->textView();
    view->setSelectedRange({static_cast<int>(text.size()), 0});
    f.settle(300);
    QList<double> samples;
    for (auto _ : state) {
        const double before = threadCpuMs();
        QTest::keyClick(view, Qt::Key_Return);
        const double ms = threadCpuMs() - before;
        samples.append(ms);
        state.SetIterationTime(ms / 1e3);
        QTest::keyClick(view, Qt::Key_Backspace);
        f.settle(20);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["max_ms"] = samples.last();
}
BENCHMARK(returnInProse)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A file that is one long line: opening it, then one keystroke. Arg 0: 2 MB
// of minified data with punctuation; arg 1: 400,000 characters of base64
// without any place to break a word.
void longLine(benchmark::State& state)
{
    QString text;
    if (state.range(0) == 0) {
        while (text.size() < 2'000'000)
            text += QStringLiteral("{\"key\":\"value\",\"n\":12345,\"list\":[1,2,3]},");
    } else {
        for (int i = 0; i < 400'000; ++i)
            text += QChar(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"[i % 62]);
    }
    ProfilingApplication* profiler = ProfilingApplication::instance();
    for (auto _ : state) {
        Fixture f;
        QElapsedTimer t;
        t.start();
        f.open(text);
        state.counters["open_ms"] = t.elapsed();
        FoldingTextView* view = f.editor->textView();
        view->setSelectedRange({1000, 0});
        f.settle(100);
        // One key with every debounced job it causes, in main-thread CPU.
        auto measure = [&](Qt::Key key) {
            profiler->start();
            CALLGRIND_START_INSTRUMENTATION;
            const double before = threadCpuMs();
            QTest::keyClick(view, key);
            f.settle(650);
            const double ms = threadCpuMs() - before;
            CALLGRIND_STOP_INSTRUMENTATION;
            profiler->stop();
            return ms;
        };
        state.counters["keystroke_ms"] = measure(Qt::Key_A);
        // More of the same under a profiler (perf sees no instrumentation
        // markers): QP_BENCH_REPEAT keystrokes in all.
        for (int i = 1; i < qEnvironmentVariableIntValue("QP_BENCH_REPEAT"); ++i)
            measure(Qt::Key_A);
        // Typing at the end of the line, then the caret to its start and back.
        view->setSelectedRange({static_cast<int>(view->document()->characterCount() - 1), 0});
        f.settle(100);
        state.counters["keystroke_end_ms"] = measure(Qt::Key_B);
        state.counters["home_ms"] = measure(Qt::Key_Home);
        state.counters["end_ms"] = measure(Qt::Key_End);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    profiler->report(1);
}
BENCHMARK(longLine)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ProfilingApplication app(argc, argv);
    // No caret blinking: its repaints are not work the typing causes.
    QApplication::setCursorFlashTime(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
