#pragma once

#include "pdf/PDFDocument.h"
#include "platform/Scheduling.h"
#include "platform/WatchState.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <optional>

// The preview's document and the watch on its file. watch() loads the file and
// follows it on disk; every change reloads it 0.12 s after the first event, so
// the pieces of one TeX write give one reload. Each reload attempt bumps
// reloadTick, even when it keeps the old document (missing file, unreadable
// PDF); a file that TeX is still writing is not an attempt at all, and the
// next write tries again. Pages are only ever shown under their own file's
// name. Main thread only.
class PDFWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCoalesceDelay{120};
    // A larger file is not previewed: the whole file is held in memory while
    // it is shown.
    static constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;

    explicit PDFWatcher(QObject* parent = nullptr);

    const PDFDocumentPtr& document() const { return document_; }
    const std::optional<QUrl>& url() const { return url_; }
    qint64 reloadTick() const { return reloadTick_; }
    // Why the file on disk is not shown (missing, unreadable, too large, no
    // memory to read it), or empty. With a document present, the document is
    // the last good version of the same file.
    const QString& problem() const { return problem_; }

    // Makes url the watched file, loads it and arms the watch; nothing when it
    // is already the watched one. The document of another file never stays:
    // an absent url, or one whose file cannot be shown, leaves none.
    void watch(const std::optional<QUrl>& url);
    // Loads the file again and bumps the tick; the watch is left as it is.
    void reload();

    // What is watched now: nothing, the file, or its folder while it is missing.
    using WatchState = platform::WatchState;
    WatchState watchState() const { return state_; }

signals:
    void documentChanged();
    void urlChanged();
    void reloadTickChanged();
    void problemChanged();

private:
    // Loads the file when it is complete; false when it is still being written.
    bool attemptReload();
    void startWatching();
    void handleFileEvent();
    void handleFolderEvent();
    void scheduleReload();
    void setDocument(PDFDocumentPtr document);
    void setProblem(const QString& problem);
    // Drops the document shown, whose file is no longer what it shows.
    void refuse(const QString& problem);
    void bumpTick();

    PDFDocumentPtr document_;
    std::optional<QUrl> url_;
    // The file the document was read from.
    std::optional<QUrl> documentURL_;
    qint64 reloadTick_ = 0;
    QString problem_;
    QFileSystemWatcher* source_ = nullptr;
    WatchState state_ = WatchState::idle;
    platform::DelayedWork coalesce_;
};
