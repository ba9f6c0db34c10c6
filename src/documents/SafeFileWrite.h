#pragma once

#include "platform/Expected.h"

#include <QByteArray>
#include <QString>

// Writes a whole file so that a failure at any point leaves either the old
// content or the new, never a mixture, and so that the file stays the same
// file to the rest of the system:
//
// - a symbolic link is followed and its target written;
// - a new or single-linked file is written to a temporary file in the same
//   folder, synced and renamed over the old one, which first takes the old
//   file's owner and group (where permitted) and all its mode bits
//   (set-group-ID and sticky included);
// - a file with more than one hard link is written in place, so every link
//   sees the new text; a synced copy of the old content stays beside it until
//   the new content is synced, and is written back when the write fails.
namespace SafeFileWrite {

platform::Expected<platform::Done> write(const QString& path, const QByteArray& bytes);

} // namespace SafeFileWrite
