#include "FuzzTarget.h"

#include "window/DocumentSession.h"

// The stored session, read at start-up from its file: what it reads
// it writes back unchanged.
FUZZ_TARGET(stored_session)
{
    const platform::Expected<SessionData> data = DocumentSession::decode(input.toByteArray());
    if (!data)
        return;
    const QByteArray written = DocumentSession::encode(*data);
    const platform::Expected<SessionData> again = DocumentSession::decode(written);
    FUZZ_CHECK(again.hasValue());
    if (again)
        FUZZ_CHECK(DocumentSession::encode(*again) == written, QString::fromUtf8(written.left(200)));
}
