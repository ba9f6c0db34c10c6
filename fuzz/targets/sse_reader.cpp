#include "FuzzTarget.h"

#include "ai/SseReader.h"

// An event stream as it arrives: in chunks cut anywhere. The first byte sets
// the chunk size; the lines must not depend on it.
FUZZ_TARGET(sse_reader)
{
    if (input.isEmpty())
        return;
    const qsizetype chunk = 1 + static_cast<unsigned char>(input[0]) % 17;
    const QByteArrayView body = input.sliced(1);

    SseReader whole;
    QStringList expected = whole.feed(body.toByteArray());
    if (const std::optional<QString> last = whole.finish())
        expected.append(*last);

    SseReader pieces;
    QStringList lines;
    for (qsizetype at = 0; at < body.size(); at += chunk)
        lines += pieces.feed(body.sliced(at, std::min(chunk, body.size() - at)).toByteArray());
    if (const std::optional<QString> last = pieces.finish())
        lines.append(*last);
    FUZZ_CHECK(lines == expected);

    for (const QString& line : lines)
        ssePayload(line);
}
