#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

// Folding hides the body of a LaTeX environment or of a sectioning unit
// behind its first line. The text itself never changes: hidden characters are
// saved, searched and copied like any other.

struct FoldTextRange {
    int location = 0;
    int length = 0;
    int end() const { return location + length; }
    bool contains(int position) const { return position >= location && position < end(); }
    friend bool operator==(const FoldTextRange&, const FoldTextRange&) = default;
};

struct FoldRange {
    // "env|<header line>|<name>" or "sec|<header line>|<command>": a fold
    // survives edits inside or below it but not lines added above it.
    QString id;
    QString name;
    int headerLine = 0; // 1-based
    FoldTextRange headerCharRange; // the header line with its line break
    // From the line after the header to the start of the closing line (the
    // \end, or the next heading that ends the unit), or to the text's end.
    FoldTextRange bodyCharRange;
    friend bool operator==(const FoldRange&, const FoldRange&) = default;
};

// Every foldable range of the text, in the order they close (not sorted).
// Pure: safe on any thread.
QList<FoldRange> computeFoldRanges(QStringView text);

// The ranges of a text with the line each header stands on (the index of
// the first range headed there), as the controller looks them up. For a
// long text both are made on a worker: the table alone takes a large part
// of a second for the millions of ranges of a text of hundreds of MB.
struct FoldScan {
    QList<FoldRange> ranges;
    QHash<int, qsizetype> headerLines;
    // A digest of the headers (the ranges' ids, in order): comparing the ids
    // of hundreds of thousands of headers with those held costs the main
    // thread a tenth of a second, comparing digests nothing.
    QByteArray headerDigest;
};
FoldScan scanFolds(QStringView text);

// The ranges of one text view, which of them are folded, and the character
// ranges that are hidden because of it. Main thread only.
class FoldController {
public:
    const QList<FoldRange>& ranges() const { return ranges_; }
    const QSet<QString>& folded() const { return folded_; }
    // Bodies of the folded ranges by location; nested bodies stay separate.
    const QList<FoldTextRange>& hiddenRanges() const { return hidden_; }

    // Told after every change of the folded state: the range that changed,
    // or none when anything may have.
    std::function<void(std::optional<FoldTextRange>)> onChange;

    // New ranges from a scan; folds whose id is gone are dropped (and only
    // then is onChange told).
    void setRanges(const QList<FoldRange>& ranges);
    // The same with the header lines already looked up.
    void setScan(FoldScan scan);
    // Whether the last setRanges changed which lines head a range (or their ids).
    bool headersChanged() const { return headersChanged_; }
    void restoreFolded(const QSet<QString>& ids);
    // Moves every range with an edit of the text (characters removed at
    // position, added in their place), so that what is drawn and clicked
    // stays on its line until the next scan. Ids are left as they are.
    void followEdit(int position, int removed, int added);
    void toggle(const QString& id);
    // Unfolds every folded range whose body holds the location.
    void unfoldContaining(int location);

    bool isHidden(int position) const;
    // The first range whose header is on the 1-based line, if any.
    const FoldRange* rangeHeadedAt(int line) const;

private:
    void recomputeHiddenRanges();
    void notify(std::optional<FoldTextRange> range);

    QList<FoldRange> ranges_;
    QSet<QString> folded_;
    QList<FoldTextRange> hidden_;
    QHash<int, qsizetype> headerLines_; // line → index in ranges_
    void adopt(const QList<FoldRange>& ranges, std::optional<QHash<int, qsizetype>> headerLines, QByteArray headerDigest);
    bool headersChanged_ = true;
    QByteArray headerDigest_; // of ranges_, as headerDigestOf gives it
};
