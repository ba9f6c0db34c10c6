#include "build/LaTeXLogParser.h"
#include "build/LogWatcher.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A log of the given size built from the shapes a long TeX run writes:
// nested file groups, package information, box reports, warnings with
// continuation lines, errors with their help text, and paths long enough to
// be wrapped at 79 bytes.
QByteArray generatedLog(qsizetype size)
{
    const QByteArray chapter =
        "(./chapters/section-with-a-long-name-inside-a-deeply-nested-folder/and-then-so\n"
        "me-more/part.tex\n"
        "Package hyperref Info: Link coloring OFF on input line 12.\n"
        "LaTeX Font Info:    External font `cmex10' loaded for size\n"
        "(Font)              <7> on input line 14.\n"
        "\n"
        "Overfull \\hbox (12.34pt too wide) in paragraph at lines 20--22\n"
        "[]\\OT1/cmr/m/n/10 Some text that does not fit (and has parentheses) in the line\n"
        " []\n"
        "\n"
        "LaTeX Warning: Reference `sec:missing' on page 3 undefined on input line 31.\n"
        "\n"
        "LaTeX Font Warning: Font shape `OT1/cmr/bx/sc' undefined\n"
        "(Font)              using `OT1/cmr/bx/n' instead on input line 40.\n"
        "\n"
        "! Undefined control sequence.\n"
        "l.44 \\undefinedmacro\n"
        "                    here\n"
        "The control sequence at the end of the top line\n"
        "of your error message was never \\def'ed. If you have\n"
        "misspelled it (e.g., `\\hobx'), type `I' and the correct\n"
        "spelling (e.g., `I\\hbox'). Otherwise just continue,\n"
        "and I'll forget about whatever was undefined.\n"
        "\n"
        "(/usr/share/texlive/texmf-dist/tex/latex/base/omsenc.dfn\n"
        "File: omsenc.dfn 2022/06/01 v2.5l Standard LaTeX file\n"
        ") [3] [4]\n"
        "Package caption Warning: Unused \\captionsetup[sub] on input line 52.\n"
        "See the caption package documentation for explanation.\n"
        "\n"
        ")\n";
    QByteArray log = "This is pdfTeX, Version 3.141592653-2.6-1.40.24\n(./main.tex\n";
    log.reserve(size + chapter.size());
    while (log.size() < size)
        log += chapter;
    log += ")\n";
    return log;
}

// One line wrapped into pieces of 79 bytes from start to end: the join of
// wrapped pieces must stay linear.
QByteArray oneWrappedLine(qsizetype size)
{
    QByteArray log;
    log.reserve(size + 80);
    while (log.size() < size)
        log += QByteArray(79, 'x') + '\n';
    log += "end\n";
    return log;
}

void BM_ParseText(benchmark::State& state)
{
    const QString text = QString::fromUtf8(generatedLog(state.range(0) << 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(LaTeXLogParser::parse(text));
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}

void BM_ParseBytes(benchmark::State& state)
{
    const QByteArray bytes = generatedLog(state.range(0) << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(LaTeXLogParser::parseBytes(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_ParseOneWrappedLine(benchmark::State& state)
{
    const QString text = QString::fromUtf8(oneWrappedLine(state.range(0) << 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(LaTeXLogParser::parse(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_DecodeForDisplay(benchmark::State& state)
{
    const QByteArray bytes = generatedLog(state.range(0) << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(LaTeXLogParser::decodeLog(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The whole load of a usual log: read, decode for display and parse. The
// per-load fixed cost shows at 50 kB, where the parse itself is small.
void BM_LoadLog(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("main.log"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        state.SkipWithError("cannot write the log");
    file.write(generatedLog(state.range(0) << 10));
    file.close();
    for (auto _ : state)
        benchmark::DoNotOptimize(LogWatcher::load(path));
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

} // namespace

// Sizes in MB: the same rate at 5, 10 and 20 MB shows linear work.
BENCHMARK(BM_ParseText)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBytes)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOneWrappedLine)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeForDisplay)->Arg(20)->Unit(benchmark::kMillisecond);
// Sizes in kB.
BENCHMARK(BM_LoadLog)->Arg(50)->Arg(5 << 10)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
