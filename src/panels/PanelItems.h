#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The records the side panels produce; the main window stores them and hands
// them back unchanged. Lists of them are compared element by element, so an
// unchanged re-parse does not redraw a panel.

// The sectioning levels, outermost first; the order is the nesting level.
enum class OutlineKind { part, chapter, section, subsection, subsubsection, paragraph };

inline constexpr int kOutlineKindCount = 6;

int outlineLevel(OutlineKind kind);
// "part", "chapter", … as written after the backslash.
QString rawValue(OutlineKind kind);
// Exact, case-sensitive: only the six raw values give a kind.
std::optional<OutlineKind> outlineKindFromRaw(const QString& raw);
// "Part", "Chapter", … for tooltips.
QString outlineKindLabel(OutlineKind kind);

struct OutlineItem {
    OutlineKind kind = OutlineKind::section;
    QString title;
    qint64 line = 1; // 1-based, in its own file
    std::optional<QUrl> fileURL;
    QList<OutlineItem> children;
    bool starred = false;
    bool isAppendix = false;
    QString number;
    // Identity across parses: the levels and titles of the item and its
    // ancestors, "/2:Results#2" for a second equal sibling.
    QString path;
};

bool operator==(const OutlineItem& a, const OutlineItem& b);

size_t qHash(const OutlineItem& item, size_t seed = 0);

struct LabelItem {
    QString name;
    qint64 line = 1;
    std::optional<QUrl> fileURL;

    // The file's URL, "#", the name, "#", the line.
    QString id() const;
    friend bool operator==(const LabelItem&, const LabelItem&) = default;
};

struct BibItem {
    QString key;
    QString type; // lower case
    std::optional<QUrl> fileURL; // the .bib file as resolved
    qint64 line = 1;             // the line of the entry's "@"

    QString id() const;
    friend bool operator==(const BibItem&, const BibItem&) = default;
};

struct ProjectTreeNode {
    enum class Kind { root, tex, bib, missing };

    QString id;
    Kind kind = Kind::root;
    std::optional<QUrl> url; // absent exactly for a missing file
    QString displayName;
    qint64 line = 0; // line of the naming command in the including file; 0 for the root
    QList<ProjectTreeNode> children;
    bool recursedElsewhere = false; // expanded higher up in the tree; no children
    // Found, but too large to be read: its contents are in no panel.
    bool tooLarge = false;
    // Not in the project but in the TeX distribution (url): never read.
    bool inDistribution = false;
};

bool operator==(const ProjectTreeNode& a, const ProjectTreeNode& b);

size_t qHash(const ProjectTreeNode& node, size_t seed = 0);

// The text of a file as the editor holds it (an open tab, unsaved edits
// included), or none to read it from disk. Called off the main thread; the
// lookups the window builds work on a snapshot.
using TextProvider = std::function<std::optional<QString>(const QUrl& url)>;
