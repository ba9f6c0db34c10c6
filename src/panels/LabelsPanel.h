#pragma once

#include "panels/FilterField.h"
#include "panels/PanelItems.h"

#include <functional>

class SidebarList;

// The Labels tab of the sidebar: every \label key of the project with its
// line, filtered by name; a click opens the label's place.
class LabelsPanel : public SidePanel {
    Q_OBJECT
public:
    explicit LabelsPanel(QWidget* parent = nullptr);
    void setItems(const QList<LabelItem>& items);
    SidebarList* list() const { return list_; }

    std::function<void(const LabelItem&)> onSelect;

private:
    void rebuild();

    SidebarList* list_;
    QList<LabelItem> items_;
    QList<LabelItem> shown_;
};
