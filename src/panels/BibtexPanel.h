#pragma once

#include "panels/FilterField.h"
#include "panels/PanelItems.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

class SidebarList;

// The BibTeX tab of the sidebar: the entries of the project's databases,
// filtered by key. A click inserts a citation, a double click opens the
// entry; the click waits out the double-click interval, so a double click
// never also inserts.
class BibtexPanel : public SidePanel {
    Q_OBJECT
public:
    explicit BibtexPanel(QWidget* parent = nullptr);
    void setItems(const QList<BibItem>& items);
    SidebarList* list() const { return list_; }

    std::function<void(const BibItem&)> onSelect;
    std::function<void(const BibItem&)> onJump;

private:
    void rebuild();

    SidebarList* list_;
    QList<BibItem> items_;
    QList<BibItem> shown_;
    QTimer singleClick_;
    std::optional<BibItem> pending_;
    QElapsedTimer sinceDoubleClick_;
};
