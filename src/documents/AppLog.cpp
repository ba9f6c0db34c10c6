#include "documents/AppLog.h"

#include <QDir>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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

// The echo to standard output, on a thread of its own, written with write(2)
// and never through the shared stdio stream: a thread blocked inside stdout
// would hold the stream's lock, and whoever flushes stdout next (libdbus at
// start-up, the exit-time flush) would wait with it. A pipe or terminal is
// written through a descriptor of our own opened non-blocking, so a reader
// that stops reading costs dropped echo lines, never a wait. Lines that find
// too many still waiting are dropped from the echo; the file keeps them.
class EchoQueue {
public:
    static constexpr size_t kMaxPendingLines = 1000;
    // How long a full pipe may keep one line waiting before it is dropped.
    static constexpr int kFullOutputWaitMs = 200;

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
            echo(line);
        }
    }

    // The descriptor to write standard output through, or -1 to drop the line.
    // Regular files never keep a writer waiting and are written directly;
    // sockets are written with MSG_DONTWAIT; anything else gets a descriptor of
    // its own, opened anew when standard output is replaced.
    int outputDescriptor(bool& isSocket)
    {
        struct stat st {};
        isSocket = false;
        if (::fstat(STDOUT_FILENO, &st) != 0)
            return -1;
        if (S_ISREG(st.st_mode))
            return STDOUT_FILENO;
        if (S_ISSOCK(st.st_mode)) {
            isSocket = true;
            return STDOUT_FILENO;
        }
        if (own_ >= 0 && st.st_dev == ownDevice_ && st.st_ino == ownInode_ && st.st_rdev == ownRdev_)
            return own_;
        if (own_ >= 0)
            ::close(own_);
        own_ = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        ownDevice_ = st.st_dev;
        ownInode_ = st.st_ino;
        ownRdev_ = st.st_rdev;
        return own_;
    }

    void echo(const QByteArray& line)
    {
        bool isSocket = false;
        const int fd = outputDescriptor(isSocket);
        if (fd < 0)
            return;
        const char* data = line.constData();
        size_t left = static_cast<size_t>(line.size());
        while (left > 0) {
            const ssize_t n = isSocket ? ::send(fd, data, left, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, data, left);
            if (n > 0) {
                data += n;
                left -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                struct pollfd wait {fd, POLLOUT, 0};
                if (::poll(&wait, 1, kFullOutputWaitMs) > 0)
                    continue;
            }
            return; // nobody reads, or the output is gone: the rest of the line is dropped
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QByteArray> lines_;
    int own_ = -1;
    dev_t ownDevice_ = 0;
    ino_t ownInode_ = 0;
    dev_t ownRdev_ = 0;
};

QByteArray pathBytes(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

namespace {

bool changesDirection(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString appLogName(QStringView name)
{
    QString escaped;
    escaped.reserve(name.size());
    for (const char32_t c : name.toUcs4()) {
        switch (c) {
        case U'\\':
            escaped += QStringLiteral("\\\\");
            continue;
        case U'\n':
            escaped += QStringLiteral("\\n");
            continue;
        case U'\r':
            escaped += QStringLiteral("\\r");
            continue;
        case U'\t':
            escaped += QStringLiteral("\\t");
            continue;
        default:
            break;
        }
        // C0 and C1 controls, DEL, the line and paragraph separators.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || changesDirection(c))
            escaped += QStringLiteral("\\u{") + QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, QLatin1Char('0'))
                       + QLatin1Char('}');
        else
            escaped += QString::fromUcs4(&c, 1);
    }
    return escaped;
}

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
