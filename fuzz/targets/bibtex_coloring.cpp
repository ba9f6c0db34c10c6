#include "FuzzTarget.h"

#include "editor/SyntaxColoring.h"

// The editor's colouring pass over a whole text: every run lies inside it.
FUZZ_TARGET(bibtex_coloring)
{
    const QString text = fuzz::text(input);
    const QList<SyntaxColoring::ColorRun> runs = SyntaxColoring::colorRuns(text, SyntaxColoring::Language::bibtex);
    for (const SyntaxColoring::ColorRun& run : runs) {
        FUZZ_CHECK(run.start >= 0 && run.length >= 0);
        FUZZ_CHECK(qsizetype(run.start) + run.length <= text.size());
    }
}
