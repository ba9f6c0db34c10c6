#include "platform/Settings.h"
#include "window/DocumentSession.h"
#include "window/MainWindowModel.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// One untitled tab of about 50 MB of LaTeX-like text.
void fill(MainWindowModel& model)
{
    const QString line = QStringLiteral("We show that $x^2 \\le y$ follows from \\ref{eq:1}, as in \\cite{knuth}.\n");
    Document doc;
    doc.name = QStringLiteral("Untitled 1.tex");
    doc.content = line.repeated(50'000'000 / line.size());
    doc.lastSavedContent = QString();
    model.setDocuments({doc});
    model.setSelectedID(doc.id);
}

// What the main thread spends on a session write: the call returns while the
// encoding and the file's write go on in the background.
void BM_SaveSessionOnTheMainThread(benchmark::State& state)
{
    MainWindowModel model;
    fill(model);
    for (auto _ : state) {
        DocumentSession::saveSession(model);
        state.PauseTiming();
        platform::Settings::instance().waitForBackgroundWrites();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveSessionOnTheMainThread)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole write, as at quitting (and as every write was before).
void BM_SaveSessionAndWait(benchmark::State& state)
{
    MainWindowModel model;
    fill(model);
    for (auto _ : state)
        DocumentSession::saveSessionAndWait(model);
}
BENCHMARK(BM_SaveSessionAndWait)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
