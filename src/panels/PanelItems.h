#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The records the side panels produce; the main window stores them and hands
// them back unchanged.

struct OutlineItem {
    QString path; // stable identity of the entry, e.g. "0/2/1"
    QString title;
    int level = 0;
    int line = 1; // 1-based
    std::optional<QUrl> fileURL;
    QList<OutlineItem> children;
};

bool operator==(const OutlineItem& a, const OutlineItem& b);

struct LabelItem {
    QString name;
    int line = 1;
    std::optional<QUrl> fileURL;

    bool operator==(const LabelItem&) const = default;
};

struct BibItem {
    QString key;
    std::optional<QUrl> fileURL; // the .bib file
    int line = 1;                // the entry's 1-based line

    bool operator==(const BibItem&) const = default;
};

struct ProjectTreeNode {
    QString name;
    std::optional<QUrl> url;
    QList<ProjectTreeNode> children;
};

bool operator==(const ProjectTreeNode& a, const ProjectTreeNode& b);
