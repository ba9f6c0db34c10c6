// Restoring the stored session at start: reading and decoding it (on a
// worker when it is large), rebuilding the tabs, and telling what could not
// come back as it was.
#include "window/DocumentSession.h"

#include "documents/AppLog.h"
#include "documents/ShownNames.h"
#include "documents/TextFileIO.h"
#include "platform/Alerts.h"
#include "platform/SafeFileWrite.h"
#include "platform/Scheduling.h"
#include "platform/Settings.h"
#include "platform/StartupProfile.h"
#include "window/DiskChanges.h"
#include "window/DocumentLifecycle.h"
#include "window/DocumentSaving.h"
#include "window/MainWindowModel.h"

#include <QFile>
#include <QFileInfo>

namespace DocumentSession {

namespace {

// What a session file that cannot be restored is renamed with, beside it.
const QString kKeptAsideLabel = QStringLiteral("unreadable");
const QString kNotRestoredMessage = QStringLiteral("The stored tabs couldn’t be restored");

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
// storedTabs: the stored tabs' names and files, to name this one by.
RestoredTab restoredTabWithoutText(const SessionItem& item, const QList<Document>& storedTabs)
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
    DocumentSaving::recoverInterruptedSave(path, ShownNames::ofFile(storedTabs, *doc.url));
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

QString lastPathComponent(const std::optional<QUrl>& url)
{
    return url ? appLogName(QFileInfo(url->toLocalFile()).fileName()) : QStringLiteral("nil");
}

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
        const QString name = model.shownNames().at(*index);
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
    QList<Document> storedTabs;
    for (const SessionItem& item : data.items) {
        Document named;
        named.name = item.name;
        named.url = item.urlString ? parseFileURL(*item.urlString) : std::nullopt;
        storedTabs.append(named);
    }
    for (const SessionItem& item : data.items) {
        RestoredTab tab = restoredTabWithoutText(item, storedTabs);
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
    model.setSessionRestorePending(true);
    // Started once the window's first frame is out, so that the reading
    // (hundreds of megabytes of memory touched) does not compete with it.
    platform::startup::afterFirstFrame(&model, [&model, read = std::move(read)] {
        platform::runBlockingInBackground<DecodedSession>(read, &model, [&model](DecodedSession stored) {
            if (stored.source == StoredSession::Source::none)
                stored = decodeStored(storedSession()); // the file went away meanwhile: what the settings hold
            applyStoredSession(model, stored);
            model.setSessionRestorePending(false);
            model.startWithOpenTabs();
            for (const std::function<void()>& makeTab : std::exchange(model.sessionRestore().tabsAsked, {}))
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

} // namespace DocumentSession
