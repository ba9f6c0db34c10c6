#include "BenchMain.h"
#include "panels/BibtexPanel.h"
#include "panels/PanelRefresh.h"
#include "platform/Scheduling.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include "PeakMemory.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

// A bibliography of the size a reference manager's whole library exports to
// (about 300 MB, 1.68 million entries), named by a one-line root, listed in a
// shown BibTeX panel the way the window wires it. What counts is the longest
// step of the main thread (from waking up to waiting again) while the list
// arrives, while the filter runs over it, and at a pause in typing in the
// root, which refreshes the panels.

namespace {

constexpr int kEntries = 1'680'000;

struct HugeBibliography {
    QTemporaryDir dir;
    QString rootText = QStringLiteral("\\documentclass{article}\n\\begin{document}\n\\cite{x}\n\\bibliography{library}\n\\end{document}\n");
    QUrl rootURL;
    qint64 bytes = 0;

    HugeBibliography()
    {
        QFile file(dir.filePath(QStringLiteral("library.bib")));
        if (!file.open(QIODevice::WriteOnly))
            return;
        QByteArray chunk;
        for (int e = 0; e < kEntries; ++e) {
            const QByteArray n = QByteArray::number(e);
            chunk += "@article{Author" + n + "Key,\n  author = {Lastname" + n + ", F. and Other, P.},\n  title = {Title number " + n +
                     "},\n  journal = {J. Results}, year = {2020}, pages = {1--20},\n  doi = {10.1000/j." + n + "}\n}\n\n";
            if (chunk.size() > (1 << 20)) {
                file.write(chunk);
                chunk.clear();
            }
        }
        file.write(chunk);
        bytes = file.size();
        rootURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("main.tex")));
        QFile root(rootURL.toLocalFile());
        if (root.open(QIODevice::WriteOnly))
            root.write(rootText.toUtf8());
    }
};

HugeBibliography& bibliography()
{
    static HugeBibliography b;
    return b;
}

// The main thread's steps: the delivery of each event from the event loop
// (a posted result, a timer, a layout, a paint) with all it sets off.
class MainThreadSteps;
MainThreadSteps* currentSteps = nullptr;

class MainThreadSteps {
public:
    MainThreadSteps() { currentSteps = this; }
    ~MainThreadSteps() { currentSteps = nullptr; }
    void endStep() {}
    void add(double ms, int type)
    {
        if (ms > longest) {
            longest = ms;
            longestType = type;
        }
        total += ms;
        ++steps;
    }
    double longest = 0;
    int longestType = 0;
    double total = 0;
    int steps = 0;
};

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_ > 0 || !currentSteps)
            return QApplication::notify(receiver, event);
        ++depth_;
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        if (currentSteps)
            currentSteps->add(static_cast<double>(clock.nsecsElapsed()) / 1e6, event->type());
        return result;
    }

private:
    int depth_ = 0;
};

// Runs the event loop until done() holds, then a little longer so that the
// view's delayed layout and paint count too.
template <typename Done>
void runUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

struct Window {
    PanelRefresh panels;
    BibtexPanel panel;
    Document root;

    Window()
    {
        QObject::connect(&panels, &PanelRefresh::bibItemsChanged, &panel, [this] { panel.setItems(panels.bibItems()); });
        panel.resize(320, 800);
        panel.show();
        root.content = bibliography().rootText;
        root.url = bibliography().rootURL;
    }
};

void BM_HugeBibliographyArrives(benchmark::State& state)
{
    HugeBibliography& bib = bibliography();
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh modification time: the database is read from disk.
        ::utimensat(AT_FDCWD, QFile::encodeName(bib.dir.filePath(QStringLiteral("library.bib"))).constData(), nullptr, 0);
        auto window = std::make_unique<Window>();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        MainThreadSteps steps;
        window->panels.refreshBibliography({window->root}, 0);
        runUntil([&] { return window->panel.rows().rowCount() == kEntries; });
        steps.endStep();
        state.counters["entries"] = window->panel.rows().rowCount();
        state.counters["MB"] = static_cast<double>(bib.bytes) / 1e6;
        state.counters["until listed s"] = static_cast<double>(wall.elapsed() - 300) / 1000.0;
        state.counters["longest main step ms"] = steps.longest;
        state.counters["its event type"] = steps.longestType;
        state.counters["main thread ms"] = steps.total;
        state.counters["peak MiB"] = peakMiB();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HugeBibliographyArrives)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A pause in typing in the root: the refresh runs again on the edited text;
// the database has not changed on disk.
void BM_PauseInTypingWithHugeBibliography(benchmark::State& state)
{
    Window window;
    window.panels.refreshBibliography({window.root}, 0);
    runUntil([&] { return window.panel.rows().rowCount() == kEntries; });
    double longest = 0;
    double worker = 0;
    int pauses = 0;
    for (auto _ : state) {
        window.root.content += QLatin1Char('x');
        MainThreadSteps steps;
        QElapsedTimer clock;
        clock.start();
        window.panels.refreshBibliography({window.root}, 0);
        platform::workerPool().waitForDone();
        worker += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        steps.endStep();
        longest = std::max(longest, steps.longest);
        ++pauses;
    }
    state.counters["parse ms"] = worker / pauses;
    state.counters["longest main step ms"] = longest;
}
BENCHMARK(BM_PauseInTypingWithHugeBibliography)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Typing a filter over the whole list.
void BM_FilterHugeBibliography(benchmark::State& state)
{
    Window window;
    window.panels.refreshBibliography({window.root}, 0);
    runUntil([&] { return window.panel.rows().rowCount() == kEntries; });
    const QStringList filters{QStringLiteral("Author1234"), QStringLiteral("Author12345"), QString()};
    double longest = 0;
    int longestType = 0;
    for (auto _ : state) {
        for (const QString& filter : filters) {
            MainThreadSteps steps;
            window.panel.filterField()->setText(filter);
            steps.endStep();
            runUntil([&] { return !window.panel.isFiltering(); });
            steps.endStep();
            if (steps.longest > longest) {
                longest = steps.longest;
                longestType = steps.longestType;
            }
        }
    }
    state.counters["longest main step ms"] = longest;
    state.counters["its event type"] = longestType;
}
BENCHMARK(BM_FilterHugeBibliography)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks<TimedApplication>(argc, argv);
}
