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
    if (dark)
        return {QColor::fromRgbF(0.13f, 0.13f, 0.15f), QColor::fromRgbF(0.85f, 0.85f, 0.82f)};
    return {QColor::fromRgbF(0.99f, 0.98f, 0.96f), QColor::fromRgbF(0.15f, 0.15f, 0.18f)};
}

void applyTerminalTheme(ThemedTerminalView& view)
{
    const bool dark = windowstyle::isDark(view.palette());
    const TerminalColors colors = terminalColors(dark);
    view.setColors(colors.background, colors.foreground);
    if (view.caretColor() != colors.foreground)
        view.setCaretColor(colors.foreground);
}
