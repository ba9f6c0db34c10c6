#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// The fixed signal colours, the foreground levels and the caption font of
// the window chrome, shared by the layout's headers, panels and diff view.
namespace windowstyle {

inline QColor orange() { return QColor(255, 149, 0); }
inline QColor green() { return QColor(52, 199, 89); }
inline QColor red() { return QColor(255, 59, 48); }

// The appearance is dark when the window colour of the palette is.
inline bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

inline QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

// Secondary and tertiary text: the window text faded, so they follow the
// appearance.
inline QColor secondary(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    return c;
}

inline QColor tertiary(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.3f);
    return c;
}

// The small font of captions and compact controls.
inline QFont captionFont(QFont base)
{
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    base.setPointSizeF(qMax<qreal>(size - 2.0, 8.0));
    return base;
}

} // namespace windowstyle
