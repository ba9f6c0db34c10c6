#pragma once

#include "app/SoftwareUpdater.h"

#include <QObject>

// Writes what the updater reports to the application log.
class UpdaterLogger : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Receives the updater's reports from now on.
    void observe(SoftwareUpdater* updater);

    void didFindValidUpdate(const AppUpdate& update);
    void didNotFindUpdate();
    void didAbortWithError(const platform::Error& error);
    void willInstallUpdate(const AppUpdate& update);
};
