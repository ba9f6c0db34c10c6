#include "panels/LabelsPanel.h"

#include "panels/LabelCollector.h"
#include "panels/ProjectFiles.h"
#include "panels/SidebarList.h"

LabelsPanel::LabelsPanel(QWidget* parent)
    : SidePanel(tr("Labels"), tr("Filter labels…"), parent)
    , list_(new SidebarList(this))
{
    list_->setObjectName(QStringLiteral("labelList"));
    setContent(list_);
    connect(filterField(), &FilterField::textChanged, this, [this] { rebuild(); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        if (row >= 0 && row < shown_.size() && onSelect) {
            const LabelItem chosen = shown_[row];
            onSelect(chosen);
        }
    });
    rebuild();
}

void LabelsPanel::setItems(const QList<LabelItem>& items)
{
    if (items == items_)
        return;
    items_ = items;
    rebuild();
}

void LabelsPanel::rebuild()
{
    shown_ = filteredLabels(items_, filter());
    list_->replaceRows(shown_.size(), [labels = shown_](int row) {
        const LabelItem& label = labels[row];
        auto* li = new QListWidgetItem(label.name);
        li->setData(SidebarList::ChevronRole, -1);
        li->setData(SidebarList::SymbolRole, QStringLiteral("tag"));
        li->setData(SidebarList::MonospaceRole, true);
        li->setData(SidebarList::ElideRole, static_cast<int>(Qt::ElideMiddle));
        li->setData(SidebarList::TrailingRole, QString::number(label.line));
        li->setToolTip(label.name + QStringLiteral(" · ")
                       + (label.fileURL ? ProjectFiles::lastPathComponent(*label.fileURL) : QStringLiteral("?")) + QLatin1Char(':')
                       + QString::number(label.line));
        return li;
    });
    setListState(!items_.isEmpty(), !shown_.isEmpty(), tr("No \\label{…} found"));
}
