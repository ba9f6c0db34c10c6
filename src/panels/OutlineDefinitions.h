#pragma once

#include <QList>
#include <QString>

class OutlineTextIndex;

// Where a text defines a macro, an environment or a bibliography heading.
// What such a definition's bodies hold runs later, wherever the definition
// is used: its headings, includes and appendix markers are not the
// document's own.
namespace OutlineParser {

struct Definition {
    qsizetype start = 0;     // the backslash of the defining command
    qsizetype bodyStart = 0; // just after the first body's "{"
    qsizetype bodyEnd = 0;   // the first body's "}"
    qsizetype end = 0;       // just after the last body's "}"
    QString name;            // the macro defined; empty for an environment or a heading
    // The first body may make the macro stand for a sectioning command
    // (\newcommand, \renewcommand, \providecommand).
    bool mayAlias = false;
};

// Every definition whose first body closes, in text order. The head of one
// (its command, name and argument specs) holds no other, but its bodies may.
// Linear in the text.
QList<Definition> findDefinitions(const OutlineTextIndex& index);

} // namespace OutlineParser
