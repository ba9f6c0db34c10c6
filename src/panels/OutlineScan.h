#pragma once

#include "panels/PanelItems.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The small readers the outline builder relies on: brace arguments, the
// sectioning command inside a macro body, and the printed section numbers.
// Pure functions over UTF-16 text and offsets.

namespace OutlineParser {

// A user macro that stands for a sectioning command; template is the brace
// argument the command gets inside the macro's body (typically "#1").
struct Alias {
    OutlineKind kind = OutlineKind::section;
    std::optional<QString> templ;

    friend bool operator==(const Alias&, const Alias&) = default;
};

// Macro name (no backslash) to the command it stands for.
using AliasMap = QHash<QString, Alias>;

} // namespace OutlineParser

// The numbering walk's state, one per outline build.
struct NumberCounter {
    qint64 chapter = 0;
    qint64 section = 0;
    qint64 subsection = 0;
    qint64 subsubsection = 0;
    bool appendixStarted = false;
};

// The offset of the "}" that closes the group opened just before start;
// a backslash escapes the next character. None when the group is unclosed.
std::optional<qsizetype> matchingBrace(QStringView text, qsizetype start);

// Past the white space of the outline's command patterns (space, tab, line
// feed, vertical tab, form feed, carriage return) from pos.
qsizetype skipPatternSpaces(QStringView text, qsizetype pos);

// From just after a command name: past white space, one "*", white space,
// and every bracketed optional argument with the white space around them.
qsizetype skipToBraceArgument(QStringView text, qsizetype start);

// The contents of up to maximum consecutive brace groups from start
// (white space allowed between them), verbatim.
QStringList braceArguments(QStringView text, qsizetype start, int maximum);

// The first sectioning command (built-in or alias) in text, with its brace
// argument when it has one.
std::optional<std::pair<OutlineKind, std::optional<QString>>> sectionCommand(QStringView text, const OutlineParser::AliasMap& aliases);

// Bijective base 26 in capitals: 1 A, 26 Z, 27 AA; "" below 1.
QString appendixLetters(qint64 n);

// The printed number of an item, from the counter. appendixLevel (1 chapter
// … 4 subsubsection) is the component written in letters inside the appendix.
QString outlineNumber(OutlineKind kind, const NumberCounter& counter, bool isAppendix, int appendixLevel, bool numberSubsubsections);
