#include "FuzzTarget.h"

#include "window/DocumentSession.h"
#include "window/SessionJsonReader.h"

namespace {

bool sameTexts(const SessionData& a, const SessionData& b)
{
    if (a.items.size() != b.items.size())
        return false;
    for (qsizetype i = 0; i < a.items.size(); ++i) {
        const SessionItem& x = a.items[i];
        const SessionItem& y = b.items[i];
        if (x.name != y.name || x.content != y.content || x.urlString != y.urlString || x.lastSavedContent != y.lastSavedContent
            || x.savedTextDigest != y.savedTextDigest)
            return false;
    }
    return a.outlineExpansion == b.outlineExpansion && a.seenOutlineIDs == b.seenOutlineIDs;
}

} // namespace

// The stored session, read at start-up from its file: what it reads
// it writes back unchanged, and what the direct reader takes, the JSON
// reader takes alike.
FUZZ_TARGET(stored_session)
{
    const QByteArray bytes = input.toByteArray();
    if (const std::optional<SessionData> plain = readPlainSession(bytes)) {
        const platform::Expected<SessionData> general = readSessionWithJsonReader(bytes);
        FUZZ_CHECK(general.hasValue(), QString::fromUtf8(bytes.left(200)));
        if (general) {
            FUZZ_CHECK(sameTexts(*plain, *general), QString::fromUtf8(bytes.left(200)));
            FUZZ_CHECK(DocumentSession::encode(*plain) == DocumentSession::encode(*general), QString::fromUtf8(bytes.left(200)));
        }
    }
    const platform::Expected<SessionData> data = DocumentSession::decode(bytes);
    if (!data)
        return;
    const QByteArray written = DocumentSession::encode(*data);
    const platform::Expected<SessionData> again = DocumentSession::decode(written);
    FUZZ_CHECK(again.hasValue());
    if (again)
        FUZZ_CHECK(DocumentSession::encode(*again) == written, QString::fromUtf8(written.left(200)));
}
