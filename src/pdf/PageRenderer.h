#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>

#include <condition_variable>
#include <mutex>
#include <thread>

// Renders pages on a worker thread that owns its own parsed document. The
// main thread hands it the document's bytes with a serial number and, as the
// view scrolls, the list of pages it wants now; a new list replaces what has
// not been started, so the worker never falls behind the view. Finished pages
// come back through rendered() on the main thread; the caller drops any whose
// serial is no longer shown.
class PageRenderer : public QObject {
    Q_OBJECT
public:
    struct Job {
        int page = 0;
        int scaleKey = 0; // pixels per point, times 1000
        bool operator==(const Job&) const = default;
    };

    // A page image never holds more pixels than this; deeper zooms draw it
    // enlarged, which bounds each render's memory and time.
    static constexpr qint64 kMaxPagePixels = 16ll * 1024 * 1024;

    explicit PageRenderer(QObject* parent = nullptr);
    ~PageRenderer() override;

    void setDocument(const QByteArray& bytes, quint64 serial);
    void request(const QList<Job>& jobs);

signals:
    void rendered(quint64 serial, int page, int scaleKey, const QImage& image);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    QByteArray bytes_;
    quint64 serial_ = 0;
    bool documentChanged_ = false;
    QList<Job> jobs_;
    void startWorker();
    std::thread thread_;
};
