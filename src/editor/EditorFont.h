#pragma once

#include "theme/Theme.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

// The font of every text surface: "editor.font.name" at "editor.font.size",
// with ligatures off. A size that is absent or not above 0 reads as 13
// points; a name that is empty or names no installed family gives the
// system's fixed-pitch font. Nothing caches the result, so a change of the
// settings reaches each surface the next time it asks.
QFont editorFont();
QFont makeEditorFont(const QString& name, double size);
// Every character drawn on its own: shaping is what joins ligatures.
QFont disablingLigatures(QFont font);

// The one height of every editor line for a font, and the baseline's
// distance from the line's top. Measured once per font.
struct EditorLineMetrics {
    double lineHeight = 0;
    double baselineOffset = 0;
};
EditorLineMetrics editorLineHeight(const QFont& font);
// How many fonts have been measured (to see that the cache holds).
int editorLineHeightMeasureCount();

// A slot's colour for a light or dark surface: the user's override, else the
// preset's colour, else the built-in default. Views resolve it when they
// draw and keep no colour of their own.
QColor themeColor(ThemeColorID slot, bool isDark);
// Whether the editor draws dark: "app.appearance" 1 is light, 2 is dark;
// otherwise the lightness of the palette's window colour decides.
bool isDarkAppearance(const QPalette& palette);
bool isDarkAppearance(const QWidget* widget);
