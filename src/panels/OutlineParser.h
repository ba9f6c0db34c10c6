#pragma once

#include "panels/OutlineScan.h"
#include "panels/PanelItems.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Builds the document outline: the sectioning commands of the root and of
// the files it includes, user macros that stand for them, starred commands
// and \appendix, nested, given stable paths and numbered.
namespace OutlineParser {

// What one build shares across its recursive file scans.
struct ScanState {
    AliasMap aliases;
    QSet<QString> visited; // ProjectFiles::visitKey of every file scanned or being scanned
    TextProvider textProvider;
    bool appendixSeen = false;
    int depth = 0;
};

// The top level of the outline. otherTexts are the other open tabs' texts in
// tab order, whose macro definitions count too.
QList<OutlineItem> buildOutline(const QString& rootText, const std::optional<QUrl>& rootURL, const QStringList& otherTexts,
                                const TextProvider& textProvider);

// Scans one file: appends its items, and at each include the included
// file's items, to the flat list.
void parseOutline(const QString& text, const std::optional<QUrl>& fileURL, ScanState& state, QList<OutlineItem>& items);

// The finishing steps, in place.
QList<OutlineItem> nestOutline(const QList<OutlineItem>& flat);
void assignOutlinePaths(QList<OutlineItem>& items, const QString& parentPath);
void assignOutlineNumbers(QList<OutlineItem>& items, NumberCounter& counter, OutlineKind topKind, bool numberSubsubsections);

} // namespace OutlineParser
