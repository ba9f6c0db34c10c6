// The editor with large LaTeX files: opening and colouring, one keystroke,
// a burst of typing, and a file that is one 2 MB line. Times of work on the
// main thread are its CPU time (the fold scan runs on a worker).
#include "editor/EditorController.h"
#include "editor/FoldingTextView.h"
#include "editor/LaTeXEditor.h"

#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A realistic paper: sections, environments, display and inline math,
// labels, citations, comments and paragraphs wrapped at about 76 columns.
QString latexDocument(int lines)
{
    static const QStringList words = {
        QStringLiteral("the"),      QStringLiteral("theorem"),  QStringLiteral("proof"),     QStringLiteral("we"),
        QStringLiteral("show"),     QStringLiteral("that"),     QStringLiteral("$x^2+y^2$"), QStringLiteral("\\cite{knuth84}"),
        QStringLiteral("equation"), QStringLiteral("follows"),  QStringLiteral("from"),      QStringLiteral("lemma"),
        QStringLiteral("\\ref{eq:main}"), QStringLiteral("and"), QStringLiteral("hence"),    QStringLiteral("bound"),
        QStringLiteral("\\emph{strictly}"), QStringLiteral("$\\alpha_i$"), QStringLiteral("space"), QStringLiteral("for"),
    };
    QRandomGenerator random(42);
    QString text;
    text.reserve(lines * 50);
    int line = 0;
    auto add = [&](const QString& s) {
        text += s;
        text += QLatin1Char('\n');
        ++line;
    };
    add(QStringLiteral("\\documentclass{article}"));
    add(QStringLiteral("\\begin{document}"));
    int section = 0;
    while (line < lines - 2) {
        const int kind = random.bounded(20);
        if (kind == 0) {
            add(QStringLiteral("\\section{Section %1}\\label{sec:%1}").arg(++section));
        } else if (kind == 1) {
            add(QStringLiteral("\\subsection{Part %1}").arg(line));
        } else if (kind == 2) {
            add(QStringLiteral("\\begin{equation}\\label{eq:%1}").arg(line));
            add(QStringLiteral("  \\int_0^1 f(x)\\,dx = \\sum_{k=1}^{n} \\frac{1}{k^2} + \\mathcal{O}(n^{-1})"));
            add(QStringLiteral("\\end{equation}"));
        } else if (kind == 3) {
            add(QStringLiteral("\\begin{itemize}"));
            for (int i = 0; i < 3; ++i)
                add(QStringLiteral("  \\item An item with $a_%1$ and a citation \\cite{ref%1}.").arg(i));
            add(QStringLiteral("\\end{itemize}"));
        } else if (kind == 4) {
            add(QStringLiteral("% A comment about the next paragraph, with 50% of the words."));
        } else if (kind == 5) {
            add(QString());
        } else {
            QString sentence;
            while (sentence.size() < 56)
                sentence += words[random.bounded(words.size())] + QLatin1Char(' ');
            add(sentence.trimmed());
        }
    }
    add(QStringLiteral("\\end{document}"));
    return text;
}

struct Fixture {
    EditorController controller;
    QWidget window;
    LaTeXEditor* editor;

    Fixture()
    {
        editor = new LaTeXEditor(&controller, &window);
        editor->writeBack = [](const QUuid&, const QString&) {};
        window.resize(1200, 800);
        editor->resize(1200, 800);
        window.show();
    }

    // Shows the text and waits until it is coloured and idle.
    void open(const QString& text)
    {
        editor->showDocument(QUuid::createUuid(), text, 0, QStringLiteral("tex"));
        while (editor->textView()->isColoringAll())
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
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
        QElapsedTimer t;
        t.start();
        f.open(text);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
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
    // What the idle editor costs in the same time (should be nothing).
    double idle = threadCpuMs();
    f.settle(650 * 4);
    idle = (threadCpuMs() - idle) / 4;
    state.counters["idle_650ms"] = idle;
    QList<double> samples;
    for (auto _ : state) {
        const double before = threadCpuMs();
        QTest::keyClick(view, Qt::Key_A);
        const double typed = threadCpuMs() - before;
        f.settle(650);
        const double ms = threadCpuMs() - before;
        if (qEnvironmentVariableIsSet("QP_BENCH_SPLIT"))
            qDebug() << "key" << typed << "total" << ms;
        samples.append(ms);
        state.SetIterationTime(ms / 1e3);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
}
BENCHMARK(keystroke)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// 200 characters typed in one go, then everything the pause after them runs.
void burst(benchmark::State& state)
{
    Fixture f;
    f.open(latexDocument(50000));
    FoldingTextView* view = f.editor->textView();
    view->setSelectedRange({static_cast<int>(view->document()->characterCount() / 2), 0});
    f.settle(300);
    const QString typed = QString(QStringLiteral("some words $x$ ")).repeated(14).left(200);
    for (auto _ : state) {
        const double before = threadCpuMs();
        for (QChar c : typed) {
            QTest::keyClicks(view, QString(c));
            QCoreApplication::processEvents();
        }
        f.settle(650);
        state.SetIterationTime((threadCpuMs() - before) / 1e3);
    }
}
BENCHMARK(burst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A file that is one 2 MB line: opening it, then one keystroke.
void longLine(benchmark::State& state)
{
    QString text;
    while (text.size() < 2'000'000)
        text += QStringLiteral("{\"key\":\"value\",\"n\":12345,\"list\":[1,2,3]},");
    for (auto _ : state) {
        Fixture f;
        QElapsedTimer t;
        t.start();
        f.open(text);
        state.counters["open_ms"] = t.elapsed();
        FoldingTextView* view = f.editor->textView();
        view->setSelectedRange({1000, 0});
        f.settle(100);
        const double before = threadCpuMs();
        QTest::keyClick(view, Qt::Key_A);
        f.settle(650);
        const double ms = threadCpuMs() - before;
        state.counters["keystroke_ms"] = ms;
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(longLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No caret blinking: its repaints are not work the typing causes.
    QApplication::setCursorFlashTime(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
