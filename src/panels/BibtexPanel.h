#pragma once

#include "panels/FilterField.h"
#include "panels/PanelItems.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QTimer>

#include <functional>
#include <vector>

// The rows of the BibTeX list, read from the entries on demand: a database of
// a million entries costs the list no row objects, and taking a new list is
// one reset, whatever its length.
class BibListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Every entry of items, in order.
    void showAll(const QList<BibItem>& items);
    // The entries of items at the given positions, in order.
    void showRows(const QList<BibItem>& items, std::vector<qsizetype> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const BibItem& entry(int row) const;

private:
    QList<BibItem> items_;
    std::vector<qsizetype> rows_;
    bool all_ = true;
};

// The BibTeX tab of the sidebar: the entries of the project's databases,
// filtered by key. A click inserts a citation, a double click opens the
// entry; the click waits out the double-click interval, so a double click
// never also inserts. A filter runs over a long list in slices of a few
// milliseconds, so typing in it never waits for the whole list.
class BibtexPanel : public SidePanel {
    Q_OBJECT
public:
    // The longest the filter works in one turn of the event loop.
    static constexpr int kSliceMilliseconds = 6;

    explicit BibtexPanel(QWidget* parent = nullptr);
    void setItems(const QList<BibItem>& items);
    QListView* list() const { return list_; }
    const BibListModel& rows() const { return model_; }
    // Whether a filter is still running over the list.
    bool isFiltering() const { return filterTimer_.isActive(); }

    std::function<void(const BibItem&)> onSelect;
    std::function<void(const BibItem&)> onJump;

private:
    void rebuild();
    void filterSlice();
    void showState();

    QListView* list_;
    BibListModel model_;
    QList<BibItem> items_;
    // The filter's progress over items_.
    QString needle_;
    qsizetype filterNext_ = 0;
    std::vector<qsizetype> matched_;
    QTimer filterTimer_;
    QTimer singleClick_;
    std::optional<BibItem> pending_;
    QElapsedTimer sinceDoubleClick_;
};
