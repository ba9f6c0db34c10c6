#pragma once

#include "build/BuildIssue.h"
#include "platform/Generation.h"
#include "platform/WatchState.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <optional>

class QFileSystemWatcher;

// Follows the build log: holds its text and the issues parsed from it, and
// reads both again whenever the file changes. While the file does not exist
// its folder is watched until it appears. Reading, decoding and parsing run
// off the main thread; bursts of changes are read at most once per
// kReloadInterval, and only the newest read is kept.
class LogWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kReloadIntervalMs = 100;
    // A runaway log is read up to this size; what follows is left out.
    static constexpr qint64 kMaxLogBytes = 16 * 1024 * 1024;

    explicit LogWatcher(QObject* parent = nullptr);
    ~LogWatcher() override;

    const QList<BuildIssue>& issues() const { return issues_; }
    const QString& rawText() const { return rawText_; }
    const std::optional<QUrl>& url() const { return url_; }

    // Nothing when url equals the current one. Otherwise follows the new
    // file: reads it (an absent URL or an unreadable file clears the text and
    // the issues) and arms the watch on it, or on its folder while it does
    // not exist, or on nothing when neither exists.
    void setURL(const std::optional<QUrl>& url);
    // Reads the current file again now.
    void reload();

    // What is armed, for the owner's diagnostics and for tests.
    using WatchState = platform::WatchState;
    WatchState watchState() const { return state_; }

    struct Snapshot {
        QString text;
        QList<BuildIssue> issues;
    };
    // Reads, decodes and parses one log; any thread.
    static Snapshot load(const QString& path);

signals:
    // The text or the issues changed.
    void changed();

private:
    void watch();
    void watchFolder();
    void handleEvent();
    void handleFolderEvent();
    void scheduleReload();
    void apply(platform::Generation::Ticket generation, Snapshot snapshot);

    QList<BuildIssue> issues_;
    QString rawText_;
    std::optional<QUrl> url_;
    QFileSystemWatcher* source_ = nullptr;
    WatchState state_ = WatchState::idle;
    QTimer reloadTimer_;
    platform::Generation reads_;
    bool reading_ = false;
    bool readAgain_ = false;
};
