#pragma once

#include "settings/SettingsKeys.h"

#include <QList>
#include <QObject>
#include <QUrl>

// The documents opened or saved most recently, newest first, at most ten,
// kept in the settings under "recent.documents". One list per process.
class RecentDocuments : public QObject {
    Q_OBJECT
public:
    static RecentDocuments& shared();

    // Reads the stored list, keeping the URLs whose files still exist.
    RecentDocuments();

    QList<QUrl> urls() const { return urls_; }
    // Assigning an equal list stores it without notifying.
    void setUrls(const QList<QUrl>& urls);

    void add(const QUrl& url);
    void clear();
    void save();

    static constexpr int kLimit = 10;
    static constexpr const char* kSettingsKey = settingskeys::recentDocuments;

signals:
    void urlsChanged();

private:
    QList<QUrl> urls_;
};
