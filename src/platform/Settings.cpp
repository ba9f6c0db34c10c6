#include "platform/Settings.h"

#include "platform/HeapMemory.h"
#include "platform/SafeFileWrite.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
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
// Past this size the memory of a write (the file's text) is handed back to
// the system afterwards instead of staying in the heap.
constexpr qsizetype kLargeValueBytes = 1 << 20;

bool isHexDigit(char16_t u)
{
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

void appendHexEscape(QByteArray& out, char16_t u)
{
    out += "\\x";
    out += QByteArray::number(u, 16);
}

// A key as QSettings escapes it: letters, digits, "_", "-" and "." as they
// are, "/" as "\\", everything else as %XX or %UXXXX.
void appendKey(QByteArray& out, const QString& key)
{
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-'
            || u == u'.') {
            out += char(u);
        } else if (u == u'/') {
            out += '\\';
        } else if (u <= 0xFF) {
            out += '%';
            out += QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        } else {
            out += "%U";
            out += QByteArray::number(u, 16).rightJustified(4, '0').toUpper();
        }
    }
}

// A string in double quotes. Control characters and lone surrogates become
// \x escapes; since the reader takes every hex digit after \x as part of the
// code, a hex digit right after one is escaped too.
void appendQuoted(QByteArray& out, const QString& text)
{
    out += '"';
    bool afterHexEscape = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (afterHexEscape && isHexDigit(u)) {
            appendHexEscape(out, u);
            continue;
        }
        afterHexEscape = false;
        switch (u) {
        case u'\\': out += "\\\\"; continue;
        case u'"': out += "\\\""; continue;
        case u'\n': out += "\\n"; continue;
        case u'\r': out += "\\r"; continue;
        case u'\t': out += "\\t"; continue;
        default: break;
        }
        if (u < 0x20 || u == 0x7F) {
            appendHexEscape(out, u);
            afterHexEscape = true;
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += QStringView(text).mid(i, 2).toUtf8();
            ++i;
        } else if (QChar::isSurrogate(u)) {
            appendHexEscape(out, u);
            afterHexEscape = true;
        } else {
            out += QStringView(text).mid(i, 1).toUtf8();
        }
    }
    out += '"';
}

// A value in the textual form QSettings gives it in an INI file.
QString iniValueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QStringLiteral("@ByteArray(") + QLatin1String(value.toByteArray()) + QLatin1Char(')');
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        const QString text = value.toString();
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    }
    default: {
        const bool dateTime = value.typeId() == QMetaType::QDateTime;
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << value;
        return (dateTime ? QStringLiteral("@DateTime(") : QStringLiteral("@Variant(")) + QLatin1String(bytes) + QLatin1Char(')');
    }
    }
}

} // namespace

QByteArray iniFileBytes(const QVariantMap& values)
{
    QByteArray out;
    if (values.isEmpty())
        return out;
    out += "[General]\n";
    for (auto it = values.begin(); it != values.end(); ++it) {
        appendKey(out, it.key());
        out += '=';
        const QVariant& value = it.value();
        // A one-item QVariantList is written whole, as QSettings does, so that it
        // reads back as a list.
        if (value.typeId() == QMetaType::QStringList
            || (value.typeId() == QMetaType::QVariantList && value.toList().size() != 1)) {
            const QVariantList items = value.toList();
            if (items.isEmpty())
                out += "@Invalid()"; // as QSettings writes an empty list
            for (qsizetype i = 0; i < items.size(); ++i) {
                if (i)
                    out += ", ";
                appendQuoted(out, iniValueText(items[i]));
            }
        } else {
            appendQuoted(out, iniValueText(value));
        }
        out += '\n';
    }
    return out;
}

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
    // A file that cannot be read (left to root by a run under sudo) holds the
    // user's settings all the same: a write would replace them by defaults.
    // It is left untouched, like a file that is not a regular one, which is
    // never opened, not even to read. The program then starts from the
    // defaults and keeps what is set in memory only.
    if (const std::optional<QString> unreadable = SafeFileWrite::whyUnreadable(storePath_))
        unusableReason_ = QStringLiteral("it can’t be read (%1)").arg(*unreadable);
    else
        unusableReason_ = makeSettingsFilePrivate(storePath_);
    if (unusableReason_)
        return;
    // QSettings only reads here; every write is ours, checked to the end.
    QSettings reader(storePath_, QSettings::IniFormat);
    for (const QString& key : reader.allKeys())
        values_.insert(key, reader.value(key));
}

void Settings::changedInMemory()
{
    if (unusableReason_ || writeScheduled_)
        return;
    // Every change made in this turn of the event loop goes into one write.
    writeScheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { startWrite(); }, Qt::QueuedConnection);
}

void Settings::startWrite()
{
    if (!writeScheduled_)
        return;
    writeScheduled_ = false;
    // The map is shared with the writer, not copied; a later change makes the
    // main thread's own copy. A write still waiting to start takes the newest
    // values instead, so a run of changes costs one write.
    {
        QMutexLocker lock(&pendingMutex_);
        pendingValues_ = values_;
        if (std::exchange(writeQueued_, true))
            return;
    }
    writer_->start([this, path = storePath_] {
        QVariantMap values;
        {
            QMutexLocker lock(&pendingMutex_);
            values = std::move(*pendingValues_);
            pendingValues_.reset();
            writeQueued_ = false;
        }
        const QByteArray bytes = iniFileBytes(values);
        values.clear();
        const Expected<Done> written = SafeFileWrite::write(path, bytes);
        if (bytes.size() >= kLargeValueBytes)
            releaseFreeHeapMemory();
        const QString error = written ? QString() : written.error().localizedDescription;
        QMetaObject::invokeMethod(this, [this, ok = bool(written), error] { emit fileWritten(ok, error); }, Qt::QueuedConnection);
    });
}

void Settings::waitForBackgroundWrites()
{
    startWrite();
    writer_->waitForDone();
}

bool Settings::contains(const QString& key) const
{
    return values_.contains(key);
}

QVariant Settings::value(const QString& key) const
{
    return values_.value(key);
}

bool Settings::boolValue(const QString& key, bool defaultValue) const
{
    const QVariant v = values_.value(key);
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
    const QVariant v = values_.value(key);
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
    const QVariant v = values_.value(key);
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? d : defaultValue;
}

QString Settings::stringValue(const QString& key, const QString& defaultValue) const
{
    const QVariant v = values_.value(key);
    if (!v.isValid())
        return defaultValue;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

std::optional<QString> Settings::optionalString(const QString& key) const
{
    const QVariant v = values_.value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

QStringList Settings::stringListValue(const QString& key) const
{
    const QVariant v = values_.value(key);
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
    const QVariant v = values_.value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toByteArray();
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    const auto found = values_.constFind(key);
    const bool had = found != values_.constEnd();
    const QVariant old = had ? *found : QVariant();
    values_.insert(key, value);
    const bool differs = !had || old.toString() != value.toString() || old.typeId() != value.typeId()
                         || old.toStringList() != value.toStringList() || old.toByteArray() != value.toByteArray();
    if (!differs)
        return;
    changedInMemory();
    emit changed(key);
}

void Settings::remove(const QString& key)
{
    if (values_.remove(key) == 0)
        return;
    changedInMemory();
    emit changed(key);
}

void Settings::clear()
{
    const QStringList keys = values_.keys();
    values_.clear();
    changedInMemory();
    waitForBackgroundWrites();
    for (const QString& key : keys)
        emit changed(key);
}

void Settings::sync()
{
    waitForBackgroundWrites();
}

QString Settings::fileName() const
{
    return storePath_;
}

} // namespace platform
