#include "FuzzTarget.h"

#include "documents/LineDiff.h"

#include <limits>

namespace {

// The lines of one side, rebuilt from a diff that shows every line.
QStringList side(const LineDiff::Result& result, LineDiff::Kind own)
{
    QStringList lines;
    for (const LineDiff::Hunk& hunk : result.hunks) {
        for (const LineDiff::Line& line : hunk.lines) {
            if (line.kind == LineDiff::Kind::context || line.kind == own)
                lines.append(line.text.normalized(QString::NormalizationForm_C));
        }
    }
    return lines;
}

QStringList normalizedLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.normalized(QString::NormalizationForm_C);
    return lines;
}

} // namespace

// The disk-change view's comparison: old and new text, cut at the first NUL.
FUZZ_TARGET(line_diff)
{
    const QList<QByteArrayView> texts = fuzz::parts(input, 2);
    const QString oldText = fuzz::text(texts.first());
    const QString newText = fuzz::text(texts.last());

    const LineDiff::Result shown = LineDiff::hunks(oldText, newText, 3);
    int added = 0;
    int removed = 0;
    int lastID = -1;
    for (qsizetype h = 0; h < shown.hunks.size(); ++h) {
        FUZZ_CHECK(shown.hunks[h].id == h);
        FUZZ_CHECK(!shown.hunks[h].lines.isEmpty());
        for (const LineDiff::Line& line : shown.hunks[h].lines) {
            FUZZ_CHECK(line.id > lastID);
            lastID = line.id;
            added += line.kind == LineDiff::Kind::added ? 1 : 0;
            removed += line.kind == LineDiff::Kind::removed ? 1 : 0;
            FUZZ_CHECK(line.oldNumber.has_value() == (line.kind != LineDiff::Kind::added));
            FUZZ_CHECK(line.newNumber.has_value() == (line.kind != LineDiff::Kind::removed));
        }
    }
    // Every change is in some hunk.
    FUZZ_CHECK(added == shown.added && removed == shown.removed);
    FUZZ_CHECK(!shown.tooManyChanges || shown.hunks.isEmpty());

    // With unbounded context one hunk holds every line: each side comes back
    // whole. Checked on the fuzzer's own inputs; the large ones of the cost
    // check only take the view's call above.
    if (input.size() > 65536)
        return;
    const LineDiff::Result whole = LineDiff::hunks(oldText, newText, std::numeric_limits<int>::max());
    FUZZ_CHECK(whole.tooManyChanges == shown.tooManyChanges);
    if (whole.tooManyChanges)
        return;
    if (whole.hunks.isEmpty()) {
        FUZZ_CHECK(normalizedLines(oldText) == normalizedLines(newText));
        return;
    }
    FUZZ_CHECK(whole.hunks.size() == 1);
    FUZZ_CHECK(side(whole, LineDiff::Kind::removed) == normalizedLines(oldText));
    FUZZ_CHECK(side(whole, LineDiff::Kind::added) == normalizedLines(newText));
}
