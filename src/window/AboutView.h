#pragma once

#include "platform/AppInfo.h"

#include <QWidget>

#include <functional>
#include <optional>

// The About window's content: icon, name, version, tagline, copyright and a
// link to the acknowledgements.
class AboutView : public QWidget {
    Q_OBJECT
public:
    using OpenWindow = std::function<void(const QString& id)>;

    // openWindow opens a window of the application by its id; the
    // "Acknowledgments…" button asks it for "licenses".
    explicit AboutView(OpenWindow openWindow, platform::AppInfo info = platform::AppInfo::current(),
                       QWidget* parent = nullptr);

    // "Version 1.4 (212)"; without the build, or with a build equal to the
    // version, "Version 1.4"; empty without a version.
    static QString versionLine(const std::optional<QString>& version, const std::optional<QString>& build);
    // The application's name, or "quirepad" when it has none.
    static QString displayName(const platform::AppInfo& info);

private:
    OpenWindow openWindow_;
};
