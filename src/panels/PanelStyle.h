#pragma once

#include "theme/WindowStyle.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

#include <functional>

// The look the side panels share: foreground levels, the caption font and
// the symbol icons, which the window supplies from its own icon set.
namespace panelstyle {

// The window's text levels (the header alone: panels link no theme code).
using windowstyle::secondary;
using windowstyle::tertiary;

inline QColor withAlpha(QColor c, float alpha)
{
    c.setAlphaF(alpha);
    return c;
}

inline QColor red()
{
    return QColor(255, 59, 48);
}

inline QFont captionFont(QFont base)
{
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    base.setPointSizeF(qMax<qreal>(size - 2.0, 8.0));
    return base;
}

// The icon for a symbol name ("doc.text", "tag", …); a null icon when the
// window has none, and the panels then draw a text glyph instead.
std::function<QIcon(const QString& symbol)>& symbolProvider();
QIcon symbol(const QString& name);
// A one-character stand-in for a symbol without an icon.
QString glyph(const QString& name);

} // namespace panelstyle
