#pragma once

#include "documents/TextEncoding.h"
#include "platform/Expected.h"

#include <QString>

#include <functional>
#include <optional>

// The one reader of text files. It tries strict UTF-8, then encoding
// detection (kept only when it finds something other than UTF-8), then
// Windows-1252, Mac OS Roman and ISO Latin-1. ISO-2022 text, which passes for
// UTF-8 but is not, is read only in its own encoding, else refused. Nothing in the text is changed:
// no byte-order mark or line ending is added or removed.
namespace TextFileIO {

struct Contents {
    QString text;
    TextEncoding encoding;
};

// The error when no decoder accepts the bytes.
inline constexpr int kInapplicableStringEncoding = 261;
inline constexpr const char* kErrorDomain = "TextFileIO";

// Files larger than this are refused rather than read into memory.
inline constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;

// Reads the whole regular file at path. Anything that is not a regular file
// (a folder, a FIFO, a device) gives a read error at once instead of blocking.
// Safe to call from any thread.
platform::Expected<Contents> read(const QString& path);

// Decodes bytes already read: ISO-2022 text (see escapeEncoding) in its own
// encoding or not at all, then strict UTF-8, then the encoding detect reports
// for them (ignored when it is UTF-8 or nothing), then the fallbacks.
// detect is asked only when the bytes are not UTF-8.
platform::Expected<Contents> decode(const QByteArray& bytes,
                                    const std::function<QString(const QByteArray&)>& detect);

// The ISO-2022 encoding (JP, KR or CN) whose escape sequences the bytes hold,
// if any: such text is valid UTF-8 to a strict check but means something else.
std::optional<QString> escapeEncoding(const QByteArray& bytes);

// The raw bytes of a regular file, with the same checks as read(). A file
// of more than maxBytes is too large: by the size it reports, or by what is
// read, since a procfs file reports 0 bytes and may not end.
platform::Expected<QByteArray> readBytes(const QString& path, qint64 maxBytes = kMaxFileSize);

// The encodings tried after detection, in order.
const QList<TextEncoding>& fallbackEncodings();

// Encoding detection on raw bytes (byte-order marks, then uchardet); an empty
// name when nothing was detected.
QString detectEncoding(const QByteArray& bytes);

} // namespace TextFileIO
