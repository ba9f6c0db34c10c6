#pragma once

#include <QColor>
#include <QPalette>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QAbstractButton;
class QWidget;

// Symbol icons: the symbol names the window's parts use ("plus", "xmark",
// "hammer.fill", …) mapped once to monochrome SVGs shipped with the program,
// so the window looks the same with or without a desktop icon theme.
//
// A symbol is drawn in one colour: the tint when one is given, otherwise a
// colour taken from a palette each time the symbol is drawn (so it follows a
// light or dark palette without being set again).

// The colour a symbol takes from the palette it is drawn with.
using SymbolTone = std::function<QColor(const QPalette&)>;

// Registers the icon resources; safe to call more than once. The lookups
// below call it themselves.
void initSymbolIcons();

// The resource path of the symbol's SVG, or empty for an unknown name.
QString symbolIconPath(const QString& symbolName);

// A scalable icon for the symbol; a null icon for an unknown name. Its
// QIcon::name() is the symbol name. The disabled mode draws it faded.
// Without a tint it is drawn in the application palette's window text.
QIcon symbolIcon(const QString& symbolName, const QColor& tint = {});

// The symbol drawn in tone(palette) — the window text when no tone is given
// — where palette is the owner's (the application's once the owner is gone;
// for an owner under a style sheet, which keeps the palette it was polished
// with, that of the nearest widget around it without one), read each time
// the symbol is drawn: the symbol follows the appearance of the widget that
// shows it, whatever order the widgets learn of a change in.
QIcon symbolIcon(const QString& symbolName, const QWidget* owner, SymbolTone tone);

// Shows the symbol on the button, drawn in tone(the button's palette), the
// button's window text when no tone is given.
void setSymbolIcon(QAbstractButton* button, const QString& symbolName, SymbolTone tone = {});

// The symbol rendered at size (device-independent pixels) and the given
// device pixel ratio; a null pixmap for an unknown name.
QPixmap symbolPixmap(const QString& symbolName, const QSize& size, const QColor& tint = {}, qreal devicePixelRatio = 1.0);
