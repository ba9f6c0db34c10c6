#pragma once

#include <QPalette>

#include <optional>

// The colour scheme of the main window's content for "app.appearance":
// 1 light, 2 dark; any other value (0 included) follows the system, which is
// nullopt: the content then takes the application's palette.
std::optional<QPalette> paletteForAppearance(int appearance);
