#pragma once

#include <QColor>
#include <QPalette>
#include <QIcon>
#include <QPixmap>
#include <QSize>

class QAbstractButton;
#include <QString>

// Symbol icons: the symbol names the window's parts use ("plus", "xmark",
// "hammer.fill", …) mapped once to monochrome SVGs shipped with the program,
// so the window looks the same with or without a desktop icon theme.
//
// A symbol is drawn in one colour: the tint when one is given, otherwise the
// application palette's text colour at the time of drawing (so an untinted
// icon follows a light or dark palette).

// Registers the icon resources; safe to call more than once. The lookups
// below call it themselves.
void initSymbolIcons();

// The resource path of the symbol's SVG, or empty for an unknown name.
QString symbolIconPath(const QString& symbolName);

// A scalable icon for the symbol; a null icon for an unknown name. Its
// QIcon::name() is the symbol name. The disabled mode draws it faded.
QIcon symbolIcon(const QString& symbolName, const QColor& tint = {});

// Shows the symbol on the button in the button's text colour, or in
// tone(palette) when a tone is given, and draws it again whenever the
// button's palette changes, so the symbol follows the window's appearance.
// Calling it again changes the symbol; the tone stays the first call's.
void setSymbolIcon(QAbstractButton* button, const QString& symbolName, QColor (*tone)(const QPalette&) = nullptr);

// The symbol rendered at size (device-independent pixels) and the given
// device pixel ratio; a null pixmap for an unknown name.
QPixmap symbolPixmap(const QString& symbolName, const QSize& size, const QColor& tint = {}, qreal devicePixelRatio = 1.0);
