#pragma once

#include <QString>

#include <optional>

namespace platform {

// What the application knows of itself: the values a bundle's information
// dictionary would hold. Each field may be missing; callers show "?" then.
struct AppInfo {
    std::optional<QString> name;
    std::optional<QString> version;
    std::optional<QString> buildNumber;
    std::optional<QString> copyright;

    // The values compiled into this build.
    static AppInfo current();
};

// The operating system's human-readable version, e.g. "Debian GNU/Linux 12 (bookworm)".
QString operatingSystemVersionString();

} // namespace platform
