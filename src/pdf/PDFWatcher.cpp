#include "pdf/PDFWatcher.h"

#include <QFile>
#include <QFileInfo>

PDFWatcher::PDFWatcher(QObject* parent)
    : QObject(parent)
{
}

void PDFWatcher::watch(const std::optional<QUrl>& url)
{
    if (url == url_)
        return;
    url_ = url;
    emit urlChanged();
    reload();
    startWatching();
}

void PDFWatcher::reload()
{
    if (!attemptReload())
        return;
    bumpTick();
}

bool PDFWatcher::attemptReload()
{
    if (!url_) {
        setDocument(nullptr);
        return true;
    }
    const QString path = url_->toLocalFile();
    if (!QFileInfo(path).isFile())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    // Read the whole file first and parse the copy: TeX rewrites the file in
    // place, so reading it lazily would mix two runs' bytes.
    const QByteArray bytes = file.readAll();
    if (!PDFDocument::looksComplete(bytes))
        return false;
    if (PDFDocumentPtr loaded = PDFDocument::fromData(bytes))
        setDocument(std::move(loaded));
    return true;
}

void PDFWatcher::setDocument(PDFDocumentPtr document)
{
    if (document == document_)
        return;
    document_ = std::move(document);
    emit documentChanged();
}

void PDFWatcher::bumpTick()
{
    ++reloadTick_;
    emit reloadTickChanged();
}

void PDFWatcher::startWatching()
{
    delete source_;
    source_ = nullptr;
    state_ = WatchState::idle;
    if (!url_)
        return;
    const QString path = url_->toLocalFile();
    const QFileInfo info(path);
    source_ = new QFileSystemWatcher(this);
    if (info.isFile()) {
        if (!source_->addPath(path)) {
            delete source_;
            source_ = nullptr;
            return;
        }
        state_ = WatchState::file;
        connect(source_, &QFileSystemWatcher::fileChanged, this, [this] { handleFileEvent(); });
        return;
    }
    if (!source_->addPath(info.absolutePath())) {
        delete source_;
        source_ = nullptr;
        return;
    }
    state_ = WatchState::folder;
    connect(source_, &QFileSystemWatcher::directoryChanged, this, [this] { handleFolderEvent(); });
}

void PDFWatcher::handleFileEvent()
{
    scheduleReload();
    // A file that was deleted or had another renamed over it drops out of the
    // watcher; watch whatever now has the path (or its folder meanwhile).
    if (source_ && url_ && !source_->files().contains(url_->toLocalFile()))
        startWatching();
}

void PDFWatcher::handleFolderEvent()
{
    if (!url_ || !QFileInfo(url_->toLocalFile()).isFile())
        return;
    reload();
    startWatching();
}

void PDFWatcher::scheduleReload()
{
    if (coalesce_.isPending())
        return;
    coalesce_.schedule(kCoalesceDelay, [this] { reload(); });
}
