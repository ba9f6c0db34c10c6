#include "documents/LineDiff.h"

#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

// LaTeX-like lines: mostly prose from a small vocabulary, with the blank
// lines and environment ends that any two documents share.
QStringList document(quint32 seed, int count)
{
    static const QStringList words = {
        QStringLiteral("the"),     QStringLiteral("theorem"), QStringLiteral("proof"),  QStringLiteral("we"),
        QStringLiteral("show"),    QStringLiteral("that"),    QStringLiteral("$x^2$"),  QStringLiteral("\\cite{knuth}"),
        QStringLiteral("equation"), QStringLiteral("follows"), QStringLiteral("from"),  QStringLiteral("lemma"),
        QStringLiteral("\\ref{eq:1}"), QStringLiteral("and"),  QStringLiteral("hence"), QStringLiteral("bound"),
    };
    QRandomGenerator random(seed);
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        switch (random.bounded(10)) {
        case 0:
            lines.append(QString());
            break;
        case 1:
            lines.append(QStringLiteral("\\end{itemize}"));
            break;
        default: {
            QStringList sentence;
            for (int w = 3 + random.bounded(10); w > 0; --w)
                sentence.append(words[random.bounded(words.size())]);
            lines.append(sentence.join(QLatin1Char(' ')));
        }
        }
    }
    return lines;
}

void BM_UnrelatedTexts(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const QString oldText = document(1, count).join(QLatin1Char('\n'));
    const QString newText = document(2, count).join(QLatin1Char('\n'));
    for (auto _ : state) {
        LineDiff::Result result = LineDiff::hunks(oldText, newText, 3);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_UnrelatedTexts)->Arg(20000)->Unit(benchmark::kMillisecond);

// What the disk-change view sees: a document edited in a few places.
void BM_SmallEdits(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const QStringList original = document(3, count);
    QStringList edited = original;
    QRandomGenerator random(4);
    for (int i = 0; i < 12; ++i) {
        const int at = random.bounded(edited.size());
        switch (i % 3) {
        case 0:
            edited[at] += QStringLiteral(" (revised)");
            break;
        case 1:
            edited.insert(at, QStringLiteral("A new sentence."));
            break;
        default:
            edited.removeAt(at);
        }
    }
    const QString oldText = original.join(QLatin1Char('\n'));
    const QString newText = edited.join(QLatin1Char('\n'));
    for (auto _ : state) {
        LineDiff::Result result = LineDiff::hunks(oldText, newText, 3);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SmallEdits)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A large file against itself read again (equal texts that share no
// memory), and against the same with one line inserted in the middle: what
// Show Changes computes for a 120 MB tab.
void BM_LargeText(benchmark::State& state)
{
    const QStringList lines = document(5, 3'000'000);
    const QString oldText = lines.join(QLatin1Char('\n'));
    QStringList edited = lines;
    if (state.range(0) == 1)
        edited.insert(edited.size() / 2, QStringLiteral("A line written by another program."));
    const QString newText = edited.join(QLatin1Char('\n'));
    for (auto _ : state) {
        LineDiff::Result result = LineDiff::hunks(oldText, newText, 3);
        benchmark::DoNotOptimize(result);
        state.counters["added"] = result.added;
    }
    state.counters["MB"] = double(oldText.size()) / 1e6;
}
BENCHMARK(BM_LargeText)->ArgName("changed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
