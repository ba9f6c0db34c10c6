#pragma once

#include "documents/TeXIncludes.h"
#include "panels/OutlineScan.h"
#include "panels/PanelItems.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

// Builds the document outline: the sectioning commands of the root and of
// the files it includes (\input, \include, \subfile, the import package),
// user macros that stand for them, starred commands, nested, given stable paths and numbered as TeX
// numbers them: \appendix and the appendices environment letter the top
// level, chapters after \frontmatter or \backmatter get no number until
// \mainmatter. Headings inside the bodies of definitions (macros,
// environments, bibliography headings) or holding a parameter reference (#1)
// are code run elsewhere, not entries. Every scan is linear in the text,
// whatever its nesting or unclosed arguments.
namespace OutlineParser {

// A command that changes how the items after it are numbered.
enum class NumberingMark { frontMatter, mainMatter, backMatter, beginAppendices, endAppendices };

// What one build shares across its recursive file scans.
struct ScanState {
    AliasMap aliases;
    QSet<QString> visited; // ProjectFiles::visitKey of every file scanned or being scanned
    TextProvider textProvider;
    TeXIncludes::Context context; // where the names of the file being scanned are looked up
    bool appendixSeen = false;
    int appendicesDepth = 0; // open appendices environments
    int depth = 0;
    // Each mark applies before the item at its index in the flat list.
    QList<std::pair<qsizetype, NumberingMark>> marks;
};

// The top level of the outline. otherTexts are the other open tabs' texts in
// tab order, whose macro definitions count too.
QList<OutlineItem> buildOutline(const QString& rootText, const std::optional<QUrl>& rootURL, const QStringList& otherTexts,
                                const TextProvider& textProvider);

// Scans one file: appends its items, and at each include the included
// file's items, to the flat list.
void parseOutline(const QString& text, const std::optional<QUrl>& fileURL, ScanState& state, QList<OutlineItem>& items);

// The finishing steps. Numbers are given on the flat list, in document order,
// with the marks the scan collected.
void numberOutline(QList<OutlineItem>& flat, const QList<std::pair<qsizetype, NumberingMark>>& marks, OutlineKind topKind,
                   bool numberSubsubsections);
QList<OutlineItem> nestOutline(const QList<OutlineItem>& flat);
void assignOutlinePaths(QList<OutlineItem>& items, const QString& parentPath);

} // namespace OutlineParser
