#pragma once

#include <QString>

// The settings that place and show the parts of the main window. The model,
// the content view and the status bar all read and write them, so they share
// one spelling.
namespace LayoutSettings {

inline constexpr QLatin1StringView sidebarVisible{"layout.sidebarVisible"};
inline constexpr QLatin1StringView rightPanelVisible{"layout.rightPanelVisible"};
inline constexpr QLatin1StringView bottomPanelVisible{"layout.bottomPanelVisible"};
inline constexpr QLatin1StringView pdfOnLeft{"layout.pdfOnLeft"};
inline constexpr QLatin1StringView projectTreeVisible{"layout.projectTreeVisible"};
inline constexpr QLatin1StringView projectTreeHeight{"layout.projectTreeHeight"};
inline constexpr QLatin1StringView appearance{"app.appearance"};

} // namespace LayoutSettings
