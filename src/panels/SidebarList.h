#pragma once

#include <QListWidget>
#include <QStyledItemDelegate>

#include <functional>

// The list the side panels show their rows in: one compact row per item,
// drawn from the item's roles (indent, chevron, symbol, small leading texts,
// title, trailing text, tints), with a hover wash. A press on a row's chevron
// toggles it instead of selecting the row.
class SidebarList : public QListWidget {
    Q_OBJECT
public:
    enum Role {
        IndentRole = Qt::UserRole + 1, // int: nesting depth
        ChevronRole,                   // int: 0 none (space kept), 1 right, 2 down, -1 no space
        SymbolRole,                    // QString symbol name
        SymbolColorRole,               // QColor; secondary when absent
        LeadingRole,                   // QStringList of small secondary texts before the title
        MonospaceRole,                 // bool: the title in the fixed font
        BoldRole,                      // bool
        TitleColorRole,                // QColor; the text colour when absent
        ElideRole,                     // int Qt::TextElideMode; right when absent
        TrailingRole,                  // QString: small text at the right edge
        BackgroundRole,                // QColor wash behind the row
        DividerRole,                   // bool: a centred title between two lines
        LinkMarkRole,                  // bool: a small link mark after the title
    };

    static constexpr int kIndentStep = 12;
    static constexpr int kChevronWidth = 12;

    explicit SidebarList(QWidget* parent = nullptr);
    // Gives any list view the look of the sidebar's lists (rows, hover wash,
    // no selection or focus), for lists whose rows come from a model of
    // their own; the view also sets viewport margins of 4 above and below.
    static void styleView(QListView* view);

    // Where a row's chevron is drawn, in viewport coordinates.
    QRect chevronRect(const QListWidgetItem* item) const;

    // Replaces every row with makeRow(0) … makeRow(count - 1), painted once
    // and at the scroll position the list had, so a refresh keeps the
    // reader's place.
    void replaceRows(int count, std::function<QListWidgetItem*(int row)> makeRow);

signals:
    void chevronClicked(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A list of the sidebar's look whose rows come from a model of its own: a
// list of hundreds of thousands of rows costs no row objects, and its rows
// are laid out a batch per turn of the event loop.
class SidebarListView : public QListView {
    Q_OBJECT
public:
    explicit SidebarListView(QWidget* parent = nullptr);

signals:
    // A press on the chevron of a row, instead of a click on the row.
    void chevronClicked(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class SidebarRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The chevron's rectangle within a row's rectangle.
    static QRect chevronRect(const QRect& row, int indent);
};
