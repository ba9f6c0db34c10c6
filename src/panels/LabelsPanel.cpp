#include "panels/LabelsPanel.h"

#include "panels/LabelCollector.h"
#include "panels/ProjectFiles.h"
#include "panels/SidebarList.h"
#include "platform/Scheduling.h"

#include <utility>

void LabelListModel::show(const QList<LabelItem>& labels)
{
    beginResetModel();
    // The list shown before may be the last holder of a few hundred thousand
    // labels: it is freed on a worker.
    platform::releaseInBackground(std::exchange(labels_, labels));
    endResetModel();
}

int LabelListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(labels_.size());
}

QVariant LabelListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const LabelItem& label = labels_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return label.name;
    case Qt::ToolTipRole:
        return label.name + QStringLiteral(" · ") + (label.fileURL ? ProjectFiles::lastPathComponent(*label.fileURL) : QStringLiteral("?"))
            + QLatin1Char(':') + QString::number(label.line);
    case SidebarList::ChevronRole:
        return -1;
    case SidebarList::SymbolRole:
        return QStringLiteral("tag");
    case SidebarList::MonospaceRole:
        return true;
    case SidebarList::ElideRole:
        return static_cast<int>(Qt::ElideMiddle);
    case SidebarList::TrailingRole:
        return QString::number(label.line);
    default:
        return {};
    }
}

LabelsPanel::LabelsPanel(QWidget* parent)
    : SidePanel(tr("Labels"), tr("Filter labels…"), parent)
    , list_(new SidebarListView(this))
{
    list_->setObjectName(QStringLiteral("labelList"));
    list_->setModel(&model_);
    setContent(list_);
    connect(filterField(), &FilterField::textChanged, this, [this] { rebuild(); });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.row() < model_.rowCount() && onSelect) {
            const LabelItem chosen = model_.label(index.row());
            onSelect(chosen);
        }
    });
    rebuild();
}

void LabelsPanel::setItems(const QList<LabelItem>& items)
{
    // The refresh hands over a list only when it changed, so the same list
    // shared again is the only one to skip.
    if (items.size() == items_.size() && items.constData() == items_.constData())
        return;
    platform::releaseInBackground(std::exchange(items_, items));
    rebuild();
}

void LabelsPanel::rebuild()
{
    // Without a filter the model shares the whole list.
    model_.show(filteredLabels(items_, filter()));
    setListState(!items_.isEmpty(), model_.rowCount() > 0, tr("No \\label{…} found"));
}
