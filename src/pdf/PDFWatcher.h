#pragma once

#include "pdf/PDFDocument.h"
#include "platform/Scheduling.h"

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
// next write tries again. Main thread only.
class PDFWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCoalesceDelay{120};

    explicit PDFWatcher(QObject* parent = nullptr);

    const PDFDocumentPtr& document() const { return document_; }
    const std::optional<QUrl>& url() const { return url_; }
    qint64 reloadTick() const { return reloadTick_; }

    // Makes url the watched file, loads it and arms the watch; nothing when it
    // is already the watched one. An absent url clears the document.
    void watch(const std::optional<QUrl>& url);
    // Loads the file again and bumps the tick; the watch is left as it is.
    void reload();

    // What is watched now: nothing, the file, or its folder while it is missing.
    enum class WatchState { idle, file, folder };
    WatchState watchState() const { return state_; }

signals:
    void documentChanged();
    void urlChanged();
    void reloadTickChanged();

private:
    // Loads the file when it is complete; false when it is still being written.
    bool attemptReload();
    void startWatching();
    void handleFileEvent();
    void handleFolderEvent();
    void scheduleReload();
    void setDocument(PDFDocumentPtr document);
    void bumpTick();

    PDFDocumentPtr document_;
    std::optional<QUrl> url_;
    qint64 reloadTick_ = 0;
    QFileSystemWatcher* source_ = nullptr;
    WatchState state_ = WatchState::idle;
    platform::DelayedWork coalesce_;
};
