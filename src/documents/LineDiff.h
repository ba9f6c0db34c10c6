#pragma once

#include <QList>
#include <QString>

#include <optional>

// Line-based difference of two texts, grouped into hunks with context lines.
namespace LineDiff {

enum class Kind { context, added, removed };

struct Line {
    int id = 0;                   // position in the merged sequence of all lines
    Kind kind = Kind::context;
    QString text;                 // without its line feed
    std::optional<int> oldNumber; // 1-based; absent for added lines
    std::optional<int> newNumber; // 1-based; absent for removed lines
};

struct Hunk {
    int id = 0;
    QList<Line> lines;
};

struct Result {
    QList<Hunk> hunks;
    int added = 0;
    int removed = 0;
};

// context must not be negative.
Result hunks(const QString& oldText, const QString& newText, int context);

} // namespace LineDiff
