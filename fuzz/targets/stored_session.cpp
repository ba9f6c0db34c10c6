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

// A text as a file can hold it: a surrogate without its other half becomes
// the replacement character; everything else stays as it is.
QString storable(const QString& s)
{
    QString out = s;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
            ++i;
        else if (out[i].isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

std::optional<QString> storable(const std::optional<QString>& s)
{
    return s ? std::optional<QString>(storable(*s)) : std::nullopt;
}

std::optional<QSet<QString>> storable(const std::optional<QSet<QString>>& set)
{
    if (!set)
        return std::nullopt;
    QSet<QString> out;
    for (const QString& s : *set)
        out.insert(storable(s));
    return out;
}

// What was read comes back from its first write: nothing changed but what
// a file cannot hold.
bool keptOnceWritten(const SessionData& read, const SessionData& back)
{
    if (read.items.size() != back.items.size())
        return false;
    for (qsizetype i = 0; i < read.items.size(); ++i) {
        const SessionItem& x = read.items[i];
        const SessionItem& y = back.items[i];
        const bool edits = x.unsavedEdits;
        if (y.name != storable(x.name) || y.content != storable(x.content) || y.urlString != storable(x.urlString)
            || y.isPinned != x.isPinned || y.cursorLocation != x.cursorLocation || y.unsavedEdits != edits
            || y.lastSavedContent != (edits ? storable(x.lastSavedContent) : std::nullopt)
            || y.savedTextDigest != (edits ? storable(x.savedTextDigest) : std::nullopt)
            || y.diskTextUnsettled != (edits && x.diskTextUnsettled))
            return false;
    }
    return back.selectedIndex == read.selectedIndex && back.outlineExpansion == storable(read.outlineExpansion)
        && back.seenOutlineIDs == storable(read.seenOutlineIDs) && back.outlineExpansionDirty == read.outlineExpansionDirty;
}

} // namespace

// The stored session, read at start-up from its file: what it reads it
// writes back unchanged but for what no file can hold, the same bytes at
// every later write, and what the direct reader takes, the JSON reader takes
// alike.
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
    if (again) {
        FUZZ_CHECK(keptOnceWritten(*data, *again), QString::fromUtf8(written.left(200)));
        FUZZ_CHECK(DocumentSession::encode(*again) == written, QString::fromUtf8(written.left(200)));
    }
}
