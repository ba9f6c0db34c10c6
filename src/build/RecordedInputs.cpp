#include "build/RecordedInputs.h"

#include "documents/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace RecordedInputs {

namespace {

const QLatin1String kWorkingFolderTag("PWD ");
const QLatin1String kInputTag("INPUT ");
const QLatin1String kOutputTag("OUTPUT ");
const QLatin1String kRecorderExtension("fls");

// The steps in which a recorder file is read; the buffer grows with what
// was read, never with what the file says of its size.
constexpr qint64 kReadChunkBytes = 256 * 1024;

bool isUnder(const QString& path, const QString& folder)
{
    return folder == QLatin1String("/") ? path.startsWith(QLatin1Char('/')) : path.startsWith(folder + QLatin1Char('/'));
}

// The bytes of the open file, or none when reading fails or the file holds
// more than the limit (a chunk beyond it at most is read to tell).
std::optional<QByteArray> readWithin(int fd)
{
    QByteArray bytes;
    for (;;) {
        const qsizetype got = bytes.size();
        bytes.resize(got + kReadChunkBytes);
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(kReadChunkBytes));
        if (n < 0 && errno == EINTR) {
            bytes.truncate(got);
            continue;
        }
        if (n < 0)
            return std::nullopt;
        bytes.truncate(got + n);
        if (bytes.size() > kMaxRecorderFileSize)
            return std::nullopt;
        if (n == 0)
            return bytes;
    }
}

} // namespace

QString recorderPath(const QString& documentPath)
{
    return FileNames::withoutExtension(documentPath) + QLatin1Char('.') + kRecorderExtension;
}

QStringList inputsUnder(QStringView text, const QString& folder)
{
    const QString root = QDir::cleanPath(folder);
    QString workingFolder = root;
    QStringList inputs;
    QSet<QString> outputs;
    QSet<QString> seen;
    for (QStringView line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        QStringView name;
        bool input = false;
        if (line.startsWith(kWorkingFolderTag)) {
            workingFolder = QDir::cleanPath(line.sliced(kWorkingFolderTag.size()).toString());
            continue;
        }
        if (line.startsWith(kInputTag)) {
            name = line.sliced(kInputTag.size());
            input = true;
        } else if (line.startsWith(kOutputTag)) {
            name = line.sliced(kOutputTag.size());
        } else {
            continue;
        }
        if (name.isEmpty())
            continue;
        const QString written = name.toString();
        const QString path = QDir::cleanPath(QDir::isAbsolutePath(written) ? written : workingFolder + QLatin1Char('/') + written);
        if (!input) {
            outputs.insert(path);
            continue;
        }
        if (!isUnder(path, root) || seen.contains(path))
            continue;
        seen.insert(path);
        inputs.append(path);
    }
    inputs.removeIf([&](const QString& path) { return outputs.contains(path); });
    return inputs;
}

LastRun readLastRun(const QString& documentPath)
{
    const QFileInfo document(documentPath);
    // Opened without waiting and read only when it is a regular file: a FIFO
    // or a device there would hold the worker.
    const int fd = ::open(QFile::encodeName(recorderPath(documentPath)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    LastRun run;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return run;
    }
    run.stamp = platform::FileStamp::of(st);
    const std::optional<QByteArray> bytes = readWithin(fd);
    ::close(fd);
    if (!bytes)
        return run;
    const QString text = QString::fromUtf8(*bytes);
    run.inputs = inputsUnder(text, document.absolutePath());
    // TeX may have run in the folder under another name (a link to it).
    const QString canonicalFolder = document.canonicalPath();
    if (!canonicalFolder.isEmpty() && canonicalFolder != QDir::cleanPath(document.absolutePath())) {
        QSet<QString> listed(run.inputs.cbegin(), run.inputs.cend());
        for (const QString& path : inputsUnder(text, canonicalFolder)) {
            if (!listed.contains(path))
                run.inputs.append(path);
        }
    }
    return run;
}

QStringList lastRunInputs(const QString& documentPath)
{
    return readLastRun(documentPath).inputs;
}

} // namespace RecordedInputs
