#include "panels/BibtexPanel.h"

#include "panels/BibEntries.h"
#include "panels/ProjectFiles.h"
#include "panels/SidebarList.h"

#include <QApplication>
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
    list_->replaceRows(shown_.size(), [entries = shown_](int row) {
        const BibItem& entry = entries[row];
        QListWidgetItem* li = SidebarList::keyRow(entry.key, QStringLiteral("text.quote"), entry.type);
        li->setToolTip(QStringLiteral("Click to \\cite · double-click to open · @") + entry.type + QStringLiteral(" · ")
                       + (entry.fileURL ? ProjectFiles::lastPathComponent(*entry.fileURL) : QStringLiteral("?")) + QLatin1Char(':')
                       + QString::number(entry.line));
        return li;
    });
    setListState(!items_.isEmpty(), !shown_.isEmpty(), tr("No BibTeX entries found"));
}
