#pragma once

#include "window/MainWindowModel.h"

#include <QWidget>

class TabbedPanes;

// The panel beside the editor: the PDF preview and the AI assistant. Both
// views stay alive whichever tab is shown, so the loaded PDF and the
// conversation survive a change of tab.
class RightPanel : public QWidget {
    Q_OBJECT
public:
    RightPanel(QWidget* pdfView, QWidget* aiView, QWidget* parent = nullptr);

    void setCurrentTab(RightTab tab);
    RightTab currentTab() const;
    TabbedPanes* tabs() const { return tabs_; }

signals:
    void tabChosen(RightTab tab);

private:
    TabbedPanes* tabs_ = nullptr;
};
