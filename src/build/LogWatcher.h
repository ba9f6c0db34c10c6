#pragma once

#include "build/BuildIssue.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QFileSystemWatcher;

// Watches the build log: holds its text and the issues parsed from it, and
// reads it again whenever the file changes.
class LogWatcher : public QObject {
    Q_OBJECT
public:
    explicit LogWatcher(QObject* parent = nullptr);
    ~LogWatcher() override;

    using Parser = std::function<QList<BuildIssue>(const QString& logText)>;
    // Turns the log's text into issues; until a real parser is installed the
    // log yields none.
    Parser parser;

    const QList<BuildIssue>& issues() const { return issues_; }
    const QString& rawText() const { return rawText_; }
    const std::optional<QUrl>& url() const { return url_; }

    // Nothing when url equals the current one. Otherwise stores it, loads the
    // log (UTF-8, else ISO Latin-1) and its issues, or clears both when the
    // file cannot be read, and watches the file.
    void setURL(const std::optional<QUrl>& url);
    // Reads the current file again.
    void reload();

signals:
    void changed();

private:
    void watchCurrentFile();

    QList<BuildIssue> issues_;
    QString rawText_;
    std::optional<QUrl> url_;
    QFileSystemWatcher* watcher_ = nullptr;
};
