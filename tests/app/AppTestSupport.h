#pragma once

#include "StoredSessionReset.h"
#include "TestSupport.h"
#include "app/QuirepadApp.h"
#include "documents/RecentDocuments.h"
#include "platform/Alerts.h"
#include "platform/DesktopServices.h"
#include "platform/NotificationHub.h"

#include <QList>
#include <QObject>
#include <gtest/gtest.h>

#include <memory>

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

// Fresh settings, no recent documents, and the desktop and alerts answered by
// the test; the app itself is made by each test or fixture.
class AppTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::resetSettings();
        RecentDocuments::shared().setUrls({});
        platform::setDesktopServices(desktop);
        platform::setAlertPresenter(alerts);
    }
    void TearDown() override
    {
        app.reset();
        platform::setDesktopServices(nullptr);
        platform::setAlertPresenter(nullptr);
    }

    std::shared_ptr<platform::RecordingDesktopServices> desktop = std::make_shared<platform::RecordingDesktopServices>();
    std::shared_ptr<platform::ScriptedAlertPresenter> alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    std::unique_ptr<QuirepadApp> app;
};
