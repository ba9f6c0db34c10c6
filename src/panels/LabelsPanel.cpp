#include "panels/LabelsPanel.h"

#include "panels/LabelCollector.h"
#include "panels/ProjectFiles.h"
#include "panels/SidebarList.h"

#include <QScrollBar>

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
    const int scroll = list_->verticalScrollBar()->value();
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const LabelItem& label : shown_) {
        auto* li = new QListWidgetItem(label.name);
        li->setData(SidebarList::ChevronRole, -1);
        li->setData(SidebarList::SymbolRole, QStringLiteral("tag"));
        li->setData(SidebarList::MonospaceRole, true);
        li->setData(SidebarList::ElideRole, static_cast<int>(Qt::ElideMiddle));
        li->setData(SidebarList::TrailingRole, QString::number(label.line));
        li->setToolTip(label.name + QStringLiteral(" · ")
                       + (label.fileURL ? ProjectFiles::lastPathComponent(*label.fileURL) : QStringLiteral("?")) + QLatin1Char(':')
                       + QString::number(label.line));
        list_->addItem(li);
    }
    list_->setUpdatesEnabled(true);
    list_->verticalScrollBar()->setValue(scroll);
    if (items_.isEmpty())
        setContentState(false, tr("No \\label{…} found"));
    else if (shown_.isEmpty())
        setContentState(true, tr("No match"));
    else
        setContentState(true, QString());
}
