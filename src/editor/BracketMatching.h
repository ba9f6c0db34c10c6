#pragma once

#include "documents/TeXParse.h"

#include <QColor>
#include <QList>
#include <QStringView>
#include <QTextEdit>

#include <optional>
#include <utility>

class QTextDocument;

// Finds the partner of the bracket next to the caret, or of the \begin{…} or
// \end{…} token at the caret, so the editor can mark both. Pure functions over
// the text; every position is a UTF-16 offset.
namespace BracketMatcher {

enum class EnvKind { begin, end };

using Range = TeXParse::TextRange;

// Whether the position lies after an unescaped "%" on its line.
bool isInComment(int position, QStringView text);

// Whether the character at the position has an odd run of backslashes
// directly before it.
bool isEscaped(int position, QStringView text);

// (opening bracket, closing bracket) for the bracket just before the caret,
// else the one at the caret. "{}", "()" and "[]" are matched each on their
// own; escaped brackets and brackets in comments never count.
std::optional<std::pair<int, int>> matchBracket(int caret, QStringView text);

// The name range of the environment token at the caret and the name range of
// its partner. A token counts as "at the caret" from just before its
// backslash to just after its closing brace.
std::optional<std::pair<Range, Range>> matchEnvironment(int caret, QStringView text);

// The two ranges to mark for a caret: a bracket pair (one character each),
// else an environment pair; none when neither matches.
std::optional<std::pair<Range, Range>> matchAt(int caret, QStringView text);

// The marks for a match at the caret, as extra selections of a text view (so
// marking never touches the document or its undo history). The document must
// hold the text that was searched.
QList<QTextEdit::ExtraSelection> bracketMatchSelections(QTextDocument* document, QStringView text, int caret,
                                                        const QColor& background);

} // namespace BracketMatcher
