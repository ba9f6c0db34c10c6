#include "window/DocumentSession.h"

#include "documents/AppLog.h"
#include "documents/TextFileIO.h"
#include "platform/Alerts.h"
#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"
#include "platform/HeapMemory.h"
#include "platform/SafeFileWrite.h"
#include "platform/Scheduling.h"
#include "platform/Settings.h"
#include "platform/StartupProfile.h"
#include "window/DocumentLifecycle.h"
#include "window/DocumentSaving.h"
#include "window/DiskChanges.h"
#include "window/MainWindowModel.h"
#include "window/SessionJsonReader.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace DocumentSession {

namespace {

// Past this size the memory of a write is handed back to the system
// afterwards instead of staying in the heap.
constexpr qsizetype kLargeSessionBytes = 1 << 20;
// How soon a save after typing looks again while the editor copies its text.
constexpr std::chrono::milliseconds kRetryWhileTextCopiedDelay{100};

// What a session file that cannot be restored is renamed with, beside it.
const QString kKeptAsideLabel = QStringLiteral("unreadable");
const QString kNotRestoredMessage = QStringLiteral("The stored tabs couldn’t be restored");

// JSON written directly into bytes of the right size: a session holds the
// whole text of every tab, and a document of tens of megabytes would take
// three copies and a second of work through QJsonDocument.
class JsonWriter {
public:
    // Bytes a string takes as a JSON string, quotes included.
    static qsizetype stringSize(QStringView s)
    {
        qsizetype size = 2;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t u = s[i].unicode();
            if (u < 0x80)
                size += escape(u) ? (shortEscape(u) ? 2 : 6) : 1;
            else if (u < 0x800)
                size += 2;
            else if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
                size += 4, ++i;
            else
                size += 3; // a lone surrogate is written as U+FFFD
        }
        return size;
    }

    explicit JsonWriter(qsizetype size) { bytes_.reserve(size); }

    void raw(const char* text) { bytes_.append(text); }
    void number(int n) { bytes_.append(QByteArray::number(n)); }
    void boolean(bool b) { raw(b ? "true" : "false"); }
    void key(const char* name)
    {
        bytes_.append('"');
        bytes_.append(name);
        bytes_.append("\":");
    }
    // A member after the first.
    void nextKey(const char* name)
    {
        raw(",");
        key(name);
    }
    void string(QStringView s)
    {
        bytes_.append('"');
        for (qsizetype i = 0; i < s.size(); ++i) {
            // A run of characters written as they are, in one go.
            qsizetype end = i;
            while (end < s.size() && s[end].unicode() < 0x80 && !escape(s[end].unicode()))
                ++end;
            if (end > i) {
                const qsizetype at = bytes_.size();
                bytes_.resize(at + (end - i));
                char* out = bytes_.data() + at;
                for (; i < end; ++i)
                    *out++ = char(s[i].unicode());
                if (i == s.size())
                    break;
            }
            const char16_t u = s[i].unicode();
            if (u < 0x80) {
                if (!escape(u)) {
                    bytes_.append(char(u));
                } else if (const char e = shortEscape(u)) {
                    bytes_.append('\\');
                    bytes_.append(e);
                } else {
                    static const char hex[] = "0123456789abcdef";
                    const char code[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xF]};
                    bytes_.append(code, sizeof code);
                }
            } else if (u < 0x800) {
                bytes_.append(char(0xC0 | (u >> 6)));
                bytes_.append(char(0x80 | (u & 0x3F)));
            } else if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
                const char32_t c = QChar::surrogateToUcs4(u, s[++i].unicode());
                bytes_.append(char(0xF0 | (c >> 18)));
                bytes_.append(char(0x80 | ((c >> 12) & 0x3F)));
                bytes_.append(char(0x80 | ((c >> 6) & 0x3F)));
                bytes_.append(char(0x80 | (c & 0x3F)));
            } else {
                const char16_t c = QChar::isSurrogate(u) ? char16_t(QChar::ReplacementCharacter) : u;
                bytes_.append(char(0xE0 | (c >> 12)));
                bytes_.append(char(0x80 | ((c >> 6) & 0x3F)));
                bytes_.append(char(0x80 | (c & 0x3F)));
            }
        }
        bytes_.append('"');
    }
    // Sorted as written, once each: a set's own order depends on how it was
    // built, and two strings that differ only in lone surrogates are written
    // alike; the same session must always give the same bytes.
    void strings(const QSet<QString>& set)
    {
        QList<QByteArray> written;
        written.reserve(set.size());
        for (const QString& s : set) {
            JsonWriter one(stringSize(s));
            one.string(s);
            written.append(one.take());
        }
        std::sort(written.begin(), written.end());
        written.erase(std::unique(written.begin(), written.end()), written.end());
        bytes_.append('[');
        bool first = true;
        for (const QByteArray& s : std::as_const(written)) {
            if (!std::exchange(first, false))
                bytes_.append(',');
            bytes_.append(s);
        }
        bytes_.append(']');
    }
    QByteArray take() { return std::move(bytes_); }

private:
    static bool escape(char16_t u) { return u < 0x20 || u == u'"' || u == u'\\'; }
    static char shortEscape(char16_t u)
    {
        switch (u) {
        case u'"': return '"';
        case u'\\': return '\\';
        case u'\b': return 'b';
        case u'\f': return 'f';
        case u'\n': return 'n';
        case u'\r': return 'r';
        case u'\t': return 't';
        default: return 0;
        }
    }

    QByteArray bytes_;
};

platform::Settings& settings()
{
    return platform::Settings::instance();
}

// The URL of a stored string; only a valid file URL counts.
std::optional<QUrl> parseFileURL(const QString& string)
{
    const QUrl url(string, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty())
        return std::nullopt;
    return url;
}

// What a restored tab's file did since its unsaved text was stored.
// goneEmpty: a tab without unsaved edits whose file went away; the session
// keeps no copy of saved text, so it comes back empty and the user is told.
// unreadable: something is at the path but cannot be read as text.
enum class FileSinceStored { unchanged, changed, gone, goneEmpty, unreadable };

struct RestoredTab {
    Document document;
    FileSinceStored file = FileSinceStored::unchanged;
    QString unreadableReason;
    // The tab's file, while its text is still to be read.
    QString fileToRead;
};

// A restored tab the user is told about, found again by its id.
struct StaleTab {
    QUuid id;
    FileSinceStored file;
    QString unreadableReason;
};

// Whether text is the one the digest or the stored saved text names; the
// text read at opening has its control characters taken out, the text read
// here not yet.
bool isStoredBase(const SessionItem& item, const QString& text)
{
    const auto matches = [&](const QString& candidate) {
        if (item.savedTextDigest)
            return savedTextDigest(candidate) == *item.savedTextDigest;
        if (item.lastSavedContent)
            return *item.lastSavedContent == candidate;
        // Nothing names the text it was edited from: only a file found
        // changed before, and not settled since, is known not to be it.
        return !item.diskTextUnsettled;
    };
    return matches(text) || (containsControlCharacters(text) && matches(stripControlCharacters(text)));
}

// A restored tab without its file's text: what the stored item says, and
// fileToRead set when the text is to come from the file (readTabFile).
RestoredTab restoredTabWithoutText(const SessionItem& item)
{
    RestoredTab restored;
    Document& doc = restored.document;
    doc.name = item.name;
    doc.isPinned = item.isPinned;
    doc.cursorLocation = item.cursorLocation;
    doc.externallyModified = false;
    doc.url = item.urlString ? parseFileURL(*item.urlString) : std::nullopt;
    doc.content = item.content;
    doc.encoding = TextEncoding::utf8();

    if (!doc.url) {
        // The stored text is all there is of an untitled tab: it counts as
        // unsaved, as a new tab with that text would.
        doc.lastSavedContent = QString();
        return restored;
    }
    const QString path = doc.url->toLocalFile();
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        // A folder, FIFO or device node now stands at the path: opening it is
        // refused, so the tab is not bound to it either (a save would replace
        // the node by a regular file). The stored text stays, as unsaved text.
        appLog(QStringLiteral("[Session] %1 is not a regular file; restored as untitled").arg(appLogName(info.fileName())));
        doc.url = std::nullopt;
        doc.lastSavedContent = QString();
        const platform::Expected<TextFileIO::Contents> refused = TextFileIO::read(path);
        restored.file = FileSinceStored::unreadable;
        restored.unreadableReason = refused ? QString() : refused.error().localizedDescription;
        return restored;
    }
    if (!info.exists()) {
        // The file has gone; the stored text was never written to it.
        doc.lastSavedContent = std::nullopt;
        restored.file = item.unsavedEdits ? FileSinceStored::gone : FileSinceStored::goneEmpty;
        appLog(QStringLiteral("[Session] %1 no longer exists").arg(appLogName(info.fileName())));
        return restored;
    }
    DocumentSaving::recoverInterruptedSave(path);
    restored.fileToRead = path;
    return restored;
}

// Reads a restored tab's file and takes its text; touches nothing but the
// tab, so it may run on a worker.
void readTabFile(const SessionItem& item, RestoredTab& restored)
{
    const QString path = std::exchange(restored.fileToRead, QString());
    const QFileInfo info(path);
    Document& doc = restored.document;
    const platform::Expected<TextFileIO::Contents> read = TextFileIO::read(path);
    if (read) {
        doc.encoding = read->encoding;
    } else {
        // Whatever the file holds is unknown: a save must not pass for a
        // plain one, and the user is told now.
        doc.diskTextUnsettled = true;
        restored.file = FileSinceStored::unreadable;
        restored.unreadableReason = read.error().localizedDescription;
        appLog(QStringLiteral("[Session] %1 can’t be read: %2").arg(appLogName(info.fileName()), read.error().localizedDescription));
    }
    if (!item.unsavedEdits) {
        if (read)
            doc.content = read->text;
        doc.lastSavedContent = doc.content;
        return;
    }
    // Text typed but never saved comes back as unsaved edits of the file.
    // When the file changed since that text was taken from it, the tab is
    // marked changed on disk: saving then asks what to keep, and the user is
    // told at once.
    doc.content = item.content;
    if (!read) {
        doc.lastSavedContent = item.lastSavedContent;
    } else if (isStoredBase(item, read->text)) {
        doc.lastSavedContent = read->text;
    } else {
        // The text it was edited from is known only when an earlier version
        // stored it; without it, nothing on disk counts as saved by this tab.
        doc.lastSavedContent = item.lastSavedContent;
        doc.externallyModified = true;
        doc.diskTextUnsettled = true;
        restored.file = FileSinceStored::changed;
    }
    appLog(QStringLiteral("[Session] %1: unsaved edits restored%2")
               .arg(appLogName(info.fileName()), doc.externallyModified ? QStringLiteral("; the file changed on disk meanwhile")
                                                                       : QString()));
}

// A large file is read after the window is up, as opening it is. Only a tab
// without unsaved edits waits so (its text is all on disk, and until it
// arrives the tab is empty, clean and takes no edits); the text of one with
// unsaved edits is in the session.
// A stored session this large (untitled tabs and unsaved edits of some
// megabytes) is read and decoded after the window is up, for the same reason.
constexpr qint64 kDecodeAfterShowingFromBytes = 4 << 20;

bool readsAfterShowing(const SessionItem& item, const RestoredTab& tab)
{
    return !item.unsavedEdits && !tab.fileToRead.isEmpty()
        && QFileInfo(tab.fileToRead).size() >= DocumentLifecycle::kReadAfterShowingFromBytes;
}

QString lastPathComponent(const std::optional<QUrl>& url);

// Primes the forward jump of the build to the selected tab's caret line.
void primeForwardJump(MainWindowModel& model, const Document& active)
{
    PendingForwardJump& jump = model.pendingForwardJump();
    jump.source = active.url;
    jump.line = lineNumber(active.cursorLocation, active.content);
    jump.buildID = QUuid::createUuid();
    const std::optional<int> target = model.buildTargetIndex();
    jump.buildTargetURL = target ? model.documentAt(*target).url : active.url;
    appLog(QStringLiteral("[Session] primed forward jump: line=%1 source=%2 buildTarget=%3")
               .arg(*jump.line)
               .arg(lastPathComponent(jump.source), lastPathComponent(jump.buildTargetURL)));
}

// A tab whose file was read after the window came up takes its text, in a
// view built anew for it (as for a file just opened), unless the tab was
// closed or given a text meanwhile.
void finishReadingTab(MainWindowModel& model, RestoredTab tab, bool primesJump)
{
    const QUuid id = tab.document.id;
    // The read keeps the stored text when the file cannot be read: the tab
    // is saved as that text, as for a tab read before the window showed.
    if (!DocumentLifecycle::takeReadText(model, id, tab.document.content, tab.document.encoding))
        return;
    const Document& doc = *model.documentWithID(id);
    if (primesJump && model.selectedID() == id && doc.url)
        primeForwardJump(model, doc);
}

// Names as a list in messages: “a.tex”, “b.tex”.
QString quotedNames(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted.append(QStringLiteral("“%1”").arg(name));
    return quoted.join(QStringLiteral(", "));
}

void tellAboutGoneTabs(const QStringList& gone, bool goneEmpty)
{
    platform::AlertRequest notice;
    notice.message = gone.size() == 1 ? QStringLiteral("%1 no longer exists on disk").arg(quotedNames(gone))
                                      : QStringLiteral("%1 no longer exist on disk").arg(quotedNames(gone));
    notice.informativeText = goneEmpty
        ? QStringLiteral("The file was moved or deleted while quirepad was closed. A tab with unsaved text holds that "
                         "text; save it to keep it. A tab that had nothing unsaved comes back empty.")
        : QStringLiteral("Its tab holds the text you had not saved when quirepad last ended. Save it to keep it.");
    platform::showNotice(notice);
}

void tellAboutUnreadableTabs(const QStringList& names, const QStringList& reasons)
{
    platform::AlertRequest notice;
    notice.message = QStringLiteral("%1 can’t be read").arg(quotedNames(names));
    notice.informativeText = reasons.join(QLatin1Char('\n'))
        + QStringLiteral("\n\nThe tab holds the text you had not saved when quirepad last ended, or nothing. Saving it "
                         "asks before replacing the file; a path that is not a regular file is never written, and its "
                         "tab is restored as untitled.");
    platform::showNotice(notice);
}

// Tells about tabs whose unsaved text came back over a file that changed, went
// away or can't be read meanwhile, and offers the comparison for a changed one.
void tellAboutStaleTabs(MainWindowModel& model, const QList<StaleTab>& stale)
{
    QStringList gone;
    bool goneEmpty = false;
    QStringList unreadable;
    QStringList unreadableReasons;
    for (const StaleTab& tab : stale) {
        const std::optional<int> index = model.indexOfDocument(tab.id);
        if (!index)
            continue;
        const QString name = model.documentAt(*index).name;
        if (tab.file == FileSinceStored::gone || tab.file == FileSinceStored::goneEmpty) {
            gone.append(name);
            goneEmpty = goneEmpty || tab.file == FileSinceStored::goneEmpty;
            continue;
        }
        if (tab.file == FileSinceStored::unreadable) {
            unreadable.append(name);
            unreadableReasons.append(tab.unreadableReason);
            continue;
        }
        platform::AlertRequest alert;
        alert.message = QStringLiteral("“%1” changed on disk since its unsaved edits were kept").arg(name);
        alert.informativeText = QStringLiteral(
            "The tab shows the text you had not saved when quirepad last ended; the file on disk is newer. Saving asks "
            "which one to keep.");
        alert.buttons = {QStringLiteral("Show Changes…"), QStringLiteral("Later")};
        if (platform::runAlert(alert) != platform::kAlertFirstButton)
            continue;
        if (const std::optional<int> now = model.indexOfDocument(tab.id)) {
            switchToDocument(model, tab.id);
            DiskChanges::showDiskDiff(model, *now);
        }
    }
    if (!gone.isEmpty())
        tellAboutGoneTabs(gone, goneEmpty);
    if (!unreadable.isEmpty())
        tellAboutUnreadableTabs(unreadable, unreadableReasons);
}

// The stored session as found at start: the session file, else what an
// earlier version kept in the settings. An empty file (made, never written)
// is none.
struct StoredSession {
    enum class Source { none, file, settings };
    Source source = Source::none;
    QByteArray bytes;
    QString unreadable; // the file is there and could not be read: why, as a sentence
};

// The session file alone; touches nothing but the file, so it may run on a
// worker.
StoredSession storedSessionFile(const QString& path)
{
    QFile file(path);
    if (!path.isEmpty() && QFileInfo(file).isFile()) {
        if (!file.open(QIODevice::ReadOnly))
            return {StoredSession::Source::file, {}, QStringLiteral("It can’t be opened: %1.").arg(file.errorString())};
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return {StoredSession::Source::file, {}, QStringLiteral("It can’t be read: %1.").arg(file.errorString())};
        if (!bytes.isEmpty())
            return {StoredSession::Source::file, std::move(bytes), {}};
    }
    return {};
}

StoredSession storedSession()
{
    StoredSession stored = storedSessionFile(sessionFilePath());
    if (stored.source != StoredSession::Source::none)
        return stored;
    if (std::optional<QByteArray> legacy = settings().dataValue(QString::fromLatin1(kSessionKey)))
        return {StoredSession::Source::settings, std::move(*legacy), {}};
    return {};
}

// A stored session once read and decoded; its bytes are let go.
struct DecodedSession {
    StoredSession::Source source = StoredSession::Source::none;
    QString unreadable;            // the file could not be read: why
    std::optional<SessionData> data;
    QString decodeFailure;         // the bytes did not decode: why
};

DecodedSession decodeStored(StoredSession stored)
{
    DecodedSession decoded{stored.source, stored.unreadable, std::nullopt, {}};
    if (stored.source == StoredSession::Source::none || !stored.unreadable.isEmpty())
        return decoded;
    platform::Expected<SessionData> data = decode(std::exchange(stored.bytes, QByteArray()));
    if (data)
        decoded.data = std::move(*data);
    else
        decoded.decodeFailure = data.error().localizedDescription;
    return decoded;
}

// A session file that cannot be restored holds the only copy of untitled
// text and unsaved edits: it is moved aside whole (same file, same mode), so
// that the new session written from now on cannot replace it, and told.
void keepUnrestoredSessionFile(MainWindowModel& model, const QString& reason)
{
    const QString path = sessionFilePath();
    const platform::Expected<QString> kept = SafeFileWrite::keepAside(path, kKeptAsideLabel);
    platform::AlertRequest notice;
    notice.message = kNotRestoredMessage;
    if (kept) {
        appLog(QStringLiteral("[Session] the stored session is kept as %1").arg(appLogName(QFileInfo(*kept).fileName())));
        notice.informativeText = QStringLiteral("quirepad couldn’t restore the tabs from “%1”. %2 The file is kept as “%3”; "
                                                "quirepad starts without the tabs it holds.")
                                     .arg(path, reason, *kept);
    } else {
        // Left where it is, so no write may take its place.
        SessionWriter::instance().keepStoredFile();
        model.sessionWriteFailureTold() = true;
        appLog(QStringLiteral("[Session] the stored session stays as it is: ") + kept.error().localizedDescription);
        notice.informativeText = QStringLiteral("quirepad couldn’t restore the tabs from “%1”. %2 %3 The file stays as it "
                                                "is, and the open tabs are not stored until quirepad ends. Save your work to "
                                                "files.")
                                     .arg(path, reason, kept.error().localizedDescription);
    }
    platform::showNotice(notice);
}

// A session that an earlier version kept in the settings and that does not
// decode stays there, and is told.
void keepUnrestoredLegacySession(const QString& reason)
{
    SessionWriter::instance().keepLegacySession();
    platform::AlertRequest notice;
    notice.message = kNotRestoredMessage;
    notice.informativeText = QStringLiteral("quirepad couldn’t restore the tabs that an earlier version kept in “%1” "
                                            "(key “%2”). %3 They stay there as they are; quirepad starts without them.")
                                 .arg(settings().fileName(), QString::fromLatin1(kSessionKey), reason);
    platform::showNotice(notice);
}

// Whether a session file is there that a failed write leaves as it was.
bool storedSessionFileExists(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.size() > 0;
}

// The form a session is written in: digests in place of saved texts.
QByteArray encodeForStoring(SessionData data)
{
    for (SessionItem& item : data.items) {
        if (item.unsavedEdits && item.lastSavedContent) {
            item.savedTextDigest = savedTextDigest(*item.lastSavedContent);
            item.lastSavedContent.reset();
        }
    }
    return encode(data);
}

QString lastPathComponent(const std::optional<QUrl>& url)
{
    return url ? appLogName(QFileInfo(url->toLocalFile()).fileName()) : QStringLiteral("nil");
}

} // namespace

QString sessionFilePath()
{
    // Without a home or state folder there is nowhere private to keep it.
    const std::optional<QString> folder = appLogFolderURL();
    return folder ? *folder + QStringLiteral("/session.json") : QString();
}

QString savedTextDigest(const QString& text)
{
    const QByteArrayView units(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
    return QString::fromLatin1(QCryptographicHash::hash(units, QCryptographicHash::Sha256).toHex());
}

SessionWriter& SessionWriter::instance()
{
    static SessionWriter* writer = new SessionWriter(); // lives until the process ends
    return *writer;
}

SessionWriter::SessionWriter()
    : pool_(new QThreadPool(this))
{
    pool_->setMaxThreadCount(1);
}

void SessionWriter::write(SessionData data)
{
    QMutexLocker lock(&mutex_);
    const bool queued = pending_.has_value();
    pending_ = std::move(data);
    if (!queued)
        pool_->start([this] { writeNow(); });
}

void SessionWriter::writeNow()
{
    std::optional<SessionData> data;
    {
        QMutexLocker lock(&mutex_);
        data = std::exchange(pending_, std::nullopt);
    }
    if (!data)
        return;
    const QString path = sessionFilePath();
    const bool storedFileKept = isStoredFileKept();
    QString error;
    // Made private before anything is written; a folder or FIFO at the path
    // is never written into, nor a file whose text could not be seen.
    if (path.isEmpty()) {
        error = QStringLiteral("There is no home or state folder to keep it in.");
    } else if (storedFileKept) {
        error = QStringLiteral("“%1” could not be restored and is kept as it is.").arg(path);
    } else if (const std::optional<QString> unreadable = SafeFileWrite::whyUnreadable(path)) {
        error = QStringLiteral("“%1” can’t be read (%2), so it is not written over.").arg(path, *unreadable);
    } else if (const std::optional<QString> reason = platform::makeSettingsFilePrivate(path)) {
        error = QStringLiteral("“%1” is not a regular file.").arg(path);
    } else {
        QByteArray bytes = encodeForStoring(std::move(*data));
        data.reset();
        const qsizetype size = bytes.size();
        const platform::Expected<platform::Done> written = SafeFileWrite::write(path, bytes);
        bytes.clear();
        if (!written)
            error = written.error().localizedDescription;
        if (size >= kLargeSessionBytes)
            platform::releaseFreeHeapMemory();
    }
    QMetaObject::invokeMethod(this, [this, error] { emit this->written(error.isEmpty(), error); }, Qt::QueuedConnection);
}

void SessionWriter::waitForWrites()
{
    pool_->waitForDone();
}

void SessionWriter::keepStoredFile()
{
    QMutexLocker lock(&mutex_);
    storedFileKept_ = true;
}

bool SessionWriter::isStoredFileKept()
{
    QMutexLocker lock(&mutex_);
    return storedFileKept_;
}

void SessionWriter::removeStored()
{
    waitForWrites();
    const bool storedFileKept = isStoredFileKept();
    // A session kept because it could not be restored is no stored session
    // of this run: clearing the tabs leaves it to the user.
    if (const QString path = sessionFilePath(); !path.isEmpty() && !storedFileKept)
        QFile::remove(path);
    if (!legacySessionKept_)
        settings().remove(QString::fromLatin1(kSessionKey));
}

QByteArray encode(const SessionData& data)
{
    // The texts dominate; the rest is given a little room.
    qsizetype size = 256;
    const auto setSize = [](const std::optional<QSet<QString>>& set) {
        qsizetype n = 0;
        if (set) {
            for (const QString& s : *set)
                n += JsonWriter::stringSize(s) + 1;
        }
        return n;
    };
    for (const SessionItem& item : data.items) {
        size += 128 + JsonWriter::stringSize(item.name) + JsonWriter::stringSize(item.content);
        if (item.urlString)
            size += JsonWriter::stringSize(*item.urlString);
        if (item.unsavedEdits && item.lastSavedContent)
            size += JsonWriter::stringSize(*item.lastSavedContent);
        if (item.unsavedEdits && item.savedTextDigest)
            size += JsonWriter::stringSize(*item.savedTextDigest);
    }
    size += setSize(data.outlineExpansion) + setSize(data.seenOutlineIDs);

    JsonWriter json(size);
    json.raw("{");
    json.key("items");
    json.raw("[");
    for (qsizetype i = 0; i < data.items.size(); ++i) {
        const SessionItem& item = data.items[i];
        json.raw(i ? ",{" : "{");
        json.key("name");
        json.string(item.name);
        json.nextKey("content");
        json.string(item.content);
        if (item.urlString) {
            json.nextKey("urlString");
            json.string(*item.urlString);
        }
        json.nextKey("isPinned");
        json.boolean(item.isPinned);
        json.nextKey("cursorLocation");
        json.number(item.cursorLocation);
        if (item.unsavedEdits) {
            json.nextKey("unsavedEdits");
            json.boolean(true);
            if (item.lastSavedContent) {
                json.nextKey("lastSavedContent");
                json.string(*item.lastSavedContent);
            }
            if (item.savedTextDigest) {
                json.nextKey("savedTextDigest");
                json.string(*item.savedTextDigest);
            }
            if (item.diskTextUnsettled) {
                json.nextKey("diskTextUnsettled");
                json.boolean(true);
            }
        }
        json.raw("}");
    }
    json.raw("]");
    if (data.selectedIndex) {
        json.nextKey("selectedIndex");
        json.number(*data.selectedIndex);
    }
    if (data.outlineExpansion) {
        json.nextKey("outlineExpansion");
        json.strings(*data.outlineExpansion);
    }
    if (data.seenOutlineIDs) {
        json.nextKey("seenOutlineIDs");
        json.strings(*data.seenOutlineIDs);
    }
    if (data.outlineExpansionDirty) {
        json.nextKey("outlineExpansionDirty");
        json.boolean(*data.outlineExpansionDirty);
    }
    json.raw("}");
    return json.take();
}

platform::Expected<SessionData> decode(const QByteArray& bytes)
{
    if (std::optional<SessionData> plain = readPlainSession(bytes))
        return std::move(*plain);
    return readSessionWithJsonReader(bytes);
}

namespace {

// Builds the tabs of a decoded session, in front of any tab opened while it
// was being read, and tells what could not be restored.
void applyStoredSession(MainWindowModel& model, const DecodedSession& stored)
{
    if (stored.source == StoredSession::Source::none)
        return;
    if (!stored.unreadable.isEmpty()) {
        appLog(QStringLiteral("[Session] restore failed: ") + stored.unreadable);
        keepUnrestoredSessionFile(model, stored.unreadable);
        return;
    }
    if (!stored.data) {
        const QString& reason = stored.decodeFailure;
        appLog(QStringLiteral("[Session] restore failed: ") + reason);
        if (stored.source == StoredSession::Source::file)
            keepUnrestoredSessionFile(model, reason);
        else
            keepUnrestoredLegacySession(reason);
        return;
    }
    const SessionData& data = *stored.data;

    QList<Document> documents;
    QList<StaleTab> stale;
    QList<QPair<SessionItem, RestoredTab>> readLater;
    for (const SessionItem& item : data.items) {
        RestoredTab tab = restoredTabWithoutText(item);
        if (readsAfterShowing(item, tab)) {
            // The read keeps the stored text when the file cannot be read.
            readLater.append({item, tab});
            tab.document.content.clear();
            tab.document.lastSavedContent = QString();
            tab.document.isLoading = true;
            tab.fileToRead.clear();
        } else if (!tab.fileToRead.isEmpty()) {
            readTabFile(item, tab);
        }
        if (tab.file != FileSinceStored::unchanged)
            stale.append({tab.document.id, tab.file, tab.unreadableReason});
        documents.append(std::move(tab.document));
    }

    std::optional<QUuid> selected;
    if (data.selectedIndex && *data.selectedIndex >= 0 && *data.selectedIndex < documents.size())
        selected = documents[*data.selectedIndex].id;
    else if (!documents.isEmpty())
        selected = documents.first().id;

    MainWindowModel::ChangeBatch batch(model);
    // Tabs asked for while a large session is read wait for it; should one be
    // there all the same, it stays, after the stored ones, and keeps the
    // selection.
    const bool keepsSelection = model.selectedDocument() != nullptr;
    model.setDocuments(documents + model.documents());
    if (!keepsSelection)
        model.setSelectedID(selected);

    const bool dirty = data.outlineExpansionDirty.value_or(false);
    PanelRefresh& panels = model.panels();
    panels.setOutlineExpansionDirty(dirty);
    // Without a user change the stored sets are dropped, so every entry gets
    // the outline's default expansion again.
    panels.setOutlineExpansion(dirty ? data.outlineExpansion.value_or(QSet<QString>()) : QSet<QString>());
    panels.setSeenOutlineIDs(dirty ? data.seenOutlineIDs.value_or(QSet<QString>()) : QSet<QString>());

    const std::optional<int> activeIndex = selected ? model.indexOfDocument(*selected) : std::nullopt;
    const Document* active = activeIndex ? &model.documentAt(*activeIndex) : nullptr;
    const std::optional<int> pinned = model.pinnedDocumentIndex();
    // The caret's line of a tab still being read is known once its text is.
    if (active && active->url && !active->isLoading)
        primeForwardJump(model, *active);
    appLog(QStringLiteral("[Session] restored %1 tab(s), active=%2, target=%3")
               .arg(documents.size())
               .arg(active ? appLogName(active->name) : QStringLiteral("none"), pinned ? appLogName(model.documentAt(*pinned).name) : QStringLiteral("none")));
    if (!stale.isEmpty())
        platform::runOnMainLater([&model, stale] { tellAboutStaleTabs(model, stale); }, &model);
    for (auto& [item, tab] : readLater) {
        const bool primesJump = active && active->id == tab.document.id;
        platform::runBlockingInBackground<RestoredTab>(
            [item, tab]() mutable {
                readTabFile(item, tab);
                return std::move(tab);
            },
            &model, [&model, primesJump](RestoredTab read) { finishReadingTab(model, std::move(read), primesJump); });
    }
}

// Whether a stored session is large enough to be read after the window is up.
bool decodesAfterShowing(qint64 bytes)
{
    return bytes >= kDecodeAfterShowingFromBytes;
}

// Reads and decodes the stored session on a worker. Until its tabs are in,
// no session write replaces it (quitting, a signal or a crash meanwhile
// leaves it as it was), clearing the tabs does not delete it, and tabs
// asked for (files to open, new tabs) wait, to come after its tabs as they
// would have at once.
void restoreInBackground(MainWindowModel& model, std::function<DecodedSession()> read)
{
    model.sessionRestore().pending = true;
    // Started once the window's first frame is out, so that the reading
    // (hundreds of megabytes of memory touched) does not compete with it.
    platform::startup::afterFirstFrame(&model, [&model, read = std::move(read)] {
        platform::runBlockingInBackground<DecodedSession>(read, &model, [&model](DecodedSession stored) {
            if (stored.source == StoredSession::Source::none)
                stored = decodeStored(storedSession()); // the file went away meanwhile: what the settings hold
            applyStoredSession(model, stored);
            SessionRestoreState& restore = model.sessionRestore();
            restore.pending = false;
            model.startWithOpenTabs();
            for (const std::function<void()>& makeTab : std::exchange(restore.tabsAsked, {}))
                makeTab();
        });
    });
}

} // namespace

void restoreSavedSession(MainWindowModel& model)
{
    if (model.documentCount() > 0 || model.sessionRestore().pending)
        return;
    const QString path = sessionFilePath();
    if (const QFileInfo file(path); !path.isEmpty() && file.isFile() && decodesAfterShowing(file.size())) {
        restoreInBackground(model, [path] { return decodeStored(storedSessionFile(path)); });
        return;
    }
    StoredSession stored = storedSession();
    if (stored.source == StoredSession::Source::settings && decodesAfterShowing(stored.bytes.size())) {
        restoreInBackground(model, [stored] { return decodeStored(stored); });
        return;
    }
    applyStoredSession(model, decodeStored(std::move(stored)));
}

void saveSession(MainWindowModel& model)
{
    captureActiveEditorState(model);
    writeSessionNow(model);
}

void writeSessionNow(MainWindowModel& model)
{
    // The stored session still being read holds tabs the window does not
    // have yet: it is the only copy of their text.
    if (model.sessionRestore().pending)
        return;
    SessionData data;
    for (const Document& d : model.documents()) {
        SessionItem item;
        item.name = d.name;
        if (d.url)
            item.urlString = d.url->toString(QUrl::FullyEncoded);
        item.isPinned = d.isPinned;
        item.cursorLocation = d.cursorLocation;
        // Unsaved text of a file is kept too, so that nothing typed is lost
        // when the program ends without asking (logout, a crash); a file's
        // saved text is on disk and is not stored again.
        if (!d.url) {
            item.content = d.content;
        } else if (d.isDirty()) {
            item.content = d.content;
            item.unsavedEdits = true;
            item.lastSavedContent = d.lastSavedContent; // stored as its digest
            item.diskTextUnsettled = d.diskTextUnsettled;
        }
        data.items.append(item);
    }
    data.selectedIndex = model.selectedDocumentIndex();
    data.outlineExpansion = model.panels().outlineExpansion();
    data.seenOutlineIDs = model.panels().seenOutlineIDs();
    data.outlineExpansionDirty = model.panels().outlineExpansionDirty();
    // Encoding and writing a session with large tabs takes long: both happen
    // off the main thread, on copies that share the texts.
    SessionWriter::instance().write(std::move(data));
}

void waitForSessionWrites()
{
    SessionWriter::instance().waitForWrites();
}

void saveSessionAndWait(MainWindowModel& model)
{
    saveSession(model);
    waitForSessionWrites();
    settings().sync();
    // The event loop may be gone: a failure of this last write is reported now.
    QCoreApplication::sendPostedEvents(&SessionWriter::instance(), QEvent::MetaCall);
}

void scheduleSessionSave(MainWindowModel& model)
{
    model.sessionSaveDebounce().schedule(kSaveDelay, [&model] { saveSession(model); });
}

// The save after typing reads the editor's text; while the editor's own copy
// of it is being made, that read would copy the whole text once more on the
// main thread (a large text's copy arrives within a fraction of a second).
namespace {
void saveSessionOnceTextCopied(MainWindowModel& model)
{
    if (model.editorText().textBeingCopied()) {
        model.sessionSaveDebounce().schedule(kRetryWhileTextCopiedDelay, [&model] { saveSessionOnceTextCopied(model); });
        return;
    }
    saveSession(model);
}
} // namespace

void scheduleSessionSaveAfterTyping(MainWindowModel& model)
{
    model.sessionSaveDebounce().schedule(kSaveAfterTypingDelay, [&model] { saveSessionOnceTextCopied(model); });
}

void clearSession(MainWindowModel& model)
{
    DocumentLifecycle::closeAllDocuments(model);
    if (model.documentCount() > 0)
        return;
    model.sessionSaveDebounce().cancel();
    // Tabs still being read were never shown: they are not the user's to
    // have cleared.
    if (model.sessionRestore().pending)
        return;
    SessionWriter::instance().removeStored();
}

void captureActiveEditorState(MainWindowModel& model)
{
    const std::optional<int> index = model.selectedDocumentIndex();
    if (!index)
        return;
    // A tab still loading shows none of its text yet, or only its start.
    if (!model.editorShowsDocumentAt(*index) || model.documentAt(*index).isLoading)
        return;
    const std::optional<QString> shown = model.editorText().text();
    if (!shown)
        return;
    const QString& text = *shown;
    const int caret = model.editorText().caret();
    const Document& doc = model.documentAt(*index);
    if (doc.content == text && doc.cursorLocation == caret)
        return;
    model.updateDocument(*index, [&](Document& d) {
        d.content = text;
        d.cursorLocation = caret;
    });
}

void switchToDocument(MainWindowModel& model, const std::optional<QUuid>& id)
{
    if (id == model.selectedID())
        return;
    captureActiveEditorState(model);
    model.setSelectedID(id);
}

void removeLeftoverWrites()
{
    // Only the temporary files go: kept copies of an interrupted in-place
    // write (a hard-linked session file) stay for the user to look at.
    if (const QString path = sessionFilePath(); !path.isEmpty())
        (void)SafeFileWrite::findInterruptedWrite(path);
}

void installSessionAutosave(MainWindowModel& model)
{
    // A start is when a write killed in an earlier run has left its
    // temporary file, which may be as large as every open tab's text.
    removeLeftoverWrites();
    platform::NotificationHub& hub = platform::NotificationHub::instance();
    // The write at quitting must be on disk before the process ends.
    hub.observe(AppNotification::applicationWillTerminate, &model, [&model](auto&) { saveSessionAndWait(model); });
    hub.observe(AppNotification::clearSessionRequested, &model, [&model](auto&) { clearSession(model); });
    QObject::connect(&SessionWriter::instance(), &SessionWriter::written, &model, [&model](bool written, const QString& error) {
        if (written) {
            model.sessionWriteFailureTold() = false;
            // The session now lives in its own file; what an earlier version
            // kept in the settings has served its last start, unless it
            // could not be restored.
            if (!SessionWriter::instance().legacySessionKept() && settings().contains(QString::fromLatin1(kSessionKey)))
                settings().remove(QString::fromLatin1(kSessionKey));
            return;
        }
        appLog(QStringLiteral("[Session] could not write the stored session: ") + error);
        if (std::exchange(model.sessionWriteFailureTold(), true))
            return;
        const QString path = sessionFilePath();
        platform::AlertRequest alert;
        alert.message = QStringLiteral("The open tabs couldn’t be stored");
        alert.informativeText = QStringLiteral("quirepad keeps the open tabs and their unsaved text in %1, and writing it "
                                               "failed: %2 %3 Save your work to files. This is not reported again until "
                                               "the tabs can be stored.")
                                    .arg(path.isEmpty() ? QStringLiteral("a file of its state folder") : QStringLiteral("“%1”").arg(path),
                                         error,
                                         storedSessionFileExists(path) ? QStringLiteral("The file keeps the tabs stored before.")
                                                                       : QStringLiteral("No tabs from before are kept there."));
        // While the user types: shown without taking the keys.
        platform::showNotice(alert);
    });
}

int caretInOtherText(const QString& from, const QString& to, int caret)
{
    const qsizetype shorter = std::min(from.size(), to.size());
    qsizetype prefix = 0;
    while (prefix < shorter && from[prefix] == to[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
        ++suffix;
    const qsizetype at = std::clamp<qsizetype>(caret, 0, from.size());
    if (at <= prefix)
        return static_cast<int>(at);
    if (at >= from.size() - suffix)
        return static_cast<int>(at - from.size() + to.size());
    return static_cast<int>(prefix);
}

} // namespace DocumentSession
