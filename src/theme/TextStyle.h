#pragma once

#include <QWidget>

// Text roles of the small windows and panes, relative to the application font so
// that they follow the desktop's font size.
enum class TextRole { title, title2, body, callout, subheadline, caption };

// Emphasis by colour: the window text, faded.
enum class TextTone { primary, secondary, tertiary };

void applyTextStyle(QWidget* widget, TextRole role, TextTone tone = TextTone::primary);
