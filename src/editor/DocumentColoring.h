#pragma once

#include "editor/SyntaxColoring.h"

#include <QObject>
#include <QPointer>
#include <QTextBlock>

#include <functional>

class QPlainTextEdit;
class QTextDocument;

// Puts the colour runs of SyntaxColoring on the blocks of a document, as
// per-block layout formats: they are not part of the text, so they cost no
// undo step, and they are applied when we choose, not on a schedule of their
// own. The view's own text colour is the base colour, so base runs carry no
// format.
namespace DocumentColoring {

// Colours the paragraphs that the range touches (bounded by blank lines),
// or only its lines when those paragraphs are longer than
// SyntaxColoring::kMaxHighlightLength.
void highlight(QTextDocument* document, SyntaxColoring::Language language, int location, int length, bool dark);

// Colours the blocks from first to last (both included) as one piece.
void colorBlocks(QTextDocument* document, SyntaxColoring::Language language, const QTextBlock& first,
                 const QTextBlock& last, bool dark);

// Formats do not move with the text: after an edit inside one block, its
// runs are moved along until the next colouring catches up.
void shiftFormats(QTextDocument* document, int position, int removed, int added);

// The colour of each block's runs, for tests: (start in block, length, colour) per block.
QList<QTextLayout::FormatRange> formatsOf(const QTextBlock& block);

} // namespace DocumentColoring

// Colours a whole document: the part on screen at once, the rest in slices on
// later turns of the event loop so that typing never waits for it.
class FullColoring : public QObject {
    Q_OBJECT
public:
    explicit FullColoring(QPlainTextEdit* view);

    std::function<SyntaxColoring::Language()> language;
    std::function<bool()> isDark;

    void start();
    bool isRunning() const { return nextBlock_ >= 0; }
    // Runs every slice now (tests and benchmarks).
    void finish();

    static constexpr int kBlocksPerSlice = 400;

signals:
    void finished();

private:
    void step();

    QPlainTextEdit* view_;
    int nextBlock_ = -1;
    int generation_ = 0;
};
