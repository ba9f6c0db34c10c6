#include "build/LogWatcher.h"

#include "documents/TextFileIO.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStringDecoder>

LogWatcher::LogWatcher(QObject* parent)
    : QObject(parent)
{
}

LogWatcher::~LogWatcher() = default;

namespace {

// TeX writes its log in the input's encoding or in bytes; UTF-8 first, then
// ISO Latin-1, which takes any byte.
QString decodeLog(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

} // namespace

void LogWatcher::setURL(const std::optional<QUrl>& url)
{
    if (url == url_)
        return;
    url_ = url;
    reload();
    watchCurrentFile();
}

void LogWatcher::reload()
{
    QString text;
    QList<BuildIssue> issues;
    if (url_) {
        const platform::Expected<QByteArray> bytes = TextFileIO::readBytes(url_->toLocalFile());
        if (bytes) {
            text = decodeLog(*bytes);
            if (parser)
                issues = parser(text);
        }
    }
    if (text == rawText_ && issues == issues_)
        return;
    rawText_ = text;
    issues_ = issues;
    emit changed();
}

void LogWatcher::watchCurrentFile()
{
    delete watcher_;
    watcher_ = nullptr;
    if (!url_)
        return;
    watcher_ = new QFileSystemWatcher(this);
    const QString path = url_->toLocalFile();
    // The folder too: the log may not exist yet, and TeX may replace it.
    watcher_->addPath(QFileInfo(path).absolutePath());
    if (QFileInfo::exists(path))
        watcher_->addPath(path);
    auto onEvent = [this, path] {
        if (QFileInfo::exists(path) && !watcher_->files().contains(path))
            watcher_->addPath(path);
        reload();
    };
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, onEvent);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, onEvent);
}
