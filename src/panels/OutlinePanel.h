#pragma once

#include "panels/FilterField.h"
#include "panels/PanelItems.h"

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class SidebarListView;

// What the outline panel lists, without widgets.
namespace OutlineRows {

struct FlatRow {
    OutlineItem item;
    qint64 indent = 0;
    // Only for a top-level part: its numeral, counted from 1 over unstarred
    // parts; 0 for a starred part, shown without one.
    std::optional<qint64> partNumber;
};

// The rows of the tree list: a top-level part gives a divider and always
// lists its content at the left edge; any other item lists its children one
// step deeper while it is expanded.
QList<FlatRow> flatRows(const QList<OutlineItem>& items, const QSet<QString>& expanded);
// The entry or one of its ancestors.
bool isInChain(const QString& path, const std::optional<QString>& activePath);
// The deepest visible row on the active chain (the first on a tie).
std::optional<QString> scrollAnchorPath(const QList<FlatRow>& rows, const std::optional<QString>& activePath);
// The items, in pre-order, whose title contains the filter ignoring case.
QList<OutlineItem> filtered(const QList<OutlineItem>& items, const QString& trimmedFilter);
// Paths of the items with a direct child at or above level (1 chapters … 3 subsections).
QSet<QString> expandedToLevel(const QList<OutlineItem>& items, int level);
QSet<QString> allPaths(const QList<OutlineItem>& items);
// Upper-case subtractive numerals; "" below 1.
QString romanNumeral(qint64 n);

} // namespace OutlineRows

// The rows of the Outline list, read from the flattened outline on demand:
// an outline of hundreds of thousands of entries costs the list no row
// objects, and taking a new one is one reset.
class OutlineListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // The rows, the expanded entries (for the chevrons) and whether a
    // filter made them (filtered rows have no chevron).
    void show(const QList<OutlineRows::FlatRow>& rows, const QSet<QString>& expanded, bool filtered);
    // The entry holding the caret and its ancestors are tinted with accent.
    void setActive(const std::optional<QString>& path, const QColor& accent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const OutlineRows::FlatRow& row(int row) const { return rows_[row]; }
    // The first row of the entry; -1 when it is not listed.
    int rowOf(const QString& path) const;

private:
    QList<OutlineRows::FlatRow> rows_;
    QSet<QString> expanded_;
    bool filtered_ = false;
    std::optional<QString> active_;
    QColor accent_;
};

// The Outline tab of the sidebar: the outline as an indented list with
// disclosure chevrons, numbers and part dividers, a title filter, expansion
// by entry or by level, and the entry holding the caret highlighted with its
// ancestors.
class OutlinePanel : public SidePanel {
    Q_OBJECT
public:
    explicit OutlinePanel(QWidget* parent = nullptr);

    void setItems(const QList<OutlineItem>& items);
    void setExpanded(const QSet<QString>& expanded);
    void setActivePath(const std::optional<QString>& path);
    // A change asks the list to bring the active entry to its centre.
    void setScrollTick(qint64 tick);

    const QSet<QString>& expanded() const { return expanded_; }
    QListView* list() const;
    const OutlineListModel& rows() const { return model_; }

    // Expansion changes made here; the window stores them and marks them as the user's.
    void toggle(const QString& path);
    void collapseAll();
    void expandToLevel(int level);
    void expandAll();

    std::function<void(const OutlineItem&)> onSelect;
    std::function<void(const QSet<QString>&)> onExpansionChanged;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void changeExpansion(const QSet<QString>& expanded);
    void rebuild();

    SidebarListView* list_;
    OutlineListModel model_;
    QList<OutlineItem> items_;
    QSet<QString> expanded_;
    std::optional<QString> activePath_;
    qint64 scrollTick_ = 0;
};
