#pragma once

#include "terminal/TerminalView.h"

// The terminal in the window's light or dark colours, recoloured when the
// palette it inherits turns from light to dark or back.
class ThemedTerminalView : public TerminalView {
    Q_OBJECT
public:
    explicit ThemedTerminalView(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};

struct TerminalColors {
    QColor background;
    QColor foreground; // also the caret
    // Every one but black reads at least 3:1 on the background.
    TerminalView::AnsiColors ansi;
};
TerminalColors terminalColors(bool dark);

// Sets the view's colours for the appearance of its palette.
void applyTerminalTheme(ThemedTerminalView& view);
