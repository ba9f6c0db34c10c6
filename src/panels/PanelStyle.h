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

// The window's signal red, text levels and caption font (the header alone:
// panels link no theme code).
using windowstyle::captionFont;
using windowstyle::red;
using windowstyle::secondary;
using windowstyle::tertiary;
using windowstyle::withAlpha;

// The icon for a symbol name ("doc.text", "tag", …), drawn in a tone of the
// owner's palette as it is when drawn (the application's without an owner);
// a null icon when the window has none, and the panels then draw a text
// glyph instead.
std::function<QIcon(const QString& symbol, const QWidget* owner)>& symbolProvider();
QIcon symbol(const QString& name, const QWidget* owner = nullptr);
// A one-character stand-in for a symbol without an icon.
QString glyph(const QString& name);

// The thin line between two regions of a panel, a faint tone of the
// surrounding text that follows the appearance.
QFrame* divider(QWidget* parent);

} // namespace panelstyle
