#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class QThreadPool;

namespace platform {

// The user's settings, stored as INI under the XDG config folder with the
// keys written exactly as the rest of the code names them ("editor.font.size").
// Values are read where they are used, with the default given at that point.
// INI files hold text, so every typed getter accepts the textual form a value
// takes after a round trip through the file ("true", "13", "2.5").
// The file and its folder are private to the user (0600 in a 0700 folder).
// The file is written by replacing it whole, and only once the new text is
// entirely on disk: a full disk leaves the old file as it was.
class Settings : public QObject {
    Q_OBJECT
public:
    static Settings& instance();

    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;

    bool boolValue(const QString& key, bool defaultValue) const;
    int intValue(const QString& key, int defaultValue) const;
    double doubleValue(const QString& key, double defaultValue) const;
    QString stringValue(const QString& key, const QString& defaultValue = {}) const;
    // Absent (or stored as INI's "@Invalid()" for an empty list) reads as empty.
    QStringList stringListValue(const QString& key) const;
    // nullopt when absent.
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;

    // Stores at once and emits changed(key) when the stored value differs.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Changes reach the file shortly after they are made, in one write per
    // turn of the event loop, made on a background thread. Blocks until
    // everything set so far is on disk (or its write failed).
    void waitForBackgroundWrites();

    // Why the settings file could not be used at start (it cannot be read;
    // it is a FIFO, a device, a folder): the program then runs on the
    // defaults and stores nothing. nullopt when the file is in use.
    const std::optional<QString>& unusableReason() const { return unusableReason_; }

    // Forgets every key (tests start from a clean slate with it).
    void clear();
    void sync();
    QString fileName() const;

signals:
    void changed(const QString& key);
    // A write of the file ended; when it failed, error says why and the file
    // still holds what it held before. Sent on the main thread.
    void fileWritten(bool written, const QString& error);

private:
    Settings();
    void changedInMemory();
    void startWrite();

    QString storePath_;
    std::optional<QString> unusableReason_;
    QVariantMap values_;
    bool writeScheduled_ = false;
    QMutex pendingMutex_;
    std::optional<QVariantMap> pendingValues_; // the newest values for a write not yet started
    bool writeQueued_ = false;
    QThreadPool* writer_;
};

// The INI text of values as QSettings reads it back: one [General] section,
// keys and values escaped the way it expects, every value a quoted string
// (lists as quoted strings separated by commas).
QByteArray iniFileBytes(const QVariantMap& values);

// The settings file, $XDG_CONFIG_HOME/quirepad/quirepad.ini.
QString settingsFilePath();

// Makes the settings file and its folder private to the user: the folder is
// created 0700 (or tightened to it), the file created empty 0600 when missing
// (or tightened to it). A symbolic link (a settings file kept among the
// user's dotfiles) stays a link; the file it points to is made 0600, since
// every write lands there. Only regular files are touched, and nothing here
// blocks: the answer is nullopt when the file can be used, else why not.
std::optional<QString> makeSettingsFilePrivate(const QString& fileName);

} // namespace platform
