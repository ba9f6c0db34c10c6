#include "documents/SafeFileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFileWrite {

namespace {

constexpr int kTemporaryNameAttempts = 100;

platform::Error writeError(const QString& path, int err)
{
    return platform::Error{QStringLiteral("posix"), err,
                           QStringLiteral("The file “%1” couldn’t be saved: %2.")
                               .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(err)))};
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

bool readAll(int fd, QByteArray& bytes)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, n);
    }
}

// The file a write to path lands in: the target of a symbolic link (also of
// one whose target does not exist yet), else path itself.
QString resolvedTarget(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// A new file beside target, created exclusively with mode (before the umask).
// Returns the descriptor, or -1 with errno set.
int createBeside(const QString& target, mode_t mode, QByteArray& created)
{
    const QFileInfo info(target);
    const QString stem = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.');
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->generate(), 36);
        created = QFile::encodeName(stem + suffix);
        const int fd = ::open(created.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void syncFolderOf(const QString& target)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes a temporary file and renames it over target; an existing file's
// owner, group and mode bits carry over to the new one.
platform::Expected<platform::Done> replace(const QString& target, const QByteArray& bytes, const struct stat* old)
{
    QByteArray temporary;
    const int fd = createBeside(target, old ? 0600 : 0666, temporary);
    if (fd < 0)
        return writeError(target, errno);
    const auto fail = [&](int err) -> platform::Expected<platform::Done> {
        ::close(fd);
        ::unlink(temporary.constData());
        return writeError(target, err);
    };
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        return fail(errno);
    if (old) {
        // Owner and group where permitted (a user may still pass on the group
        // when the owner cannot be kept); the mode afterwards, since a change
        // of owner clears the set-user-ID and set-group-ID bits.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
        if (::fchmod(fd, old->st_mode & 07777) != 0)
            return fail(errno);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return writeError(target, err);
    }
    if (::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return writeError(target, err);
    }
    syncFolderOf(target);
    return platform::Done{};
}

bool overwrite(int fd, const QByteArray& bytes)
{
    return ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0
           && ::fsync(fd) == 0;
}

// Writes target in place, so that its other hard links see the new content.
platform::Expected<platform::Done> writeInPlace(const QString& target, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return writeError(target, errno);
    QByteArray previous;
    if (!readAll(fd, previous)) {
        const int err = errno;
        ::close(fd);
        return writeError(target, err);
    }
    // A synced copy of the old content survives a crash during the write; a
    // folder that takes no new file leaves the copy in memory only.
    QByteArray backup;
    const int backupFd = createBeside(target, 0600, backup);
    if (backupFd >= 0) {
        const bool kept = writeAll(backupFd, previous) && ::fsync(backupFd) == 0;
        ::close(backupFd);
        if (!kept) {
            const int err = errno;
            ::unlink(backup.constData());
            ::close(fd);
            return writeError(target, err);
        }
        syncFolderOf(target);
    }
    if (!overwrite(fd, bytes)) {
        const int err = errno;
        const bool restored = overwrite(fd, previous);
        ::close(fd);
        if (restored && backupFd >= 0)
            ::unlink(backup.constData());
        return writeError(target, err);
    }
    const int closed = ::close(fd);
    const int err = errno;
    if (backupFd >= 0)
        ::unlink(backup.constData());
    if (closed != 0)
        return writeError(target, err);
    return platform::Done{};
}

} // namespace

namespace {

platform::Expected<platform::Done> writeTarget(const QString& path, const QByteArray& bytes)
{
    const QString target = resolvedTarget(path);
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) != 0) {
        if (errno != ENOENT)
            return writeError(path, errno);
        return replace(target, bytes, nullptr);
    }
    if (S_ISDIR(st.st_mode))
        return writeError(path, EISDIR);
    if (S_ISREG(st.st_mode) && st.st_nlink > 1)
        return writeInPlace(target, bytes);
    return replace(target, bytes, &st);
}

} // namespace

platform::Expected<platform::Done> write(const QString& path, const QByteArray& bytes)
{
    // Errors name the file as the user knows it, not a link's target.
    const platform::Expected<platform::Done> written = writeTarget(path, bytes);
    if (!written)
        return writeError(path, written.error().code);
    return written;
}

} // namespace SafeFileWrite

