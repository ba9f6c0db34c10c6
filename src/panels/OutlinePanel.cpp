#include "panels/OutlinePanel.h"

#include "panels/PanelStyle.h"
#include "panels/ProjectFiles.h"
#include "panels/SidebarList.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScrollBar>

namespace {

constexpr int kScrollGlideMs = 200;

} // namespace

namespace OutlineRows {

namespace {

void visit(const QList<OutlineItem>& items, qint64 indent, const QSet<QString>& expanded, QList<FlatRow>& rows)
{
    for (const OutlineItem& item : items) {
        rows.append(FlatRow{item, indent, std::nullopt});
        if (expanded.contains(item.path))
            visit(item.children, indent + 1, expanded, rows);
    }
}

template <typename F>
void preOrder(const QList<OutlineItem>& items, F&& f)
{
    for (const OutlineItem& item : items) {
        f(item);
        preOrder(item.children, f);
    }
}

} // namespace

QList<FlatRow> flatRows(const QList<OutlineItem>& items, const QSet<QString>& expanded)
{
    QList<FlatRow> rows;
    qint64 parts = 0;
    for (const OutlineItem& item : items) {
        if (item.kind == OutlineKind::part) {
            // \part* takes no numeral and leaves the count alone.
            rows.append(FlatRow{item, 0, item.starred ? 0 : ++parts});
            visit(item.children, 0, expanded, rows);
        } else {
            visit({item}, 0, expanded, rows);
        }
    }
    return rows;
}

bool isInChain(const QString& path, const std::optional<QString>& activePath)
{
    return activePath && (*activePath == path || activePath->startsWith(path + QLatin1Char('/')));
}

std::optional<QString> scrollAnchorPath(const QList<FlatRow>& rows, const std::optional<QString>& activePath)
{
    const FlatRow* best = nullptr;
    for (const FlatRow& row : rows) {
        if (isInChain(row.item.path, activePath) && (!best || row.indent > best->indent))
            best = &row;
    }
    return best ? std::optional<QString>(best->item.path) : std::nullopt;
}

QList<OutlineItem> filtered(const QList<OutlineItem>& items, const QString& trimmedFilter)
{
    QList<OutlineItem> kept;
    preOrder(items, [&](const OutlineItem& item) {
        if (item.title.contains(trimmedFilter, Qt::CaseInsensitive))
            kept.append(item);
    });
    return kept;
}

QSet<QString> expandedToLevel(const QList<OutlineItem>& items, int level)
{
    QSet<QString> paths;
    preOrder(items, [&](const OutlineItem& item) {
        if (std::any_of(item.children.cbegin(), item.children.cend(), [level](const OutlineItem& c) { return outlineLevel(c.kind) <= level; }))
            paths.insert(item.path);
    });
    return paths;
}

QSet<QString> allPaths(const QList<OutlineItem>& items)
{
    QSet<QString> paths;
    preOrder(items, [&](const OutlineItem& item) { paths.insert(item.path); });
    return paths;
}

QString romanNumeral(qint64 n)
{
    static const std::pair<qint64, const char*> pairs[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                                                           {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    QString out;
    for (const auto& [value, letters] : pairs) {
        while (n >= value) {
            out += QLatin1String(letters);
            n -= value;
        }
    }
    return out;
}

} // namespace OutlineRows

OutlinePanel::OutlinePanel(QWidget* parent)
    : SidePanel(tr("Outline"), tr("Filter outline…"), parent)
    , list_(new SidebarList(this))
{
    list_->setObjectName(QStringLiteral("outlineList"));
    setContent(list_);
    connect(filterField(), &FilterField::textChanged, this, [this] { rebuild(); });
    connect(list_, &SidebarList::chevronClicked, this, [this](int row) {
        if (row >= 0 && row < shown_.size() && filter().trimmed().isEmpty())
            toggle(shown_[row].path);
    });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        // A part divider is a heading, not an entry to open.
        if (row >= 0 && row < shown_.size() && onSelect && !item->data(SidebarList::DividerRole).toBool()) {
            const OutlineItem chosen = shown_[row];
            onSelect(chosen);
        }
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        if (row >= 0 && row < shown_.size() && !shown_[row].children.isEmpty() && FileNames::trimSpacesAndTabs(filter()).isEmpty())
            toggle(shown_[row].path);
    });
    rebuild();
}

void OutlinePanel::setItems(const QList<OutlineItem>& items)
{
    if (items == items_)
        return;
    items_ = items;
    rebuild();
}

void OutlinePanel::setExpanded(const QSet<QString>& expanded)
{
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    rebuild();
}

void OutlinePanel::setActivePath(const std::optional<QString>& path)
{
    if (path == activePath_)
        return;
    activePath_ = path;
    // The caret moves often: only the tints change, the rows stay.
    const QColor accent = palette().color(QPalette::Highlight);
    for (int row = 0; row < list_->count() && row < shown_.size(); ++row)
        styleActive(list_->item(row), shown_[row].path, accent);
}

void OutlinePanel::styleActive(QListWidgetItem* li, const QString& path, const QColor& accent) const
{
    const bool active = activePath_ == path;
    li->setData(SidebarList::BoldRole, active);
    if (active)
        li->setData(SidebarList::BackgroundRole, panelstyle::withAlpha(accent, 0.22f));
    else if (OutlineRows::isInChain(path, activePath_))
        li->setData(SidebarList::BackgroundRole, panelstyle::withAlpha(accent, 0.1f));
    else
        li->setData(SidebarList::BackgroundRole, QVariant());
}

void OutlinePanel::setScrollTick(qint64 tick)
{
    if (tick == scrollTick_)
        return;
    scrollTick_ = tick;
    if (!FileNames::trimSpacesAndTabs(filter()).isEmpty())
        return;
    const std::optional<QString> anchor = OutlineRows::scrollAnchorPath(OutlineRows::flatRows(items_, expanded_), activePath_);
    if (!anchor)
        return;
    for (int row = 0; row < list_->count(); ++row) {
        if (list_->item(row)->data(Qt::UserRole).toString() == *anchor) {
            // Centre the row with a short eased glide rather than a jump.
            QScrollBar* bar = list_->verticalScrollBar();
            const int from = bar->value();
            list_->scrollToItem(list_->item(row), QAbstractItemView::PositionAtCenter);
            const int to = bar->value();
            if (from != to) {
                bar->setValue(from);
                auto* glide = new QPropertyAnimation(bar, "value", this);
                glide->setDuration(kScrollGlideMs);
                glide->setEasingCurve(QEasingCurve::InOutQuad);
                glide->setStartValue(from);
                glide->setEndValue(to);
                glide->start(QAbstractAnimation::DeleteWhenStopped);
            }
            break;
        }
    }
}

void OutlinePanel::toggle(const QString& path)
{
    QSet<QString> next = expanded_;
    if (!next.remove(path))
        next.insert(path);
    changeExpansion(next);
}

void OutlinePanel::collapseAll()
{
    changeExpansion({});
}

void OutlinePanel::expandToLevel(int level)
{
    changeExpansion(OutlineRows::expandedToLevel(items_, level));
}

void OutlinePanel::expandAll()
{
    changeExpansion(OutlineRows::allPaths(items_));
}

void OutlinePanel::changeExpansion(const QSet<QString>& expanded)
{
    expanded_ = expanded;
    rebuild();
    if (onExpansionChanged)
        onExpansionChanged(expanded_);
}

void OutlinePanel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(tr("Collapse all"), this, [this] { collapseAll(); });
    menu.addAction(tr("Chapters"), this, [this] { expandToLevel(1); });
    menu.addAction(tr("Sections"), this, [this] { expandToLevel(2); });
    menu.addAction(tr("Subsections"), this, [this] { expandToLevel(3); });
    menu.addAction(tr("Expand all"), this, [this] { expandAll(); });
    menu.exec(event->globalPos());
}

void OutlinePanel::rebuild()
{
    const QString needle = FileNames::trimSpacesAndTabs(filter());
    QList<OutlineRows::FlatRow> rows;
    if (needle.isEmpty()) {
        rows = OutlineRows::flatRows(items_, expanded_);
    } else {
        for (const OutlineItem& item : OutlineRows::filtered(items_, needle))
            rows.append(OutlineRows::FlatRow{item, 0, std::nullopt});
    }
    shown_.clear();
    for (const OutlineRows::FlatRow& row : rows)
        shown_.append(row.item);
    const QColor accent = palette().color(QPalette::Highlight);
    list_->replaceRows(rows.size(), [this, rows, needle, accent](int index) {
        const OutlineRows::FlatRow& row = rows[index];
        const OutlineItem& item = row.item;
        auto* li = new QListWidgetItem;
        li->setData(Qt::UserRole, item.path);
        if (row.partNumber) {
            li->setText(*row.partNumber > 0 ? OutlineRows::romanNumeral(*row.partNumber) + QStringLiteral(". ") + item.title : item.title);
            li->setData(SidebarList::DividerRole, true);
        } else {
            li->setText(item.title);
            li->setData(SidebarList::IndentRole, static_cast<int>(row.indent));
            const bool expandable = !item.children.isEmpty() && needle.isEmpty();
            li->setData(SidebarList::ChevronRole, expandable ? (expanded_.contains(item.path) ? 2 : 1) : 0);
            QStringList leading;
            if (item.kind == OutlineKind::section)
                leading.append(QStringLiteral("§"));
            if (!item.number.isEmpty())
                leading.append(item.number);
            if (item.kind == OutlineKind::paragraph)
                leading.append(QStringLiteral("¶"));
            li->setData(SidebarList::LeadingRole, leading);
            styleActive(li, item.path, accent);
        }
        li->setToolTip(outlineKindLabel(item.kind) + QStringLiteral(" · line ") + QString::number(item.line));
        return li;
    });
    setListState(!items_.isEmpty(), !rows.isEmpty(), tr("No outline yet"));
}
