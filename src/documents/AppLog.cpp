#include "documents/AppLog.h"

#include <QDir>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The serial queue of the log. It is made on first use and deliberately never
// destroyed: lines may still be queued while the process exits, and a writer
// thread torn down by static destructors could crash the exit.
class LogQueue {
public:
    static LogQueue& shared()
    {
        static LogQueue* queue = new LogQueue();
        return *queue;
    }

    void submit(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }

private:
    LogQueue()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
            job();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                busy_ = false;
                if (jobs_.empty())
                    idle_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
};

// The echo to standard output, on a thread of its own: a reader that stops
// reading (a full pipe, a stopped terminal) stalls only that thread. Lines that
// find too many still waiting are dropped from the echo; the file keeps them.
class EchoQueue {
public:
    static constexpr size_t kMaxPendingLines = 1000;

    static EchoQueue& shared()
    {
        static EchoQueue* queue = new EchoQueue(); // never destroyed, as the log's queue
        return *queue;
    }

    void submit(QByteArray line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (lines_.size() >= kMaxPendingLines)
                return;
            lines_.push_back(std::move(line));
        }
        wake_.notify_one();
    }

private:
    EchoQueue()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        for (;;) {
            QByteArray line;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !lines_.empty(); });
                line = std::move(lines_.front());
                lines_.pop_front();
            }
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
            std::fflush(stdout);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QByteArray> lines_;
};

QByteArray pathBytes(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

QString appLogTimestamp(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

std::optional<QString> appLogFolderURL()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return std::nullopt;
        base = home + QStringLiteral("/.local/state");
    }
    const QString folder = base + QLatin1Char('/') + QLatin1String(kAppLogFolderName);
    QDir dir(folder);
    if (!dir.exists()) {
        QDir().mkpath(folder); // a failure is ignored
        ::chmod(pathBytes(folder).constData(), 0700);
    }
    return folder;
}

void appLogAppend(const QByteArray& bytes)
{
    const std::optional<QString> folder = appLogFolderURL();
    if (!folder)
        return;
    const QByteArray file = pathBytes(*folder + QLatin1Char('/') + QLatin1String(kAppLogFileName));
    const QByteArray old = pathBytes(*folder + QLatin1Char('/') + QLatin1String(kAppLogOldFileName));

    struct stat st {};
    if (::stat(file.constData(), &st) == 0 && static_cast<qint64>(st.st_size) > kAppLogRotateAbove) {
        ::unlink(old.constData());
        ::rename(file.constData(), old.constData());
    }

    const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n <= 0)
            break;
        data += n;
        left -= n;
    }
    ::close(fd);
}

void appLogWriteLine(const QDateTime& date, const QString& message)
{
    const QString line = appLogTimestamp(date) + QLatin1Char(' ') + message + QLatin1Char('\n');
    appLogAppend(line.toUtf8());
}

void appLog(const QString& message)
{
    EchoQueue::shared().submit(message.toUtf8() + '\n');
    const QDateTime now = QDateTime::currentDateTimeUtc();
    LogQueue::shared().submit([now, message] { appLogWriteLine(now, message); });
}

void appLogWaitUntilIdle()
{
    LogQueue::shared().waitUntilIdle();
}
