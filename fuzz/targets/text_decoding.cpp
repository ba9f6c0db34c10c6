#include "FuzzTarget.h"

#include "documents/TextEncoding.h"
#include "documents/TextFileIO.h"

// The reader of every file opened in a tab: whatever encoding it settles on
// must write the same bytes back, or saving an untouched file would change it.
FUZZ_TARGET(text_decoding)
{
    const QByteArray bytes = input.toByteArray();
    const platform::Expected<TextFileIO::Contents> contents = TextFileIO::decode(bytes, TextFileIO::detectEncoding);
    if (!contents)
        return;
    const std::optional<QByteArray> written = contents->encoding.encode(contents->text);
    FUZZ_CHECK(written.has_value(), contents->encoding.name());
    FUZZ_CHECK(!written || *written == bytes, contents->encoding.name());

    // Every encoding the reader can settle on must refuse what it cannot hold
    // rather than write a byte that reads back as something else.
    for (const TextEncoding& encoding : TextFileIO::fallbackEncodings()) {
        if (const std::optional<QByteArray> encoded = encoding.encode(contents->text))
            FUZZ_CHECK(encoding.decode(*encoded) == std::optional<QString>(contents->text), encoding.name());
    }
}
