#pragma once

#include <QFont>

// The font of every text surface: "editor.font.name" at "editor.font.size",
// with ligatures off. A size that is absent or not above 0 reads as 13
// points; a name that is empty or names no installed family gives the
// system's fixed-pitch font.
QFont editorFont();

inline constexpr double kDefaultEditorFontSize = 13.0;
