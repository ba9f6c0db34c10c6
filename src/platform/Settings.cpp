#include "platform/Settings.h"

#include "platform/HeapMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr const char* kOrganization = "quirepad";
constexpr const char* kApplication = "quirepad";
// Writing a value takes several times its size while the settings file is
// made (the value as text, escaped, the whole file); past this size that
// memory is handed back to the system afterwards instead of staying in the
// heap, freed but counted against the program.
constexpr qsizetype kLargeValueBytes = 1 << 20;
} // namespace

Settings& Settings::instance()
{
    static Settings* settings = new Settings(); // lives until the process ends
    return *settings;
}

QString settingsFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
           + QLatin1String(kOrganization) + QLatin1Char('/') + QLatin1String(kApplication) + QStringLiteral(".ini");
}

std::optional<QString> makeSettingsFilePrivate(const QString& fileName)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    const QByteArray nativeFolder = QFile::encodeName(folder);
    struct stat folderBefore {};
    const bool folderExisted = ::lstat(nativeFolder.constData(), &folderBefore) == 0;
    QDir().mkpath(folder);
    // A folder of ours is made private; one the user links elsewhere is left
    // as the user keeps it.
    if (!folderExisted || !S_ISLNK(folderBefore.st_mode))
        ::chmod(nativeFolder.constData(), 0700);
    const QByteArray file = QFile::encodeName(fileName);
    // Created before any write, since a replacing save keeps the mode it
    // finds. The link, if any, is followed, and O_NONBLOCK keeps a FIFO from
    // holding up the start (with no reader it fails at once with ENXIO).
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ENXIO || errno == EISDIR)
            return QStringLiteral("it is not a regular file");
        return std::nullopt; // unreadable or on a read-only disk: the store reports it when it writes
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular)
        ::fchmod(fd, 0600);
    ::close(fd);
    if (!regular)
        return QStringLiteral("it is not a regular file");
    return std::nullopt;
}

Settings::Settings()
    : storePath_(settingsFilePath())
    , writer_(new QThreadPool(this))
{
    writer_->setMaxThreadCount(1); // one writer keeps the writes in order
    unusableReason_ = makeSettingsFilePrivate(storePath_);
    // A file that is not a regular one is never opened, not even to read:
    // the store then points beneath it, where no file can be, and so starts
    // from the defaults and keeps what is set in memory only.
    if (unusableReason_)
        storePath_ += QStringLiteral("/unused");
    store_ = std::make_unique<QSettings>(storePath_, QSettings::IniFormat);
}

void Settings::setDataInBackground(const QString& key, std::function<QByteArray()> produce)
{
    writer_->start([this, key, path = storePath_, produce = std::move(produce)] {
        const QByteArray bytes = produce();
        if (bytes.isNull())
            return;
        // A store of this thread's own; QSettings shares one cache per file
        // between its objects, so the main thread reads the new value at once.
        bool written = false;
        {
            QSettings store(path, QSettings::IniFormat);
            store.setValue(key, bytes);
            store.sync();
            written = store.status() == QSettings::NoError;
        }
        if (bytes.size() >= kLargeValueBytes)
            releaseFreeHeapMemory();
        QMetaObject::invokeMethod(this, [this, key, written] { emit backgroundWriteFinished(key, written); }, Qt::QueuedConnection);
    });
}

void Settings::waitForBackgroundWrites()
{
    writer_->waitForDone();
}

bool Settings::contains(const QString& key) const
{
    return store_->contains(key);
}

QVariant Settings::value(const QString& key) const
{
    return store_->value(key);
}

bool Settings::boolValue(const QString& key, bool defaultValue) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return defaultValue;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"))
        return false;
    return defaultValue;
}

int Settings::intValue(const QString& key, int defaultValue) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    const int i = v.toString().trimmed().toInt(&ok);
    if (ok)
        return i;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? static_cast<int>(d) : defaultValue;
}

double Settings::doubleValue(const QString& key, double defaultValue) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? d : defaultValue;
}

QString Settings::stringValue(const QString& key, const QString& defaultValue) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return defaultValue;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

std::optional<QString> Settings::optionalString(const QString& key) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

QStringList Settings::stringListValue(const QString& key) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return {};
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    // A one-element list comes back from INI as a plain string.
    if (v.typeId() == QMetaType::QString)
        return v.toString().isEmpty() ? QStringList{} : QStringList{v.toString()};
    return v.toStringList();
}

std::optional<QByteArray> Settings::dataValue(const QString& key) const
{
    const QVariant v = store_->value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toByteArray();
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    const QVariant old = store_->value(key);
    store_->setValue(key, value);
    if (!old.isValid() || old.toString() != value.toString() || old.typeId() != value.typeId()
        || old.toStringList() != value.toStringList() || old.toByteArray() != value.toByteArray())
        emit changed(key);
}

void Settings::remove(const QString& key)
{
    waitForBackgroundWrites(); // a write still under way would bring the key back
    const bool had = store_->contains(key);
    store_->remove(key);
    if (had)
        emit changed(key);
}

void Settings::clear()
{
    waitForBackgroundWrites();
    const QStringList keys = store_->allKeys();
    store_->clear();
    store_->sync();
    for (const QString& key : keys)
        emit changed(key);
}

void Settings::sync()
{
    store_->sync();
}

QString Settings::fileName() const
{
    return store_->fileName();
}

} // namespace platform
