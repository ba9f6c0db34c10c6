#pragma once

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace platform {

// The user's settings, stored as INI under the XDG config folder with the
// keys written exactly as the rest of the code names them ("editor.font.size").
// Values are read where they are used, with the default given at that point.
// INI files hold text, so every typed getter accepts the textual form a value
// takes after a round trip through the file ("true", "13", "2.5").
// The file may hold the text of open documents, so it and its folder are
// private to the user (0600 in a 0700 folder).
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

    // Stores the bytes produce() returns under key, with produce() and the
    // file's write on a background thread, so that a large value (the stored
    // session) never holds up the main thread. Writes land in the order asked;
    // a null result stores nothing. No changed() signal is sent.
    void setDataInBackground(const QString& key, std::function<QByteArray()> produce);
    // Blocks until every background write asked so far is on disk.
    void waitForBackgroundWrites();

    // Why the settings file could not be used at start (it is a FIFO, a
    // device, a folder): the program then runs on the defaults and stores
    // nothing. nullopt when the file is in use.
    const std::optional<QString>& unusableReason() const { return unusableReason_; }

    // Forgets every key (tests start from a clean slate with it).
    void clear();
    void sync();
    QString fileName() const;

signals:
    void changed(const QString& key);
    // A background write of key reached the file, or did not (a full disk,
    // a folder that takes no file); sent on the main thread.
    void backgroundWriteFinished(const QString& key, bool written);

private:
    Settings();
    QString storePath_;
    std::optional<QString> unusableReason_;
    std::unique_ptr<QSettings> store_;
    QThreadPool* writer_;
};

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
