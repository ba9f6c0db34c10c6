#include "panels/BibtexPanel.h"

#include "panels/BibEntries.h"
#include "panels/ProjectFiles.h"
#include "panels/SidebarList.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyleHints>

BibtexPanel::BibtexPanel(QWidget* parent)
    : SidePanel(tr("BibTeX"), tr("Filter citations…"), parent)
    , list_(new SidebarList(this))
{
    list_->setObjectName(QStringLiteral("bibList"));
    setContent(list_);
    singleClick_.setSingleShot(true);
    connect(&singleClick_, &QTimer::timeout, this, [this] {
        if (pending_ && onSelect) {
            const BibItem chosen = *std::exchange(pending_, std::nullopt);
            onSelect(chosen);
        }
    });
    connect(filterField(), &FilterField::textChanged, this, [this] { rebuild(); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // The release that ends a double click reports a click as well.
        if (sinceDoubleClick_.isValid() && sinceDoubleClick_.elapsed() < interval)
            return;
        const int row = list_->row(item);
        if (row < 0 || row >= shown_.size())
            return;
        pending_ = shown_[row];
        singleClick_.start(interval);
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        singleClick_.stop();
        pending_.reset();
        sinceDoubleClick_.start();
        const int row = list_->row(item);
        if (row >= 0 && row < shown_.size() && onJump) {
            const BibItem chosen = shown_[row];
            onJump(chosen);
        }
    });
    rebuild();
}

void BibtexPanel::setItems(const QList<BibItem>& items)
{
    if (items == items_)
        return;
    items_ = items;
    rebuild();
}

void BibtexPanel::rebuild()
{
    shown_ = filteredBibItems(items_, filter());
    const int scroll = list_->verticalScrollBar()->value();
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const BibItem& entry : shown_) {
        auto* li = new QListWidgetItem(entry.key);
        li->setData(SidebarList::ChevronRole, -1);
        li->setData(SidebarList::SymbolRole, QStringLiteral("text.quote"));
        li->setData(SidebarList::MonospaceRole, true);
        li->setData(SidebarList::ElideRole, static_cast<int>(Qt::ElideMiddle));
        li->setData(SidebarList::TrailingRole, entry.type);
        li->setToolTip(QStringLiteral("Click to \\cite · double-click to open · @") + entry.type + QStringLiteral(" · ")
                       + (entry.fileURL ? ProjectFiles::lastPathComponent(*entry.fileURL) : QStringLiteral("?")) + QLatin1Char(':')
                       + QString::number(entry.line));
        list_->addItem(li);
    }
    list_->setUpdatesEnabled(true);
    list_->verticalScrollBar()->setValue(scroll);
    if (items_.isEmpty())
        setContentState(false, tr("No BibTeX entries found"));
    else if (shown_.isEmpty())
        setContentState(true, tr("No match"));
    else
        setContentState(true, QString());
}
