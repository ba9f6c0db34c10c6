#include "FuzzTarget.h"

#include "editor/FoldEngine.h"

#include <QHash>
#include <QSet>

// The editor's fold ranges: each lies inside the text, its body after its
// header, each id once (but see below); folding every range hides only
// positions of the text.
FUZZ_TARGET(fold_engine)
{
    const QString text = fuzz::text(input);
    const QList<FoldRange> ranges = computeFoldRanges(text);
    QSet<QString> ids;
    QHash<QString, FoldTextRange> bodies;
    for (const FoldRange& range : ranges) {
        FUZZ_CHECK(range.headerLine >= 1);
        FUZZ_CHECK(range.headerCharRange.location >= 0 && range.headerCharRange.length >= 0);
        FUZZ_CHECK(range.headerCharRange.end() <= text.size());
        FUZZ_CHECK(range.bodyCharRange.location >= range.headerCharRange.location && range.bodyCharRange.length >= 0);
        FUZZ_CHECK(range.bodyCharRange.end() <= text.size());
        // An id names the header line and the environment, so environments
        // of one name that open on one line share it and fold together:
        // the one that closes first (listed first) lies inside the other.
        if (const auto it = bodies.constFind(range.id); it != bodies.cend()) {
            FUZZ_CHECK(range.id.startsWith(QLatin1String("env|")), range.id);
            FUZZ_CHECK(it->location == range.bodyCharRange.location && it->end() <= range.bodyCharRange.end(), range.id);
        }
        bodies.insert(range.id, range.bodyCharRange);
        ids.insert(range.id);
    }

    // Everything folded at once, as a restored session does; then one toggle.
    FoldController folds;
    folds.setRanges(ranges);
    folds.restoreFolded(ids);
    if (!ranges.isEmpty())
        folds.toggle(ranges.first().id);
    for (const FoldTextRange& hidden : folds.hiddenRanges())
        FUZZ_CHECK(hidden.location >= 0 && hidden.length >= 0 && hidden.end() <= text.size());
    for (const int position : fuzz::positions(input, text.size())) {
        folds.isHidden(position);
        folds.unfoldContaining(position);
    }
}
