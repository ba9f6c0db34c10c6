#pragma once

#include "platform/DesktopColorScheme.h"

#include <QObject>
#include <QPalette>

// Keeps every window of the application (the menu bar and its menus, the
// dialogs and alerts, Preferences, About, Licences, tooltips) in one light or
// dark scheme: the one "app.appearance" names, else the desktop's preference.
// Following the desktop with no preference keeps the palette the platform
// gave the application.
class ApplicationAppearance : public QObject {
    Q_OBJECT
public:
    explicit ApplicationAppearance(QObject* parent = nullptr);
    ~ApplicationAppearance() override;

    // Starts following the desktop's preference (asked without waiting).
    void followDesktop();
    platform::DesktopColorScheme& desktop() { return desktop_; }

    bool isDark() const;

private:
    void apply();

    platform::DesktopColorScheme desktop_;
    QPalette platformPalette_;
};
