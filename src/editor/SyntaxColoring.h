#pragma once

#include "theme/Theme.h"

#include <QList>
#include <QStringView>

// Colouring of LaTeX and BibTeX source as pure functions over a piece of
// text. The piece's ends act as the text's ends: a look-behind never sees
// before it and a formula cannot close after it. Offsets count UTF-16 units.
namespace SyntaxColoring {

enum class Language { latex, bibtex };

struct ColorRun {
    int start = 0;
    int length = 0;
    ThemeColorID color = ThemeColorID::baseText;
    friend bool operator==(const ColorRun&, const ColorRun&) = default;
};

// The maximal runs of one colour that cover the whole piece, in order. Each
// pass paints over the ones before it: braces, math, commands, environment
// names, comments (LaTeX); braces, field names, entry types, citation keys
// (BibTeX).
QList<ColorRun> colorRuns(QStringView text, Language language);

// Typing re-colours at most this many characters of paragraph; a longer
// paragraph re-colours only the edited lines.
inline constexpr int kMaxHighlightLength = 4000;
// Lines longer than this (minified output, data dumps) stay in the base
// colour: laying out a line costs time for every colour change in it.
inline constexpr int kMaxColoredLineLength = 20000;

} // namespace SyntaxColoring
