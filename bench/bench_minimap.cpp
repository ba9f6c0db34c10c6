// The minimap with large LaTeX files in the editor: the first picture after
// opening, the memory it takes, the cost of a full render on the main thread
// and on the worker, and scrolling a long file by pages. Main-thread figures
// are that thread's CPU time.
#include "EditorBenchSupport.h"
#include "editor/EditorController.h"
#include "editor/FoldingTextView.h"
#include "editor/LaTeXEditor.h"
#include "editor/Minimap.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <numeric>

namespace {

using namespace benchsupport;

struct Fixture {
    EditorController controller;
    QWidget window;
    LaTeXEditor* editor;
    QString written;
    int pictures = 0;
    QElapsedTimer sinceStart;
    double firstPictureMs = -1;

    Fixture()
    {
        editor = new LaTeXEditor(&controller, &window);
        editor->writeBack = [this](const QUuid&, const QString& text) { written = text; };
        window.resize(1200, 800);
        editor->resize(1200, 800);
        window.show();
        sinceStart.start();
        QObject::connect(editor->minimap(), &MinimapView::pictureInstalled, editor, [this] {
            if (pictures++ == 0)
                firstPictureMs = sinceStart.nsecsElapsed() / 1e6;
        });
    }

    MinimapView* map() const { return editor->minimap(); }

    // Shows the text; the part on screen is coloured at once.
    void open(const QString& text)
    {
        editor->showDocument(QUuid::createUuid(), text, 0, QStringLiteral("tex"));
        QCoreApplication::processEvents();
    }

    // Waits until more pictures than seen have been installed; false after
    // the timeout.
    bool waitForPicture(int timeoutMs, int seen = -1)
    {
        if (seen < 0)
            seen = pictures;
        QEventLoop loop;
        QObject::connect(map(), &MinimapView::pictureInstalled, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (pictures <= seen)
            loop.exec();
        return pictures > seen;
    }

    // One full render as an edit that re-wraps a line causes it: the line
    // table is read again. Returns the main thread's CPU time.
    double fullRender()
    {
        map()->scheduleFullRender();
        const double before = threadCpuMs();
        map()->render();
        return threadCpuMs() - before;
    }
};

// Opening a file until the minimap's first picture is in, and the peak
// memory of the whole program then. Run one size per process for a clean
// peak figure (--benchmark_filter=firstPicture/50000).
void firstPicture(benchmark::State& state)
{
    const QString text = latexDocument(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Fixture f;
        f.sinceStart.start();
        f.open(text);
        state.counters["open_ms"] = f.sinceStart.nsecsElapsed() / 1e6;
        const bool installed = f.waitForPicture(30000, 0);
        state.SetIterationTime(f.firstPictureMs / 1e3);
        state.counters["installed"] = installed;
        state.counters["peakRSS_MiB"] = peakRssMiB();
        state.counters["pictureKiB"] = f.map()->picture().sizeInBytes() / 1024.0;
        state.counters["MB"] = text.size() / 1e6;
    }
}
BENCHMARK(firstPicture)->Arg(50000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A full render: main thread, then the worker's drawing of the window.
// "reread" reads the whole line table again (after a theme or fold change),
// "afterNewLine" follows a new line typed in the middle (the table is
// patched as the text changes: "newLine" is that patch, on the keystroke),
// "cached" is a render of a text unchanged since the last one (a window
// moved by scrolling).
void fullRender(benchmark::State& state)
{
    Fixture f;
    f.open(latexDocument(static_cast<int>(state.range(0))));
    f.waitForPicture(30000, 0);
    QTextDocument* doc = f.editor->textView()->document();
    double reread = 0;
    double newLine = 0;
    double afterNewLine = 0;
    double cached = 0;
    double worker = 0;
    const auto timed = [](const std::function<void()>& work) {
        const double before = threadCpuMs();
        work();
        return threadCpuMs() - before;
    };
    for (auto _ : state) {
        const double ms = f.fullRender();
        reread += ms;
        f.waitForPicture(30000);
        worker += f.map()->lastWorkerSeconds() * 1e3;

        QTextCursor cursor(doc->findBlockByNumber(doc->blockCount() / 2));
        newLine += timed([&] { cursor.insertText(QStringLiteral("\n")); });
        afterNewLine += timed([&] { f.map()->render(); });
        f.waitForPicture(30000);

        cached += timed([&] { f.map()->render(); });
        f.waitForPicture(30000);
        state.SetIterationTime(ms / 1e3);
    }
    const double n = double(state.iterations());
    state.counters["main_reread_ms"] = reread / n;
    state.counters["newLine_ms"] = newLine / n;
    state.counters["main_afterNewLine_ms"] = afterNewLine / n;
    state.counters["main_cached_ms"] = cached / n;
    state.counters["worker_ms"] = worker / n;
}
BENCHMARK(fullRender)->Arg(50000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// What one copy of the whole document costs on the main thread, against
// what a render now reads there: the line table and one window's blocks.
void snapshotCost(benchmark::State& state)
{
    Fixture f;
    f.open(latexDocument(static_cast<int>(state.range(0))));
    const QTextDocument* doc = f.editor->textView()->document();
    const minimap::Colouring colouring{SyntaxColoring::Language::latex, DocumentColoring::palette(false)};
    double whole = 0;
    double table = 0;
    double window = 0;
    for (auto _ : state) {
        double t = threadCpuMs();
        benchmark::DoNotOptimize(minimap::takeSnapshot(doc, colouring));
        const double ms = threadCpuMs() - t;
        whole += ms;
        t = threadCpuMs();
        benchmark::DoNotOptimize(minimap::lineTable(doc, 120));
        table += threadCpuMs() - t;
        t = threadCpuMs();
        benchmark::DoNotOptimize(minimap::takeBlocks(doc, doc->blockCount() / 2, 2000, colouring));
        window += threadCpuMs() - t;
        state.SetIterationTime(ms / 1e3);
    }
    const double n = double(state.iterations());
    state.counters["wholeSnapshot_ms"] = whole / n;
    state.counters["lineTable_ms"] = table / n;
    state.counters["windowBlocks_ms"] = window / n;
}
BENCHMARK(snapshotCost)->Arg(50000)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Scrolling from the top to the bottom by pages: each step's main-thread
// CPU time (the page step, its repaints and any new window it starts).
void pageScroll(benchmark::State& state)
{
    Fixture f;
    f.open(latexDocument(static_cast<int>(state.range(0))));
    f.waitForPicture(30000, 0);
    QScrollBar* bar = f.editor->textView()->verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(0);
        QCoreApplication::processEvents();
        const quint64 generation = f.map()->renderGeneration();
        QList<double> steps;
        while (bar->value() < bar->maximum()) {
            const double before = threadCpuMs();
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            QCoreApplication::processEvents();
            steps.append(threadCpuMs() - before);
        }
        // Whatever the last steps left to do.
        const double before = threadCpuMs();
        f.waitForPicture(200);
        QCoreApplication::processEvents();
        steps.append(threadCpuMs() - before);
        std::sort(steps.begin(), steps.end());
        state.SetIterationTime(std::accumulate(steps.begin(), steps.end(), 0.0) / 1e3);
        state.counters["steps"] = steps.size();
        state.counters["max_ms"] = steps.last();
        state.counters["p99_ms"] = steps[steps.size() * 99 / 100];
        state.counters["median_ms"] = steps[steps.size() / 2];
        state.counters["windows"] = double(f.map()->renderGeneration() - generation);
    }
}
BENCHMARK(pageScroll)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setCursorFlashTime(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
