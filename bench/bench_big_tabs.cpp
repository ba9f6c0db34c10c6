// Very large tabs in the whole window content (offscreen unless
// QT_QPA_PLATFORM says otherwise): how soon the window is up when the stored
// session holds a 200 MB file or a 200 MB untitled tab, how long the main
// thread goes without turning its event loop while such a text goes into the
// view (restored or opened), what one keystroke costs the main thread in a
// 200 MB file, what Ctrl+S after one key costs the main thread and the
// memory in a 200 MB file, what showing or hiding the sidebar costs beside a
// 36 MB tab, and what the mouse (pointing, clicking, selecting) costs over a
// 200 MB .tex and a 1,000,000-line .bib, beside a bare QPlainTextEdit
// holding the same text, and what Show Changes costs on a 120 MB tab. Each benchmark writes its file into a temporary folder and removes
// it; run them one at a time (--benchmark_filter), they hold gigabytes.

#include "BenchMain.h"
#include "EditorBenchSupport.h"
#include "PeakMemory.h"
#include "editor/FoldingTextView.h"
#include "editor/LaTeXEditor.h"
#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"
#include "platform/Settings.h"
#include "window/ContentView.h"
#include "window/DocumentLifecycle.h"
#include "window/DiffView.h"
#include "window/DiskChanges.h"
#include "window/DocumentSession.h"
#include "window/MainWindowModel.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

using benchsupport::peakRssMiB;
using benchsupport::threadCpuMs;

// A LaTeX paper repeated up to about the given size in bytes.
QByteArray paperOfSize(qsizetype bytes)
{
    const QByteArray chunk = benchsupport::latexDocument(20'000).toUtf8();
    QByteArray text;
    text.reserve(bytes + chunk.size());
    while (text.size() < bytes)
        text += chunk;
    return text;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, qsizetype bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(paperOfSize(bytes));
    return path;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets every event and timer due within ms run. The loop sleeps while
// nothing is due: a loop that polled for events would count its own spinning
// as the main thread's work.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets the work that opening set off (the side panels' lists, the fold
// scan, the minimap's picture) end: until the main thread spends under 5 %
// of half a second, at least 1.5 s and at most 60 s. A key typed earlier
// would be charged with what the opening still does.
void settleUntilQuiet()
{
    constexpr int kWindowMs = 500;
    constexpr double kQuietMs = kWindowMs * 0.05;
    settle(1500);
    QElapsedTimer clock;
    clock.start();
    double before = threadCpuMs();
    while (clock.elapsed() < 60'000) {
        settle(kWindowMs);
        const double now = threadCpuMs();
        if (now - before < kQuietMs)
            return;
        before = now;
    }
}

std::unique_ptr<ContentView> newWindow()
{
    auto view = std::make_unique<ContentView>();
    view->resize(1400, 900);
    return view;
}

// Shows the window and returns the milliseconds until its first paint has
// been handed out (show, the start-up sequence, the first turn of events).
double showAndPaint(ContentView& view)
{
    QElapsedTimer clock;
    clock.start();
    view.show();
    QCoreApplication::processEvents();
    view.repaint();
    return double(clock.nsecsElapsed()) / 1e6;
}

void storeSessionNaming(const QString& path)
{
    SessionData data;
    SessionItem item;
    item.name = QStringLiteral("big.tex");
    item.urlString = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    data.items.append(item);
    data.selectedIndex = 0;
    const QString stored = DocumentSession::sessionFilePath();
    QDir().mkpath(QFileInfo(stored).absolutePath());
    QFile file(stored);
    file.open(QIODevice::WriteOnly);
    file.write(DocumentSession::encode(data));
}

void removeStoredSession()
{
    QFile::remove(DocumentSession::sessionFilePath());
}

// The floor: a start with no stored session.
void BM_WindowOfAnEmptySession(benchmark::State& state)
{
    removeStoredSession();
    for (auto _ : state) {
        std::unique_ptr<ContentView> view = newWindow();
        state.SetIterationTime(showAndPaint(*view) / 1e3);
        settle(300);
    }
}
BENCHMARK(BM_WindowOfAnEmptySession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The stored session names a 200 MB file: the window's first paint, then
// when the tab holds the file's text and the peak memory.
void BM_WindowOfASessionWithA200MBFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("big.tex"), 200'000'000);
    double textInMs = 0;
    for (auto _ : state) {
        storeSessionNaming(path);
        std::unique_ptr<ContentView> view = newWindow();
        QElapsedTimer clock;
        clock.start();
        state.SetIterationTime(showAndPaint(*view) / 1e3);
        MainWindowModel& model = view->model();
        waitUntil([&] { return model.documentCount() == 1 && !model.documentAt(0).content.isEmpty(); }, 300'000);
        textInMs = double(clock.nsecsElapsed()) / 1e6;
        view.reset();
        removeStoredSession();
    }
    state.counters["text_in_ms"] = textInMs;
    state.counters["peak_MiB"] = peakRssMiB();
}
BENCHMARK(BM_WindowOfASessionWithA200MBFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A session file holding one untitled tab of about the given size, written
// a piece at a time, so that the benchmark's own copies do not count in the
// peak memory.
qsizetype storeUntitledSessionOfSize(qsizetype bytes)
{
    const QString text = benchsupport::latexDocument(20'000);
    QByteArray piece;
    for (const char c : text.toUtf8()) {
        if (c == '\n')
            piece += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20)
            piece += QByteArray("\\u00") + QByteArray::number(c, 16).rightJustified(2, '0');
        else if (c == '\\' || c == '"')
            piece += QByteArray("\\") + c;
        else
            piece += c;
    }
    const qsizetype pieceUnits = text.size();
    const QString stored = DocumentSession::sessionFilePath();
    QDir().mkpath(QFileInfo(stored).absolutePath());
    QFile file(stored);
    file.open(QIODevice::WriteOnly);
    file.write(R"({"items":[{"name":"Untitled 1","content":")");
    qsizetype units = 0;
    for (qsizetype written = 0; written < bytes; written += piece.size(), units += pieceUnits)
        file.write(piece);
    file.write(R"(","isPinned":false,"cursorLocation":0}],"selectedIndex":0})");
    return units;
}

// The stored session holds a 200 MB untitled tab, whose text lives in the
// session file: the window's first paint, then when the tab holds the text,
// the main thread's CPU until then and the peak memory.
void BM_WindowOfASessionWithA200MBUntitledTab(benchmark::State& state)
{
    double textInMs = 0;
    double mainCpuMs = 0;
    for (auto _ : state) {
        const qsizetype units = storeUntitledSessionOfSize(200'000'000);
        std::unique_ptr<ContentView> view = newWindow();
        const double cpuBefore = threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        state.SetIterationTime(showAndPaint(*view) / 1e3);
        MainWindowModel& model = view->model();
        waitUntil([&] { return model.documentCount() == 1 && model.documentAt(0).content.size() == units; }, 300'000);
        textInMs = double(clock.nsecsElapsed()) / 1e6;
        mainCpuMs = threadCpuMs() - cpuBefore;
        view.reset();
        removeStoredSession();
    }
    state.counters["text_in_ms"] = textInMs;
    state.counters["main_cpu_ms"] = mainCpuMs;
    state.counters["peak_MiB"] = peakRssMiB();
}
BENCHMARK(BM_WindowOfASessionWithA200MBUntitledTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The longest stretch the main thread went without turning its event loop
// (the longest gap between ticks of a 5 ms timer) from start() until done()
// holds and afterMs more have passed: what a user typing or scrolling
// meanwhile would wait at worst. QP_BENCH_SPLIT=1 prints every stretch over
// 50 ms with its CLOCK_MONOTONIC times (perf record -k CLOCK_MONOTONIC
// gives the same clock).
double longestStepUntil(const std::function<void()>& start, const std::function<bool()>& done, int afterMs)
{
    constexpr qint64 kReportedNs = 50'000'000;
    static const bool split = qEnvironmentVariableIsSet("QP_BENCH_SPLIT");
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    const auto tick = [&] {
        const qint64 now = clock.nsecsElapsed();
        if (split && now - last > kReportedNs) {
            timespec ts {};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const double end = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
            std::fprintf(stderr, "step of %.1f ms, %.3f..%.3f\n", double(now - last) / 1e6, end - double(now - last) / 1e9, end);
        }
        longest = std::max(longest, now - last);
        last = now;
    };
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, tick);
    ticks.start();
    last = clock.nsecsElapsed();
    start();
    while (!done() && clock.elapsed() < 600'000)
        settle(20);
    settle(afterMs);
    tick();
    return double(longest) / 1e6;
}

// Whether the only tab holds its text and the view shows all of it.
bool textIsIn(ContentView& view)
{
    MainWindowModel& model = view.model();
    const FoldingTextView* text = view.editor()->textView();
    return model.documentCount() == 1 && !model.documentAt(0).isLoading && !model.documentAt(0).content.isEmpty() && text
        && text->document()->characterCount() - 1 == text->shownText().size();
}

// The main thread while a restored 200 MB tab's text goes into its view,
// from the window's first paint until the text is in and 2 s more.
void BM_LongestStepWhileA200MBRestoredTabFills(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("big.tex"), 200'000'000);
    for (auto _ : state) {
        storeSessionNaming(path);
        std::unique_ptr<ContentView> view = newWindow();
        showAndPaint(*view);
        const double longest = longestStepUntil([] {}, [&] { return textIsIn(*view); }, 2000);
        state.SetIterationTime(longest / 1e3);
        view.reset();
        removeStoredSession();
    }
    state.counters["peak_MiB"] = peakRssMiB();
}
BENCHMARK(BM_LongestStepWhileA200MBRestoredTabFills)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The same for a 200 MB file opened as the Open command does; the open
// call (which reads the file) is one of the steps, and is given alone too.
void BM_LongestStepWhileA200MBOpenedFileFills(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("big.tex"), 200'000'000);
    double openMs = 0;
    for (auto _ : state) {
        removeStoredSession();
        std::unique_ptr<ContentView> view = newWindow();
        view->show();
        settle(200);
        const auto open = [&] {
            QElapsedTimer clock;
            clock.start();
            DocumentLifecycle::openFile(view->model(), QUrl::fromLocalFile(path), false);
            openMs = double(clock.nsecsElapsed()) / 1e6;
        };
        const double longest = longestStepUntil(open, [&] { return textIsIn(*view); }, 2000);
        state.SetIterationTime(longest / 1e3);
        view.reset();
    }
    state.counters["open_call_ms"] = openMs;
    state.counters["peak_MiB"] = peakRssMiB();
}
BENCHMARK(BM_LongestStepWhileA200MBOpenedFileFills)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A window showing the file at path, opened as the Open command would.
std::unique_ptr<ContentView> windowShowing(const QString& path)
{
    removeStoredSession();
    std::unique_ptr<ContentView> view = newWindow();
    view->show();
    settle(200);
    DocumentLifecycle::openFile(view->model(), QUrl::fromLocalFile(path), false);
    waitUntil([&] { return textIsIn(*view); }, 300'000);
    settleUntilQuiet();
    return view;
}

// The line on screen whose text runs widest: Qt's own layout keeps the
// widest line laid out as a record, and searched every line of the document
// again whenever that line got narrower.
QTextBlock widestLineOnScreen(FoldingTextView* view)
{
    QTextBlock widest;
    qreal width = -1;
    const QTextBlock last = view->cursorForPosition(QPoint(0, view->viewport()->height() - 1)).block();
    for (QTextBlock b = view->cursorForPosition(QPoint(0, 0)).block(); b.isValid() && b.blockNumber() <= last.blockNumber();
         b = b.next()) {
        for (int i = 0; i < b.layout()->lineCount(); ++i) {
            if (b.layout()->lineAt(i).naturalTextWidth() > width) {
                width = b.layout()->lineAt(i).naturalTextWidth();
                widest = b;
            }
        }
    }
    return widest;
}

// One key: the main thread's CPU for the key and the paint after it; with
// the debounced jobs it starts (the text written back to the tab, colouring,
// the fold scan's start) in a counter, median and longest.
void typeKeys(benchmark::State& state, FoldingTextView* view, const std::function<int()>& caret, Qt::Key key, const QString& text)
{
    QList<double> withJobs;
    for (auto _ : state) {
        view->setSelectedRange({caret(), 0});
        settle(100);
        const double before = threadCpuMs();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(view, &release);
        view->viewport()->repaint();
        const double keyMs = threadCpuMs() - before;
        state.SetIterationTime(keyMs / 1e3);
        settle(900);
        withJobs.append(threadCpuMs() - before);
        if (qEnvironmentVariableIsSet("QP_BENCH_SPLIT"))
            std::fprintf(stderr, "key %.1f ms, with its jobs %.1f ms\n", keyMs, withJobs.last());
    }
    std::sort(withJobs.begin(), withJobs.end());
    state.counters["with_jobs_ms_median"] = withJobs.value(withJobs.size() / 2);
    state.counters["with_jobs_ms_max"] = withJobs.value(withJobs.size() - 1);
    state.counters["peak_MiB"] = peakRssMiB();
}

void BM_KeystrokeAtTheStartOfA200MBFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("big.tex"), 200'000'000);
    std::unique_ptr<ContentView> view = windowShowing(path);
    typeKeys(state, view->editor()->textView(), [] { return 0; }, Qt::Key_A, QStringLiteral("a"));
}
BENCHMARK(BM_KeystrokeAtTheStartOfA200MBFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Backspace at the end of the widest line on screen, at the start of the
// file and again after a jump to its middle.
void BM_BackspaceShorteningTheWidestLineOfA200MBFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("big.tex"), 200'000'000);
    std::unique_ptr<ContentView> view = windowShowing(path);
    FoldingTextView* text = view->editor()->textView();
    if (state.range(0) == 1) {
        const int middle = text->document()->blockCount() / 2;
        LaTeXEditor::selectLine(text, middle);
        settle(500);
    }
    const auto endOfWidest = [text] {
        const QTextBlock b = widestLineOnScreen(text);
        return b.position() + b.length() - 1;
    };
    typeKeys(state, text, endOfWidest, Qt::Key_Backspace, QString());
}
BENCHMARK(BM_BackspaceShorteningTheWidestLineOfA200MBFile)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// Ctrl+S after one key at the start of a 200 MB file (the overwrite
// question off): the longest stretch the main thread went without turning
// its event loop, from the command until the file and the tab hold the new
// text and 1 s more; the command's own call; the peak memory of the process
// during that time, and what it held just before.
void BM_CtrlSAfterOneKeyInA200MBFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("big.tex"), 200'000'000);
    std::unique_ptr<ContentView> view = windowShowing(path);
    platform::Settings::instance().setValue(QStringLiteral("editor.confirmOverwrite"), false);
    FoldingTextView* text = view->editor()->textView();
    MainWindowModel& model = view->model();
    double callMs = 0;
    double peak = 0;
    double before = 0;
    for (auto _ : state) {
        text->setSelectedRange({0, 0});
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(text, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(text, &release);
        settleUntilQuiet();
        const QDateTime writtenBefore = QFileInfo(path).lastModified();
        const std::optional<QString> savedBefore = model.documentAt(0).lastSavedContent;
        before = residentMiB();
        resetPeakMemory();
        const auto save = [&] {
            QElapsedTimer clock;
            clock.start();
            platform::postNotification(AppNotification::saveDocumentRequested);
            callMs = double(clock.nsecsElapsed()) / 1e6;
        };
        const auto saved = [&] {
            // Both looked at without reading the text: the file was replaced,
            // and the tab's saved text is another string than before.
            const std::optional<QString>& s = model.documentAt(0).lastSavedContent;
            return QFileInfo(path).lastModified() != writtenBefore && s && savedBefore && s->constData() != savedBefore->constData();
        };
        const double longest = longestStepUntil(save, saved, 1000);
        state.SetIterationTime(longest / 1e3);
        peak = std::max(peak, peakMiB());
    }
    state.counters["call_ms"] = callMs;
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_during_MiB"] = peak;
    platform::Settings::instance().setValue(QStringLiteral("editor.confirmOverwrite"), true);
}
BENCHMARK(BM_CtrlSAfterOneKeyInA200MBFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Show Changes on a 120 MB tab: the disk holding the tab's text (0) or the
// same with one line inserted in the middle (1). The call's own time (the
// file is read on the file thread), the time from the call until
// the view gives its answer ("No differences", or the changed lines), and
// the longest stretch the main thread went without turning its event loop
// from the call's return until the answer and 0.5 s more: what the
// comparison itself holds.
void BM_ShowChangesOnA120MBTab(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("big.tex"), 120'000'000);
    std::unique_ptr<ContentView> view = windowShowing(path);
    MainWindowModel& model = view->model();
    if (state.range(0) == 1) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QByteArray bytes = file.readAll();
        file.close();
        bytes.insert(bytes.indexOf('\n', bytes.size() / 2) + 1, "A line written by another program.\n");
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        file.close();
        settleUntilQuiet();
    }
    double callMs = 0;
    double answerMs = 0;
    for (auto _ : state) {
        model.setDiffTarget(std::nullopt);
        settle(500);
        QElapsedTimer clock;
        clock.start();
        DiskChanges::showDiskDiff(model, 0);
        callMs = double(clock.nsecsElapsed()) / 1e6;
        const auto answered = [&] {
            const DiffView* diff = view->diffView();
            if (!diff)
                return false;
            const auto* empty = diff->findChild<QLabel*>(QStringLiteral("diffEmpty"));
            const auto* lines = diff->findChild<QListView*>(QStringLiteral("diffLines"));
            const bool done = (empty && !empty->isHidden() && empty->text() == QLatin1String("No differences"))
                || (lines && !lines->isHidden());
            if (done && answerMs == 0)
                answerMs = double(clock.nsecsElapsed()) / 1e6;
            return done;
        };
        answerMs = 0;
        const double longest = longestStepUntil([] {}, answered, 500);
        state.SetIterationTime(longest / 1e3);
        state.counters["added"] = view->diffView() ? view->diffView()->addedCount() : -1;
    }
    state.counters["call_ms"] = callMs;
    state.counters["answer_ms"] = answerMs;
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_ShowChangesOnA120MBTab)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Hiding or showing the sidebar beside a 36 MB tab: the main thread's CPU
// for the change and everything it sets off within 0.6 s.
void BM_SidebarToggleBesideA36MBTab(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("big.tex"), 36'000'000);
    std::unique_ptr<ContentView> view = windowShowing(path);
    platform::Settings& settings = platform::Settings::instance();
    bool visible = true;
    double longest = 0;
    for (auto _ : state) {
        const double before = threadCpuMs();
        settings.setValue(QStringLiteral("layout.sidebarVisible"), visible = !visible);
        settle(600);
        const double ms = threadCpuMs() - before;
        longest = std::max(longest, ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["longest_ms"] = longest;
    state.counters["peak_MiB"] = peakRssMiB();
    settings.setValue(QStringLiteral("layout.sidebarVisible"), true);
}
BENCHMARK(BM_SidebarToggleBesideA36MBTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// --- The mouse over a very large file -----------------------------------------

// A BibTeX file of the given number of lines (22 bytes a line on average).
QString writeBibFile(const QTemporaryDir& dir, int lines)
{
    const QString path = dir.filePath(QStringLiteral("big.bib"));
    QByteArray text;
    text.reserve(qsizetype(lines) * 26);
    for (int entry = 0, line = 0; line < lines; ++entry) {
        text += "@article{key" + QByteArray::number(entry) + ",\n";
        text += "  title = {On the theory of number " + QByteArray::number(entry) + " and more},\n";
        text += "  year = {" + QByteArray::number(1900 + entry % 120) + "},\n";
        text += "}\n";
        line += 4;
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

// How long the main thread is held by one gesture: its events sent to the
// viewport, then every event they posted (the repaint) handled.
class Gestures {
public:
    explicit Gestures(QPlainTextEdit* view)
        : view_(view)
    {
    }

    double timed(const std::function<void()>& gesture)
    {
        QElapsedTimer clock;
        clock.start();
        gesture();
        QCoreApplication::processEvents();
        return double(clock.nsecsElapsed()) / 1e6;
    }
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, view_->viewport()->mapToGlobal(pos), button, buttons, {});
        QCoreApplication::sendEvent(view_->viewport(), &event);
    }
    // A point on the text, the i-th of n along a diagonal of the viewport.
    QPoint along(int i, int n) const
    {
        const QSize size = view_->viewport()->size();
        return QPoint(40 + (size.width() / 2 - 40) * i / n, 20 + (size.height() - 40) * i / n);
    }

private:
    QPlainTextEdit* view_;
};

struct GestureFigures {
    QList<double> hovers;
    QList<double> clicks;
    QList<double> dragSteps;
    double doubleClick = 0;
};

GestureFigures measureGestures(QPlainTextEdit* view)
{
    Gestures g(view);
    GestureFigures figures;
    view->setFocus();
    settle(200);
    constexpr int kHovers = 60;
    for (int i = 0; i < kHovers; ++i)
        figures.hovers.append(g.timed([&] { g.send(QEvent::MouseMove, g.along(i, kHovers), Qt::NoButton, Qt::NoButton); }));
    for (int i = 0; i < 3; ++i) {
        settle(QApplication::doubleClickInterval() + 100);
        const QPoint p = g.along(5 + 10 * i, 40);
        figures.clicks.append(g.timed([&] {
            g.send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
            g.send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        }));
    }
    settle(QApplication::doubleClickInterval() + 100);
    constexpr int kDragSteps = 20;
    figures.dragSteps.append(
        g.timed([&] { g.send(QEvent::MouseButtonPress, g.along(0, kDragSteps), Qt::LeftButton, Qt::LeftButton); }));
    for (int i = 1; i <= kDragSteps; ++i)
        figures.dragSteps.append(
            g.timed([&] { g.send(QEvent::MouseMove, g.along(i, kDragSteps), Qt::NoButton, Qt::LeftButton); }));
    figures.dragSteps.append(
        g.timed([&] { g.send(QEvent::MouseButtonRelease, g.along(kDragSteps, kDragSteps), Qt::LeftButton, Qt::NoButton); }));
    settle(QApplication::doubleClickInterval() + 100);
    const QPoint word = g.along(10, 40);
    figures.doubleClick = g.timed([&] {
        g.send(QEvent::MouseButtonPress, word, Qt::LeftButton, Qt::LeftButton);
        g.send(QEvent::MouseButtonRelease, word, Qt::LeftButton, Qt::NoButton);
        g.send(QEvent::MouseButtonPress, word, Qt::LeftButton, Qt::LeftButton);
        g.send(QEvent::MouseButtonDblClick, word, Qt::LeftButton, Qt::LeftButton);
        g.send(QEvent::MouseButtonRelease, word, Qt::LeftButton, Qt::NoButton);
    });
    return figures;
}

double maxOf(const QList<double>& values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

double medianOf(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.value(values.size() / 2);
}

// range(0): 0 the 200 MB .tex, 1 the 1,000,000-line .bib; range(1): 0 the
// app's window, 1 a bare QPlainTextEdit of the same size with the same text.
// The iteration time is the longest hover move; the counters give each
// gesture (milliseconds the main thread is held).
void BM_MouseOverAVeryLargeFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = state.range(0) == 0 ? writeFile(dir, QStringLiteral("big.tex"), 200'000'000)
                                             : writeBibFile(dir, 1'000'000);
    GestureFigures figures;
    for (auto _ : state) {
        if (state.range(1) == 0) {
            std::unique_ptr<ContentView> view = windowShowing(path);
            figures = measureGestures(view->editor()->textView());
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            auto bare = std::make_unique<QPlainTextEdit>();
            bare->resize(1400, 900);
            bare->show();
            bare->setPlainText(QString::fromUtf8(file.readAll()));
            settle(500);
            figures = measureGestures(bare.get());
        }
        state.SetIterationTime(maxOf(figures.hovers) / 1e3);
    }
    state.counters["hover_ms_median"] = medianOf(figures.hovers);
    state.counters["hover_ms_max"] = maxOf(figures.hovers);
    state.counters["click_ms_max"] = maxOf(figures.clicks);
    state.counters["drag_step_ms_max"] = maxOf(figures.dragSteps);
    state.counters["double_click_ms"] = figures.doubleClick;
}
BENCHMARK(BM_MouseOverAVeryLargeFile)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"bib", "bare"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv, true);
}
