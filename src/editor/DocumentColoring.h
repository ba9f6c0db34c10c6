#pragma once

#include "editor/SyntaxColoring.h"

#include <QList>
#include <QStringView>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextLayout>

#include <array>

class QTextDocument;

// Puts the colour runs of SyntaxColoring on the blocks of a document, as
// per-block layout formats: they are not part of the text, so they cost no
// undo step, and they are applied when we choose, not on a schedule of their
// own. The view's own text colour is the base colour, so base runs carry no
// format.
namespace DocumentColoring {

// One character format per colour slot, in the light or dark scheme. Made
// on the main thread (the colours come from the settings); copies may be
// used on any thread.
using Palette = std::array<QTextCharFormat, 11>;
Palette palette(bool dark);

// The format ranges of each of consecutive lines, coloured as one piece
// (the lines joined by line breaks). A line longer than
// SyntaxColoring::kMaxColoredLineLength is left out, as if empty, and gets
// none.
QList<QList<QTextLayout::FormatRange>> lineRanges(const QList<QStringView>& lines, SyntaxColoring::Language language,
                                                  const Palette& palette);

// Colours the paragraphs that the range touches (bounded by blank lines),
// or only its lines when those paragraphs are longer than
// SyntaxColoring::kMaxHighlightLength. With a stamp of 0 or more, each
// block coloured gets it as its user state.
void highlight(QTextDocument* document, SyntaxColoring::Language language, int location, int length, bool dark,
               int stamp = -1);

// Colours the blocks from first to last (both included) as one piece.
void colorBlocks(QTextDocument* document, SyntaxColoring::Language language, const QTextBlock& first,
                 const QTextBlock& last, bool dark, int stamp = -1);

// Formats do not move with the text: after an edit inside one block, its
// runs are moved along until the next colouring catches up.
void shiftFormats(QTextDocument* document, int position, int removed, int added);

// The colour of each block's runs, for tests: (start in block, length, colour) per block.
QList<QTextLayout::FormatRange> formatsOf(const QTextBlock& block);

// A line of white space only: where colouring may start a piece of its own.
// A very long line never counts (reading it would copy it).
bool isBlankBlock(const QTextBlock& block);

} // namespace DocumentColoring
