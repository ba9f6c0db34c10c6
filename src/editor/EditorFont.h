#pragma once

#include <QFont>

// The font of every text surface: "editor.font.name" at "editor.font.size",
// with ligatures off. A size that is absent or not above 0 reads as 13
// points; a name that is empty or names no installed family gives the
// system's fixed-pitch font.
QFont editorFont();

// The same font for an explicit family name and size (the preferences
// preview shows a choice with it).
QFont makeEditorFont(const QString& name, double size);

inline constexpr double kDefaultEditorFontSize = 13.0;
