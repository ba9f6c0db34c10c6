#include "pdf/PDFWatcher.h"

#include "documents/AppLog.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <new>

namespace {

QString dataSize(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

PDFWatcher::PDFWatcher(QObject* parent)
    : QObject(parent)
{
}

void PDFWatcher::watch(const std::optional<QUrl>& url)
{
    if (url == url_)
        return;
    url_ = url;
    setProblem(QString());
    // The pages on screen belong to the file watched so far; under the new
    // name they would pass for a file they are not.
    if (documentURL_ != url_)
        setDocument(nullptr);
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
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo(path).isFile()) {
        setProblem(tr("PDF not found"));
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setProblem(tr("“%1” cannot be opened: %2").arg(name, file.errorString()));
        return true;
    }
    const qint64 size = file.size();
    if (size > kMaxFileSize) {
        refuse(tr("“%1” is too large to preview (%2; the preview reads files up to %3). Open it in the default app with the "
                  "button above.")
                   .arg(name, dataSize(size), dataSize(kMaxFileSize)));
        return true;
    }
    // Read the whole file first and parse the copy: TeX rewrites the file in
    // place, so reading it lazily would mix two runs' bytes. Memory may still
    // run out: then the preview says so, and the program with the user's
    // unsaved text goes on.
    try {
        QByteArray bytes(size, Qt::Uninitialized);
        const qint64 read = file.read(bytes.data(), size);
        if (read < 0)
            return true;
        bytes.truncate(read);
        if (!PDFDocument::looksComplete(bytes)) {
            // Still being written, or left cut off by a build that was
            // stopped: the next write tries again.
            setProblem(tr("“%1” is incomplete (a build may have stopped while writing it).").arg(name));
            return false;
        }
        PDFDocumentPtr loaded = PDFDocument::fromData(bytes);
        if (!loaded) {
            setProblem(tr("“%1” cannot be read as a PDF.").arg(name));
            return true;
        }
        setProblem(QString());
        documentURL_ = url_;
        setDocument(std::move(loaded));
    } catch (const std::bad_alloc&) {
        refuse(tr("There is not enough memory to preview “%1” (%2). Open it in the default app with the button above.")
                   .arg(name, dataSize(size)));
    }
    return true;
}

void PDFWatcher::refuse(const QString& problem)
{
    appLog(QStringLiteral("[PDFView] not shown: ") + problem);
    setDocument(nullptr);
    setProblem(problem);
}

void PDFWatcher::setProblem(const QString& problem)
{
    if (problem == problem_)
        return;
    problem_ = problem;
    emit problemChanged();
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
    // Called from the old watcher's own signal when the file was replaced:
    // it is let go after that signal returns, never deleted inside it.
    if (source_) {
        source_->disconnect(this);
        source_->deleteLater();
    }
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
