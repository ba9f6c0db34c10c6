#include "build/LogWatcher.h"

#include "build/LaTeXLogParser.h"
#include "platform/Scheduling.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A log that grows while it is read is read on in steps of at least this.
constexpr qint64 kReadGrowthBytes = 64 * 1024;

const QString kTruncatedNote =
    QStringLiteral("\n[The log is larger than %1 MB; only its beginning is read.]\n");

} // namespace

LogWatcher::LogWatcher(QObject* parent)
    : QObject(parent)
{
    reloadTimer_.setSingleShot(true);
    reloadTimer_.setInterval(kReloadIntervalMs);
    connect(&reloadTimer_, &QTimer::timeout, this, &LogWatcher::reload);
}

LogWatcher::~LogWatcher() = default;

LogWatcher::Snapshot LogWatcher::load(const QString& path)
{
    // Opened without blocking and read only when it is a regular file: a log
    // that is a FIFO would otherwise hold a worker until someone writes to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    // One buffer of the size the file has now, grown only when TeX writes
    // on while it is read; one byte over the limit tells a runaway log.
    QByteArray bytes(qMin(file.size(), kMaxLogBytes) + 1, Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        got += n;
        if (got == bytes.size()) {
            if (got > kMaxLogBytes)
                break;
            bytes.resize(qMin(got + qMax<qint64>(got, kReadGrowthBytes), kMaxLogBytes + 1));
        }
    }
    bytes.truncate(got);
    const bool truncated = bytes.size() > kMaxLogBytes;
    if (truncated) {
        bytes.truncate(kMaxLogBytes);
        // Whole lines only, so no character is cut at the end.
        const qsizetype lastBreak = bytes.lastIndexOf('\n');
        if (lastBreak >= 0)
            bytes.truncate(lastBreak + 1);
    }
    // The log names files relative to the folder TeX ran in, the log's own.
    const QDir folder = QFileInfo(path).absoluteDir();
    const LaTeXLogParser::FileExists exists = [folder](const QString& name) {
        return QFileInfo(folder, name).isFile();
    };
    Snapshot snapshot;
    snapshot.text = LaTeXLogParser::decodeLog(bytes);
    snapshot.issues = LaTeXLogParser::parseBytes(bytes, exists);
    if (truncated)
        snapshot.text += kTruncatedNote.arg(kMaxLogBytes / (1024 * 1024));
    return snapshot;
}

void LogWatcher::setURL(const std::optional<QUrl>& url)
{
    if (url == url_)
        return;
    url_ = url;
    reload();
    watch();
}

void LogWatcher::reload()
{
    reloadTimer_.stop();
    const platform::Generation::Ticket generation = reads_.next();
    if (!url_) {
        apply(generation, {});
        return;
    }
    // One read at a time: a change during a read is read once it is done.
    if (reading_) {
        readAgain_ = true;
        return;
    }
    reading_ = true;
    const QString path = url_->toLocalFile();
    platform::runBlockingInBackground<Snapshot>([path] { return load(path); }, this,
                                        [this, generation](Snapshot snapshot) {
                                            reading_ = false;
                                            apply(generation, std::move(snapshot));
                                            if (std::exchange(readAgain_, false))
                                                reload();
                                        });
}

void LogWatcher::apply(platform::Generation::Ticket generation, Snapshot snapshot)
{
    if (!reads_.isCurrent(generation))
        return;
    // Every parse makes new identifiers, so new issues differ unless both
    // lists are empty.
    if (snapshot.text == rawText_ && snapshot.issues == issues_)
        return;
    rawText_ = std::move(snapshot.text);
    issues_ = std::move(snapshot.issues);
    emit changed();
}

void LogWatcher::scheduleReload()
{
    // A throttle rather than a debounce: a run that writes without pause is
    // still read every interval.
    if (!reloadTimer_.isActive())
        reloadTimer_.start();
}

void LogWatcher::watch()
{
    // The old source may be the one whose signal is being handled.
    if (source_) {
        source_->disconnect(this);
        source_->deleteLater();
    }
    source_ = nullptr;
    state_ = WatchState::idle;
    if (!url_)
        return;
    const QString path = url_->toLocalFile();
    if (!QFileInfo::exists(path)) {
        watchFolder();
        return;
    }
    auto* source = new QFileSystemWatcher(this);
    if (!source->addPath(path)) {
        delete source;
        return;
    }
    connect(source, &QFileSystemWatcher::fileChanged, this, &LogWatcher::handleEvent);
    source_ = source;
    state_ = WatchState::file;
}

void LogWatcher::watchFolder()
{
    const QString folder = QFileInfo(url_->toLocalFile()).absolutePath();
    if (!QFileInfo(folder).isDir())
        return;
    auto* source = new QFileSystemWatcher(this);
    if (!source->addPath(folder)) {
        delete source;
        return;
    }
    connect(source, &QFileSystemWatcher::directoryChanged, this, &LogWatcher::handleFolderEvent);
    source_ = source;
    state_ = WatchState::folder;
}

void LogWatcher::handleEvent()
{
    scheduleReload();
    // A deleted or replaced file drops out of the watch: arm it afresh, on
    // the new file at that path or on the folder.
    if (!url_ || !source_)
        return;
    const QString path = url_->toLocalFile();
    if (!source_->files().contains(path) || !QFileInfo::exists(path))
        watch();
}

void LogWatcher::handleFolderEvent()
{
    if (!url_ || !QFileInfo::exists(url_->toLocalFile()))
        return;
    scheduleReload();
    watch();
}
