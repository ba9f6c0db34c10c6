#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

class FoldingTextView;

// Where a document was scrolled: the first visible block (by its offset in
// the shown text) and how many of its wrapped lines lie above the top.
struct ScrollAnchor {
    int offset = 0;
    int lineInBlock = 0;
    friend bool operator==(const ScrollAnchor&, const ScrollAnchor&) = default;
};

// One text view per open document, up to kCap, least recently shown first
// out. What else the editor remembers per document (its folds, where it was
// scrolled, which styling it missed while hidden) lives here too.
class EditorViewCache {
public:
    static constexpr int kCap = 16;

    FoldingTextView* view(const QUuid& id) const { return views_.value(id); }
    bool contains(const QUuid& id) const { return views_.contains(id); }
    int size() const { return static_cast<int>(views_.size()); }
    const QList<QUuid>& order() const { return order_; }
    QList<QUuid> ids() const { return views_.keys(); }

    // Moves a cached id to the most recently shown end.
    void touch(const QUuid& id);
    // A view shown now goes last; a view built ahead of time goes first, so
    // it is the first to go and never pushes out one the user has looked at.
    void insert(const QUuid& id, FoldingTextView* view, bool leastRecent);

    // Drops the least recently shown views beyond the cap, never the one
    // shown (which then stays cached outside the order until it is shown
    // again). Returns the views taken out; the caller deletes them. Their
    // folds and scroll places stay remembered.
    QList<FoldingTextView*> enforceCap(const std::optional<QUuid>& shown);

    // Forgets a document entirely (its tab was closed). Returns its view, if any.
    FoldingTextView* evict(const QUuid& id);

    QSet<QUuid> fontStale;
    QSet<QUuid> themeStale;
    QSet<QUuid> foldStale;
    QHash<QUuid, QSet<QString>> foldedByDoc;
    QHash<QUuid, ScrollAnchor> scrollAnchorByDoc;

private:
    void forgetStale(const QUuid& id);

    QHash<QUuid, FoldingTextView*> views_;
    QList<QUuid> order_;
};
