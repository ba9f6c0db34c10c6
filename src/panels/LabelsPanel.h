#pragma once

#include "panels/FilterField.h"
#include "panels/PanelItems.h"

#include <QAbstractListModel>
#include <QListView>

#include <functional>

// The rows of the Labels list, read from the labels on demand: a project of
// a few hundred thousand labels costs the list no row objects, and taking a
// new list is one reset, whatever its length.
class LabelListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void show(const QList<LabelItem>& labels);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const LabelItem& label(int row) const { return labels_[row]; }

private:
    QList<LabelItem> labels_;
};

// The Labels tab of the sidebar: every \label key of the project with its
// line, filtered by name; a click opens the label's place.
class LabelsPanel : public SidePanel {
    Q_OBJECT
public:
    explicit LabelsPanel(QWidget* parent = nullptr);
    void setItems(const QList<LabelItem>& items);
    QListView* list() const { return list_; }
    const LabelListModel& rows() const { return model_; }

    std::function<void(const LabelItem&)> onSelect;

private:
    void rebuild();

    QListView* list_;
    LabelListModel model_;
    QList<LabelItem> items_;
};
