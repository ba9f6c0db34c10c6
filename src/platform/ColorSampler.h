#pragma once

#include <QColor>
#include <QObject>

#include <functional>
#include <optional>

namespace platform {

// Picks a colour from anywhere on the screen: through the desktop portal's
// PickColor call where a portal runs, else (under X11) through Qt's colour
// dialog with its screen picker. Elsewhere there is no sampler.
bool colorSamplerAvailable();

// Calls done once on the main thread with the picked colour, or with
// nothing when the user cancelled or picking failed.
void sampleScreenColor(QObject* context, std::function<void(std::optional<QColor>)> done);

} // namespace platform
