#pragma once

#include <QString>

#include <optional>

struct stat;

namespace platform {

// Which version of a file was read, without reading it again: the file
// itself (device and inode), its size and its last modification. A file
// written anew has another size or modification time, one renamed over it
// another inode.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;

    static FileStamp of(const struct stat& st);
    // The file at path as it is now, links followed; none when there is nothing.
    static std::optional<FileStamp> ofPath(const QString& path);
};

} // namespace platform
