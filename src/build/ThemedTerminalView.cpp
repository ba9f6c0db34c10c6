#include "build/ThemedTerminalView.h"

#include "theme/WindowStyle.h"

#include <QEvent>

ThemedTerminalView::ThemedTerminalView(QWidget* parent)
    : TerminalView(parent)
{
    setObjectName(QStringLiteral("terminalView"));
}

void ThemedTerminalView::changeEvent(QEvent* event)
{
    TerminalView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTerminalTheme(*this);
}

TerminalColors terminalColors(bool dark)
{
    // The usual terminal colours are made for one background: pure blue
    // vanishes on a dark one, yellow and white on a light one. Each
    // appearance gets its own shades, in the usual order (black, red, green,
    // yellow, blue, magenta, cyan, white, then the bright ones).
    if (dark)
        return {QColor::fromRgbF(0.13f, 0.13f, 0.15f), QColor::fromRgbF(0.85f, 0.85f, 0.82f),
                {QColor(0, 0, 0), QColor(240, 82, 79), QColor(98, 200, 98), QColor(220, 190, 60),
                 QColor(100, 150, 255), QColor(210, 120, 230), QColor(70, 200, 210), QColor(204, 204, 204),
                 QColor(128, 128, 128), QColor(255, 110, 103), QColor(130, 230, 130), QColor(250, 230, 100),
                 QColor(130, 175, 255), QColor(235, 150, 250), QColor(110, 230, 235), QColor(255, 255, 255)}};
    return {QColor::fromRgbF(0.99f, 0.98f, 0.96f), QColor::fromRgbF(0.15f, 0.15f, 0.18f),
            {QColor(0, 0, 0), QColor(192, 28, 40), QColor(25, 120, 40), QColor(140, 100, 0), QColor(20, 80, 200),
             QColor(150, 40, 160), QColor(0, 120, 135), QColor(110, 110, 110), QColor(118, 118, 118),
             QColor(210, 40, 40), QColor(40, 135, 50), QColor(150, 115, 0), QColor(50, 100, 220),
             QColor(170, 60, 180), QColor(0, 130, 150), QColor(90, 90, 90)}};
}

void applyTerminalTheme(ThemedTerminalView& view)
{
    const TerminalColors colors = terminalColors(windowstyle::isDark(view.palette()));
    view.setColors(colors.background, colors.foreground);
    view.setAnsiColors(colors.ansi);
    if (view.caretColor() != colors.foreground)
        view.setCaretColor(colors.foreground);
}
