#pragma once

#include "platform/AppInfo.h"
#include "platform/Expected.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// A newer release announced by the update feed.
struct AppUpdate {
    QString displayVersion; // "1.4"
    QString version;        // the build number, "212"; may be empty
};

// Checks an update feed when the user asks, and tells the user what it found.
// The feed is a small JSON object, {"version": "1.4", "build": "212"}, at the
// address stored under "app.updateFeedURL". The updater only compares versions:
// it never downloads or runs a release.
class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    explicit SoftwareUpdater(platform::AppInfo current, QObject* parent = nullptr);

    // A check started by the user; ignored while one is running.
    void checkForUpdates();
    bool isChecking() const { return !reply_.isNull(); }

    // The release a feed announces; nullopt when the text is no such feed.
    static std::optional<AppUpdate> parseFeed(const QByteArray& json);
    // Whether the release is newer than the running one: a higher version,
    // or the same version with a higher build number.
    static bool isNewer(const AppUpdate& update, const platform::AppInfo& current);

    static constexpr const char* kFeedURLKey = "app.updateFeedURL";
    static constexpr qint64 kMaxFeedBytes = 64 * 1024;
    static constexpr int kTimeoutMs = 15000;

signals:
    void didFindValidUpdate(const AppUpdate& update);
    void didNotFindUpdate();
    void didAbortWithError(const platform::Error& error);
    // Part of the updater protocol; this updater installs nothing, so it is never emitted.
    void willInstallUpdate(const AppUpdate& update);

private:
    void finish(QNetworkReply* reply);
    void abortCheck(const QString& reason);

    platform::AppInfo current_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    bool tooLarge_ = false;
};
