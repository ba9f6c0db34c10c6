#pragma once

#include "platform/NotificationHub.h"

#include <QList>
#include <QObject>

// Records every post of the given names while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const QStringList& names)
    {
        for (const QString& name : names)
            platform::NotificationHub::instance().observe(name, &context_,
                                                         [this](const platform::Notification& n) { posted.append(n); });
    }
    QList<platform::Notification> posted;

private:
    QObject context_;
};

// The app's notification names, for recorders that must see any of them.
QStringList allAppNotificationNames();
