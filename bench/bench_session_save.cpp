#include "BenchMain.h"
#include "PeakMemory.h"
#include "platform/Settings.h"
#include "window/DocumentSession.h"
#include "window/MainWindowModel.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

// Main-thread (this thread's) CPU time, in seconds.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Lets the peak counter start again from what the process holds now.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QString latexText(qsizetype characters)
{
    const QString line = QStringLiteral("We show that $x^2 \\le y$ follows from \\ref{eq:1}, as in \\cite{knuth}.\n");
    return line.repeated(characters / line.size());
}

// A 200 MB file open in a tab, saved and then edited: what one keystroke
// costs the main thread on the session's account (the editor's text written
// into the tab, then the session write that follows it), and the memory of
// the write against the texts held (the tab's text and its saved text).
void BM_KeystrokeInA200MBFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.tex"));
    const QString saved = latexText(200'000'000);
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(saved.toUtf8());
    }
    MainWindowModel model;
    Document doc;
    doc.name = QStringLiteral("big.tex");
    doc.url = QUrl::fromLocalFile(path);
    doc.content = saved;
    doc.lastSavedContent = saved;
    model.setDocuments({doc});
    model.setSelectedID(doc.id);

    double peak = 0;
    double textsMiB = 0;
    QString typed = saved;
    for (auto _ : state) {
        // One more character typed at the end (made outside the timing).
        state.PauseTiming();
        QString next = typed + QLatin1Char('a');
        state.ResumeTiming();
        const double before = threadCpuSeconds();
        model.setDocumentContent(doc.id, next);
        DocumentSession::saveSession(model);
        state.SetIterationTime(threadCpuSeconds() - before);
        typed = std::move(next);
        // Every text the process holds: the saved text and the typed one.
        textsMiB = double((saved.size() + typed.size()) * qsizetype(sizeof(QChar))) / (1024.0 * 1024.0);
        resetPeakMemory();
        DocumentSession::waitForSessionWrites();
        peak = std::max(peak, peakMiB());
    }
    state.counters["texts_MiB"] = textsMiB;
    state.counters["peak_MiB"] = peak;
    state.counters["session_MB"] = double(QFile(DocumentSession::sessionFilePath()).size()) / 1e6;
}
BENCHMARK(BM_KeystrokeInA200MBFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A setting changed while a 200 MB tab has unsaved edits: the main thread's
// part (the change and the start of the file's write), and what is written.
void BM_SettingChangeWithA200MBTabOpen(benchmark::State& state)
{
    MainWindowModel model;
    Document doc;
    doc.name = QStringLiteral("Untitled 1.tex");
    doc.content = latexText(200'000'000);
    doc.lastSavedContent = QString();
    model.setDocuments({doc});
    model.setSelectedID(doc.id);
    DocumentSession::saveSession(model);
    DocumentSession::waitForSessionWrites();

    platform::Settings& settings = platform::Settings::instance();
    bool visible = true;
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        settings.setValue(QStringLiteral("layout.sidebarVisible"), visible = !visible);
        QCoreApplication::sendPostedEvents(&settings, QEvent::MetaCall); // starts the file's write
        state.SetIterationTime(threadCpuSeconds() - before);
        settings.waitForBackgroundWrites();
    }
    state.counters["settings_file_bytes"] = double(QFile(settings.fileName()).size());
}
BENCHMARK(BM_SettingChangeWithA200MBTabOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv, true);
}
