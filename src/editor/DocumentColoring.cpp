#include "editor/DocumentColoring.h"

#include "editor/EditorFont.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <array>

namespace {

bool isBlankBlock(const QTextBlock& block)
{
    // A very long line is never a blank separator; reading it would copy it.
    if (block.length() > SyntaxColoring::kMaxColoredLineLength)
        return false;
    const QString text = block.text();
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

} // namespace

namespace DocumentColoring {

namespace {

using Formats = std::array<QTextCharFormat, 11>;

Formats formatsFor(bool dark)
{
    Formats formats;
    for (ThemeColorID id : allThemeColorIDs())
        formats[static_cast<size_t>(id)].setForeground(themeColor(id, dark));
    return formats;
}

} // namespace

void colorBlocks(QTextDocument* document, SyntaxColoring::Language language, const QTextBlock& first,
                 const QTextBlock& last, bool dark)
{
    if (!first.isValid() || !last.isValid())
        return;
    // A very long line is left out (as if empty): it stays uncoloured, and
    // the scan does not walk its characters.
    auto isColored = [](const QTextBlock& b) { return b.length() <= SyntaxColoring::kMaxColoredLineLength; };
    QString piece;
    bool anyColored = false;
    for (QTextBlock b = first;; b = b.next()) {
        if (isColored(b)) {
            piece += b.text();
            anyColored = true;
        }
        if (b == last || !b.next().isValid())
            break;
        piece += QLatin1Char('\n');
    }
    const QList<SyntaxColoring::ColorRun> runs =
        anyColored ? SyntaxColoring::colorRuns(piece, language) : QList<SyntaxColoring::ColorRun>{};
    const Formats formats = formatsFor(dark);

    int dirtyFrom = -1;
    int dirtyTo = -1;
    qsizetype run = 0;
    int offset = 0; // of the block in the piece
    for (QTextBlock b = first;; b = b.next()) {
        const int length = isColored(b) ? b.length() - 1 : 0;
        QList<QTextLayout::FormatRange> ranges;
        while (run < runs.size() && runs[run].start + runs[run].length <= offset)
            ++run;
        for (qsizetype r = run; r < runs.size() && runs[r].start < offset + length; ++r) {
            const SyntaxColoring::ColorRun& c = runs[r];
            if (c.color == ThemeColorID::baseText)
                continue;
            const int start = std::max(c.start, offset);
            const int end = std::min(c.start + c.length, offset + length);
            if (end > start)
                ranges.append({start - offset, end - start, formats[static_cast<size_t>(c.color)]});
        }
        QTextLayout* layout = b.layout();
        if (layout->formats() != ranges) {
            layout->setFormats(ranges);
            if (dirtyFrom < 0)
                dirtyFrom = b.position();
            dirtyTo = b.position() + b.length();
        }
        offset += length + 1;
        if (b == last || !b.next().isValid())
            break;
    }
    if (dirtyFrom >= 0)
        document->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
}

void highlight(QTextDocument* document, SyntaxColoring::Language language, int location, int length, bool dark)
{
    const int n = document->characterCount() - 1;
    if (n <= 0)
        return;
    const int start = std::clamp(location, 0, n);
    const int end = std::clamp(location + std::max(length, 0), start, n);
    const QTextBlock startBlock = document->findBlock(start);
    const QTextBlock endBlock = document->findBlock(end);
    QTextBlock first = startBlock;
    QTextBlock last = endBlock;
    int total = 0;
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        total += b.length();
        if (b == last)
            break;
    }
    // Widen to the blank lines around, within the length limit.
    for (QTextBlock b = first.previous(); b.isValid() && !isBlankBlock(b) && total <= SyntaxColoring::kMaxHighlightLength;
         b = b.previous()) {
        total += b.length();
        first = b;
    }
    for (QTextBlock b = last.next(); b.isValid() && !isBlankBlock(b) && total <= SyntaxColoring::kMaxHighlightLength;
         b = b.next()) {
        total += b.length();
        last = b;
    }
    if (total > SyntaxColoring::kMaxHighlightLength) {
        first = startBlock;
        last = endBlock;
    }
    colorBlocks(document, language, first, last, dark);
}

void shiftFormats(QTextDocument* document, int position, int removed, int added)
{
    const QTextBlock block = document->findBlock(position);
    if (!block.isValid() || document->findBlock(position + added) != block)
        return;
    QTextLayout* layout = block.layout();
    QList<QTextLayout::FormatRange> ranges = layout->formats();
    if (ranges.isEmpty())
        return;
    const int at = position - block.position();
    const int delta = added - removed;
    auto mapStart = [&](int p) { return p <= at ? p : (p >= at + removed ? p + delta : at + added); };
    auto mapEnd = [&](int p) { return p < at ? p : (p >= at + removed ? p + delta : at); };
    QList<QTextLayout::FormatRange> moved;
    for (QTextLayout::FormatRange r : ranges) {
        const int s = mapStart(r.start);
        const int e = mapEnd(r.start + r.length);
        if (e > s) {
            r.start = s;
            r.length = e - s;
            moved.append(r);
        }
    }
    layout->setFormats(moved);
}

QList<QTextLayout::FormatRange> formatsOf(const QTextBlock& block)
{
    return block.layout() ? block.layout()->formats() : QList<QTextLayout::FormatRange>{};
}

} // namespace DocumentColoring

FullColoring::FullColoring(QPlainTextEdit* view)
    : QObject(view)
    , view_(view)
{
}

void FullColoring::start()
{
    QTextDocument* doc = view_->document();
    ++generation_;
    const SyntaxColoring::Language lang = language ? language() : SyntaxColoring::Language::latex;
    const bool dark = isDark && isDark();
    // The visible part first, so that what the user sees is right at once.
    const QTextBlock top = view_->cursorForPosition(QPoint(0, 0)).block();
    const QTextBlock bottom = view_->cursorForPosition(QPoint(0, view_->viewport()->height())).block();
    if (top.isValid() && bottom.isValid()) {
        QTextBlock first = top;
        for (int i = 0; i < 50 && first.previous().isValid() && !isBlankBlock(first.previous()); ++i)
            first = first.previous();
        QTextBlock last = bottom;
        for (int i = 0; i < 50 && last.next().isValid() && !isBlankBlock(last.next()); ++i)
            last = last.next();
        DocumentColoring::colorBlocks(doc, lang, first, last, dark);
    }
    nextBlock_ = 0;
    const int generation = generation_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == generation_)
            step();
    });
}

void FullColoring::finish()
{
    while (isRunning())
        step();
}

void FullColoring::step()
{
    if (nextBlock_ < 0)
        return;
    QTextDocument* doc = view_->document();
    const QTextBlock first = doc->findBlockByNumber(nextBlock_);
    if (!first.isValid()) {
        nextBlock_ = -1;
        emit finished();
        return;
    }
    // A slice ends at a blank line, so that formulas across lines inside one
    // paragraph are seen whole.
    QTextBlock last = first;
    int count = 1;
    while (last.next().isValid() && (count < kBlocksPerSlice || (!isBlankBlock(last) && count < 4 * kBlocksPerSlice))) {
        last = last.next();
        ++count;
    }
    DocumentColoring::colorBlocks(doc, language ? language() : SyntaxColoring::Language::latex, first, last,
                                  isDark && isDark());
    nextBlock_ = last.next().isValid() ? last.blockNumber() + 1 : -1;
    if (nextBlock_ < 0) {
        emit finished();
        return;
    }
    const int generation = generation_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == generation_)
            step();
    });
}
