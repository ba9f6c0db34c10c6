// The PDF preview's costs on documents built with pdflatex at start-up:
// opening a long PDF until its first page is shown, scrolling through it page
// by page (the main thread's work per step), reloading a rebuilt document in
// place, and the page cache's peak size over a whole read-through.
#include "BenchMain.h"
#include "pdf/InverseSearchPDFView.h"
#include "pdf/PDFDocument.h"
#include "pdf/PDFScrollStore.h"
#include "pdf/PDFViewerPanel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A document of pages of running text, built once per page count.
QString buildPDF(int pages)
{
    const QString name = QStringLiteral("doc%1").arg(pages);
    const QString pdf = folder().filePath(name + QStringLiteral(".pdf"));
    if (QFile::exists(pdf))
        return pdf;
    QByteArray tex = "\\documentclass{article}\n\\begin{document}\n";
    for (int page = 1; page <= pages; ++page) {
        tex += "\\section*{Page " + QByteArray::number(page) + "}\n";
        for (int p = 0; p < 4; ++p)
            tex += "The quick brown fox jumps over the lazy dog while the proof of the lemma follows from "
                   "the bound $x^2 + y^2 \\leq z^2$ and the theorem above. ";
        tex += "\n\\newpage\n";
    }
    tex += "\\end{document}\n";
    QFile f(folder().filePath(name + QStringLiteral(".tex")));
    f.open(QIODevice::WriteOnly);
    f.write(tex);
    f.close();
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                            QStringLiteral("cd '%1' && pdflatex -interaction=nonstopmode -synctex=1 %2.tex >/dev/null")
                                                .arg(folder().path(), name)});
    return pdf;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The main thread's own CPU time, which the machine's other load does not inflate.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

bool waitUntil(const std::function<bool()>& done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// From the file's bytes on disk to the first page drawn from its own image.
void BM_OpenLongPDFUntilFirstPageShown(benchmark::State& state)
{
    const QString path = buildPDF(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        InverseSearchPDFView view;
        view.resize(600, 800);
        view.show();
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        view.setDocument(PDFDocument::fromData(readAll(path)));
        view.viewport()->repaint();
        if (!waitUntil([&] { return view.isPageRendered(0); }))
            state.SkipWithError("the first page never rendered");
        view.viewport()->repaint();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_OpenLongPDFUntilFirstPageShown)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One page step of scrolling as the main thread does it: move, paint what is
// there (a rendered page or its stand-in), hand the renders to the worker.
// Between steps the event loop runs for one 16 ms frame.
void BM_ScrollByPageSteps(benchmark::State& state)
{
    const QString path = buildPDF(static_cast<int>(state.range(0)));
    InverseSearchPDFView view;
    view.resize(600, 800);
    view.show();
    view.setDocument(PDFDocument::fromData(readAll(path)));
    waitUntil([&] { return view.isPageRendered(0); });
    double worst = 0;
    double worstCPU = 0;
    int steps = 0;
    int overFrame = 0;
    for (auto _ : state) {
        QScrollBar* bar = view.verticalScrollBar();
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        QElapsedTimer clock;
        clock.start();
        const double cpu = threadSeconds();
        bar->setValue(bar->value() + bar->pageStep());
        view.viewport()->repaint();
        const double seconds = clock.nsecsElapsed() / 1e9;
        worstCPU = std::max(worstCPU, threadSeconds() - cpu);
        worst = std::max(worst, seconds);
        overFrame += seconds > 0.016 ? 1 : 0;
        ++steps;
        state.SetIterationTime(seconds);
        state.PauseTiming();
        waitUntil([] { return false; }, 16);
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["worst_cpu_ms"] = worstCPU * 1000;
    state.counters["steps_over_16ms"] = overFrame;
    state.counters["cache_peak_MiB"] = view.pageCache().peakBytes() / (1024.0 * 1024.0);
    state.counters["cache_budget_MiB"] = view.pageCache().budget() / (1024.0 * 1024.0);
}
BENCHMARK(BM_ScrollByPageSteps)->Arg(300)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(600);

// A rebuild rewrites the PDF: from the reload to the new document's pages
// drawn at the same reading place.
void BM_ReloadInPlace(benchmark::State& state)
{
    const QString source = buildPDF(static_cast<int>(state.range(0)));
    const QString path = folder().filePath(QStringLiteral("reloaded.pdf"));
    QFile::remove(path);
    QFile::copy(source, path);
    PDFScrollStore store;
    PDFViewerPanel panel(store);
    panel.resize(600, 900);
    panel.setURL(QUrl::fromLocalFile(path));
    panel.show();
    InverseSearchPDFView* view = panel.pdfView();
    waitUntil([&] { return view->isPageRendered(0); });
    view->goToPagePoint(11, 100);
    const int place = view->verticalScrollBar()->value();
    waitUntil([&] { return view->isPageRendered(11); });
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        panel.watcher().reload();
        const int page = view->currentPage();
        if (!waitUntil([&] { return view->isPageRendered(page) && view->isPageRendered(page + 1); }))
            state.SkipWithError("the reloaded pages never rendered");
        view->viewport()->repaint();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        if (view->verticalScrollBar()->value() != place)
            state.SkipWithError("the reload moved the reading place");
        // Let the restore of the reading place run before the next reload.
        waitUntil([] { return false; }, 20);
    }
}
BENCHMARK(BM_ReloadInPlace)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
