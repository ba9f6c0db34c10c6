#pragma once

#include <QWidget>

class QToolButton;

// The thin bar under the editor with the four panel buttons: sidebar,
// bottom panel, the swap of the PDF/AI panel to the other side, and the
// PDF/AI panel itself. Each button flips its layout setting; the bar follows
// the settings when something else changes them.
class EditorStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit EditorStatusBar(QWidget* parent = nullptr);

    QToolButton* sidebarButton() const { return sidebar_; }
    QToolButton* bottomPanelButton() const { return bottom_; }
    QToolButton* swapButton() const { return swap_; }
    QToolButton* rightPanelButton() const { return right_; }

private:
    void refresh();

    QToolButton* sidebar_ = nullptr;
    QToolButton* bottom_ = nullptr;
    QToolButton* swap_ = nullptr;
    QToolButton* right_ = nullptr;
};
