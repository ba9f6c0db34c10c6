#include "WindowFixture.h"

#include "build/BuildPipeline.h"
#include "documents/TextFileIO.h"
#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"
#include "platform/SafeFileWrite.h"
#include "window/DiskChanges.h"
#include "settings/SettingsKeys.h"
#include "window/DocumentLifecycle.h"
#include "window/DocumentSaving.h"
#include "window/DocumentSession.h"
#include "window/SaveAllAndAutoSave.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <csignal>
#include <iostream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DocumentSession;

namespace {

QByteArray storedSession()
{
    waitForSessionWrites();
    QFile file(sessionFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void storeSession(const QByteArray& bytes)
{
    testsupport::writeFile(sessionFilePath(), bytes);
}

SessionItem item(const QString& name, const QString& content, std::optional<QString> urlString = std::nullopt, bool pinned = false,
                 int cursor = 0)
{
    return SessionItem{name, content, std::move(urlString), pinned, cursor, false, std::nullopt, std::nullopt};
}

// A session whose untitled tab exists nowhere else.
QByteArray preciousSession()
{
    SessionData data;
    data.items = {item(QStringLiteral("Untitled 1"), QStringLiteral("precious draft"))};
    return encode(data);
}

// The files a start kept aside beside the session file.
QStringList keptAside(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("session.unreadable-*.json")}, QDir::Files);
}

unsigned modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

using SessionTest = WindowTest;

TEST_F(SessionTest, RoundTripRestoresUntitledTextDiskTextAndGoneFiles)
{
    const QUrl changed = file(QStringLiteral("changed.tex"), "one\ntwo\nthree on disk\n");
    SessionData data;
    data.items = {
        item(QStringLiteral("Untitled 1.tex"), QStringLiteral("draft")),
        item(QStringLiteral("changed.tex"), QStringLiteral("stale stored text"), changed.toString(), false, 1000),
        item(QStringLiteral("gone.tex"), QStringLiteral("kept text"), url(QStringLiteral("gone.tex")).toString(), true),
        item(QStringLiteral("Untitled 4.tex"), QString()),
    };
    data.selectedIndex = 1;
    data.outlineExpansion = QSet<QString>{QStringLiteral("0")};
    data.outlineExpansionDirty = false;
    storeSession(encode(data));

    restoreSavedSession(*model);

    ASSERT_EQ(model->documentCount(), 4);
    const Document& untitled = model->documentAt(0);
    EXPECT_EQ(untitled.content, QStringLiteral("draft"));
    EXPECT_FALSE(untitled.url);
    EXPECT_TRUE(untitled.isDirty()) << "an untitled tab's text exists nowhere else";
    EXPECT_FALSE(model->documentAt(3).isDirty()) << "an empty untitled tab has nothing to lose";

    const Document& fromDisk = model->documentAt(1);
    EXPECT_EQ(fromDisk.content, QStringLiteral("one\ntwo\nthree on disk\n"));
    EXPECT_FALSE(fromDisk.isDirty());
    EXPECT_EQ(model->selectedID(), fromDisk.id);

    const Document& gone = model->documentAt(2);
    EXPECT_EQ(gone.content, QStringLiteral("kept text"));
    EXPECT_EQ(gone.url, url(QStringLiteral("gone.tex")));
    EXPECT_TRUE(gone.isDirty()) << "the stored text of a gone file was never written to it";
    EXPECT_TRUE(gone.isPinned);

    // Not dirty-marked by the user: the stored outline sets are dropped.
    EXPECT_TRUE(model->panels().outlineExpansion().isEmpty());

    // The caret beyond the disk text primes the jump at the text's last line.
    const PendingForwardJump& jump = model->pendingForwardJump();
    EXPECT_EQ(jump.source, changed);
    EXPECT_EQ(jump.line, 4);
    EXPECT_TRUE(jump.buildID);
    EXPECT_EQ(jump.buildTargetURL, url(QStringLiteral("gone.tex")));
    EXPECT_EQ(countLogged(QStringLiteral("[Session] primed forward jump: line=4 source=changed.tex buildTarget=gone.tex")), 1);
    EXPECT_EQ(countLogged(QStringLiteral("[Session] restored 4 tab(s), active=changed.tex, target=gone.tex")), 1);

    // Saving writes what the tabs hold now, in the stored format.
    saveSession(*model);
    const platform::Expected<SessionData> saved = decode(storedSession());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->items.size(), 4);
    EXPECT_TRUE(saved->items[1].content.isEmpty()) << "a file's saved text is on disk, not stored again";
    EXPECT_EQ(saved->items[1].urlString, changed.toString(QUrl::FullyEncoded));
    EXPECT_FALSE(saved->items[0].urlString);
    EXPECT_EQ(saved->selectedIndex, 1);
    EXPECT_TRUE(saved->outlineExpansion && saved->seenOutlineIDs && saved->outlineExpansionDirty);
}

TEST_F(SessionTest, AStoredFileThatIsNoLongerARegularFileIsNotBound)
{
    const QString fifo = dir.file(QStringLiteral("pipe.tex"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir(dir.path()).mkdir(QStringLiteral("folder.tex"));
    SessionData data;
    data.items = {item(QStringLiteral("pipe.tex"), QStringLiteral("stored"), url(QStringLiteral("pipe.tex")).toString()),
                  item(QStringLiteral("folder.tex"), QStringLiteral("stored too"), url(QStringLiteral("folder.tex")).toString())};
    storeSession(encode(data));

    restoreSavedSession(*model);

    ASSERT_EQ(model->documentCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const Document& doc = model->documentAt(i);
        EXPECT_FALSE(doc.url) << doc.name.toStdString();
        EXPECT_TRUE(doc.isDirty()) << "the stored text is kept as unsaved text";
    }
    EXPECT_EQ(model->documentAt(0).content, QStringLiteral("stored"));
    EXPECT_EQ(model->documentAt(0).name, QStringLiteral("pipe.tex"));
    ASSERT_TRUE(testsupport::waitFor([&] { return !alerts->notices.isEmpty(); }));
    EXPECT_EQ(alerts->notices[0].message, QStringLiteral("“pipe.tex”, “folder.tex” can’t be read"));
    EXPECT_TRUE(alerts->notices[0].informativeText.contains(QStringLiteral("not a regular file")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SessionTest, EveryTextComesBackFromItsJson)
{
    const struct {
        const char* what;
        QString text;
        QString back; // what decoding gives back
    } cases[] = {
        {"quotes and backslashes", QStringLiteral("\\section{\"a\"} \\\\"), {}},
        {"line breaks, tabs and other control characters",
         QStringLiteral("a\nb\r\nc\td") + QChar(0x01) + QChar(0x08) + QChar(0x0C) + QChar(0x1F) + QChar(0x7F), {}},
        {"two-, three- and four-byte characters", QStringLiteral("é € ") + QChar(0x2029) + QStringLiteral(" 😀 x"), {}},
        {"a lone surrogate becomes the replacement character", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00),
         QStringLiteral("a\uFFFDb\uFFFD")},
        {"a byte order mark opening the text and inside it", QChar(0xFEFF) + QStringLiteral("meru") + QChar(0xFEFF), {}},
        {"empty", QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionData data;
        data.items = {item(c.text, c.text, c.text)};
        data.items[0].unsavedEdits = true;
        data.items[0].lastSavedContent = c.text;
        data.outlineExpansion = QSet<QString>{c.text, QStringLiteral("0")};
        const QByteArray json = encode(data);
        QJsonParseError error{};
        QJsonDocument::fromJson(json, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
        const platform::Expected<SessionData> back = decode(json);
        ASSERT_TRUE(back.hasValue());
        const QString expected = c.back.isNull() ? c.text : c.back;
        const SessionItem& item = back->items.value(0);
        EXPECT_EQ(item.name, expected);
        EXPECT_EQ(item.content, expected);
        EXPECT_EQ(item.urlString, expected);
        EXPECT_EQ(item.lastSavedContent, expected);
        EXPECT_EQ(back->outlineExpansion, (QSet<QString>{expected, QStringLiteral("0")}));
    }
}

// Whatever a stored session holds, what is read from it is written back as
// it was read, and once written reads back as written: the same bytes at
// every later write. Only what no file can hold, a lone surrogate, is
// replaced, once.
TEST_F(SessionTest, AStoredSessionReadsBackWhatItWrote)
{
    const struct {
        const char* what;
        QByteArray content; // as the session file holds it
        QString text;       // the tab's text from the first write on
    } cases[] = {
        {"a text opening with an escaped byte order mark, a lone surrogate at its end", R"("\ufeffmeru\ude00")",
         QStringLiteral("\uFEFFmeru\uFFFD")},
        {"a byte order mark written as itself, opening the text (earlier versions)", "\"\xEF\xBB\xBFmeru\"",
         QStringLiteral("\uFEFFmeru")},
        {"byte order marks inside and at the end", "\"a\xEF\xBB\xBF\\n\xEF\xBB\xBF\"", QStringLiteral("a\uFEFF\n\uFEFF")},
        {"a lone high surrogate opening the text", R"("\ud83dx\ud83d\ude00")", QStringLiteral("\uFFFDx\U0001F600")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray json = R"({"items":[{"name":)" + c.content + R"(,"content":)" + c.content
                                + R"(,"isPinned":false,"cursorLocation":0}],"outlineExpansion":[)" + c.content + "]}";
        const platform::Expected<SessionData> read = decode(json);
        ASSERT_TRUE(read.hasValue()) << json.toStdString();
        const QByteArray written = encode(*read);
        const platform::Expected<SessionData> again = decode(written);
        ASSERT_TRUE(again.hasValue()) << written.toStdString();
        EXPECT_EQ(again->items.value(0).name, c.text);
        EXPECT_EQ(again->items.value(0).content, c.text);
        EXPECT_EQ(again->outlineExpansion, QSet<QString>{c.text});
        EXPECT_EQ(encode(*again), written);
    }
}

TEST_F(SessionTest, JsonFormatOmitsAbsentKeysAndRejectsWrongTypes)
{
    SessionData data;
    data.items = {item(QStringLiteral("a b.tex"), QStringLiteral("x"), QUrl::fromLocalFile(QStringLiteral("/tmp/a b.tex")).toString(QUrl::FullyEncoded))};
    const QJsonObject root = QJsonDocument::fromJson(encode(data)).object();
    EXPECT_EQ(root.keys(), QStringList{QStringLiteral("items")});
    const QJsonObject stored = root.value(QStringLiteral("items")).toArray().first().toObject();
    EXPECT_EQ(stored.value(QStringLiteral("urlString")).toString(), QStringLiteral("file:///tmp/a%20b.tex"));
    EXPECT_EQ(stored.keys().size(), 5);

    const struct {
        const char* json;
        bool ok;
    } cases[] = {
        {R"({"items":[],"unknown":1})", true},
        // Keys inside a value nobody reads do not count, nor do equal keys
        // in two different tabs; one the reader reads twice does.
        {R"({"items":[],"unknown":{"k":1,"k":[{"j":2,"j":3}]}})", true},
        {R"({"items":[{"name":"a","content":"","isPinned":false,"cursorLocation":0},{"name":"a","content":"","isPinned":false,"cursorLocation":0}]})", true},
        {R"({"items":[],"selectedIndex":0,"selectedIndex":1})", false},
        {R"({"items":[],"unknown":1,"unknown":2})", false},
        {R"({"items":[{"name":"a","content":"","isPinned":false,"cursorLocation":0,"urlString":null}]})", true},
        {R"({"items":[{"name":"a","content":"","isPinned":false}]})", false},
        {R"({"items":[{"name":"a","content":"","isPinned":"no","cursorLocation":0}]})", false},
        {R"({"items":[{"name":"a","content":"","isPinned":false,"cursorLocation":1.5}]})", false},
        {R"({"items":[],"selectedIndex":"0"})", false},
        {R"({"items":[],"outlineExpansion":[1]})", false},
        {R"({"selectedIndex":0})", false},
        {R"(not json)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(QByteArray(c.json)).hasValue(), c.ok) << c.json;
}

TEST_F(SessionTest, BrokenDataLogsAndOutOfRangeIndexSelectsTheFirstTab)
{
    storeSession("{\"items\": [");
    restoreSavedSession(*model);
    EXPECT_EQ(model->documentCount(), 0);
    EXPECT_EQ(countLogged(QStringLiteral("[Session] restore failed: ")), 1);

    SessionData data;
    data.items = {item(QStringLiteral("A"), QStringLiteral("a")), item(QStringLiteral("B"), QStringLiteral("b"), QStringLiteral("http://example.com/b.tex"))};
    data.selectedIndex = 7;
    storeSession(encode(data));
    restoreSavedSession(*model);
    ASSERT_EQ(model->documentCount(), 2);
    EXPECT_EQ(model->selectedID(), model->documentAt(0).id);
    EXPECT_FALSE(model->documentAt(1).url) << "only file URLs are taken";
    EXPECT_FALSE(model->pendingForwardJump().source) << "an untitled active tab primes no jump";

    // A restore into a window that has tabs does nothing.
    data.items = {item(QStringLiteral("C"), QStringLiteral("c"))};
    storeSession(encode(data));
    restoreSavedSession(*model);
    EXPECT_EQ(model->documentCount(), 2);
}

TEST_F(SessionTest, UserChangedOutlineStateIsRestored)
{
    SessionData data;
    data.outlineExpansion = QSet<QString>{QStringLiteral("0"), QStringLiteral("0/1")};
    data.outlineExpansionDirty = true;
    storeSession(encode(data));
    restoreSavedSession(*model);
    EXPECT_EQ(model->panels().outlineExpansion(), (QSet<QString>{QStringLiteral("0"), QStringLiteral("0/1")}));
    EXPECT_TRUE(model->panels().seenOutlineIDs().isEmpty());
    EXPECT_TRUE(model->panels().outlineExpansionDirty());
    EXPECT_EQ(countLogged(QStringLiteral("[Session] restored 0 tab(s), active=none, target=none")), 1);
}

TEST_F(SessionTest, SwitchingTabsTwiceWritesOnceAfterTheLastSwitch)
{
    model->setDocuments({untitledDocument(QStringLiteral("A"), QStringLiteral("a"), QString()),
                         untitledDocument(QStringLiteral("B"), QStringLiteral("b"), QString())});
    testsupport::spin(20);
    model->sessionSaveDebounce().cancel();

    switchToDocument(*model, model->documentAt(1).id);
    testsupport::spin(300);
    switchToDocument(*model, model->documentAt(0).id);
    EXPECT_GT(model->sessionSaveDebounce().remainingMs(), 900);
    EXPECT_TRUE(storedSession().isEmpty());
    ASSERT_TRUE(testsupport::waitFor([] { return !storedSession().isEmpty(); }, 2000));
    EXPECT_EQ(decode(storedSession())->selectedIndex, 0);

    // Typing that reaches a tab schedules a write a little later than a switch does.
    model->setDocumentContent(model->documentAt(0).id, QStringLiteral("typed"));
    EXPECT_GT(model->sessionSaveDebounce().remainingMs(), 1000);
}

TEST_F(SessionTest, CaptureTakesTheEditorTextOnlyWhenItShowsTheSelectedTab)
{
    model->setDocuments({openedDocument(QStringLiteral("a.tex"), QStringLiteral("old"))});
    model->setSelectedID(model->documentAt(0).id);
    EditorTextView* view = attachEditor();
    view->setString(QStringLiteral("newer text"));
    view->setSelectedRange({3, 0});

    model->editorController().currentDocumentID = QUuid::createUuid();
    captureActiveEditorState(*model);
    EXPECT_EQ(model->documentAt(0).content, QStringLiteral("old"));

    model->editorController().currentDocumentID = model->documentAt(0).id;
    // Leaving the active state writes at once, with the editor's latest text.
    model->windowDeactivated();
    EXPECT_EQ(model->documentAt(0).content, QStringLiteral("newer text"));
    EXPECT_EQ(model->documentAt(0).cursorLocation, 3);
    EXPECT_EQ(decode(storedSession())->items.first().content, QStringLiteral("newer text"));
}

TEST_F(SessionTest, ClearSessionKeepsTheStoredTabsWhenCancelledAndRemovesThemOtherwise)
{
    storeSession(encode(SessionData{{item(QStringLiteral("A"), QStringLiteral("a"))}, 0, {}, {}, {}}));
    model->setDocuments({untitledDocument(QStringLiteral("A"), QStringLiteral("unsaved"), QString())});
    alerts->answer(platform::kAlertFirstButton + 2); // Cancel
    platform::postNotification(AppNotification::clearSessionRequested);
    EXPECT_EQ(model->documentCount(), 1);
    EXPECT_FALSE(storedSession().isEmpty());

    alerts->answer(platform::kAlertFirstButton + 1); // Discard
    platform::postNotification(AppNotification::clearSessionRequested);
    EXPECT_EQ(model->documentCount(), 0);
    EXPECT_FALSE(QFile::exists(sessionFilePath()));
    EXPECT_FALSE(model->sessionSaveDebounce().isPending());
}

// Restored tabs of files with one name are named by their folders in what
// the restore tells and asks about them.
TEST_F(SessionTest, RestoredEditsOfSameNamedFilesAreToldApart)
{
    QDir().mkpath(dir.file(QStringLiteral("a")));
    QDir().mkpath(dir.file(QStringLiteral("b")));
    file(QStringLiteral("a/main.tex"), "base\n");
    file(QStringLiteral("b/main.tex"), "base\n");
    Document changed = openedDocument(QStringLiteral("a/main.tex"), QStringLiteral("base\n"));
    Document gone = openedDocument(QStringLiteral("b/main.tex"), QStringLiteral("base\n"));
    changed.name = gone.name = QStringLiteral("main.tex");
    changed.content = gone.content = QStringLiteral("base\nmine\n");
    model->setDocuments({changed, gone});
    saveSession(*model);
    waitForSessionWrites();

    file(QStringLiteral("a/main.tex"), "base\ntheirs\n");
    QFile::remove(dir.file(QStringLiteral("b/main.tex")));
    MainWindowModel next(recents.get());
    alerts->answer(platform::kAlertFirstButton + 1); // Later
    restoreSavedSession(next);
    ASSERT_TRUE(testsupport::waitFor([&] { return !alerts->shown.isEmpty() && !alerts->notices.isEmpty(); }));
    EXPECT_EQ(alertMessages(), QStringList{QStringLiteral("“a/main.tex” changed on disk since its unsaved edits were kept")});
    EXPECT_EQ(alerts->notices[0].message, QStringLiteral("“b/main.tex” no longer exists on disk"));
    EXPECT_EQ(next.documentAt(0).name, QStringLiteral("main.tex")) << "what is stored stays as it was";
}

TEST_F(SessionTest, QuittingWritesTheSession)
{
    model->setDocuments({untitledDocument(QStringLiteral("A"), QStringLiteral("a"), QString())});
    platform::postNotification(AppNotification::applicationWillTerminate);
    ASSERT_TRUE(decode(storedSession()));
    EXPECT_EQ(decode(storedSession())->items.size(), 1);
}

// Logout, a crash or a lost display end the program without a question, so
// the unsaved text of a file's tab is kept in the stored session too, once:
// the file's own text is named by a digest, not stored again.
TEST_F(SessionTest, UnsavedTextOfAFileComesBackAsUnsavedEdits)
{
    file(QStringLiteral("kept.tex"), "on disk\n");
    file(QStringLiteral("moved.tex"), "base\n");
    file(QStringLiteral("clean.tex"), "clean\n");
    file(QStringLiteral("gone.tex"), "was here\n");
    Document kept = openedDocument(QStringLiteral("kept.tex"), QStringLiteral("on disk\n"));
    kept.content = QStringLiteral("on disk\ntyped\n");
    kept.cursorLocation = 14;
    Document moved = openedDocument(QStringLiteral("moved.tex"), QStringLiteral("base\n"));
    moved.content = QStringLiteral("base\nmine\n");
    const Document clean = openedDocument(QStringLiteral("clean.tex"), QStringLiteral("clean\n"));
    Document gone = openedDocument(QStringLiteral("gone.tex"), QStringLiteral("was here\n"));
    gone.content = QStringLiteral("was here\nand more\n");
    file(QStringLiteral("saved.tex"), "saved\n");
    const Document savedGone = openedDocument(QStringLiteral("saved.tex"), QStringLiteral("saved\n"));
    model->setDocuments({kept, moved, clean, gone, savedGone});
    saveSession(*model);

    const QByteArray stored = storedSession();
    const QJsonArray items = QJsonDocument::fromJson(stored).object().value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("content")).toString(), QStringLiteral("on disk\ntyped\n"));
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("savedTextDigest")).toString(), savedTextDigest(QStringLiteral("on disk\n")));
    EXPECT_FALSE(items[0].toObject().contains(QStringLiteral("lastSavedContent")));
    EXPECT_FALSE(items[2].toObject().contains(QStringLiteral("unsavedEdits")));
    EXPECT_TRUE(items[2].toObject().value(QStringLiteral("content")).toString().isEmpty());
    EXPECT_EQ(stored.count("on disk"), 1) << "each text once";

    // Before the next start another program changes one file and deletes another.
    file(QStringLiteral("moved.tex"), "base\ntheirs\n");
    QFile::remove(url(QStringLiteral("gone.tex")).toLocalFile());
    QFile::remove(url(QStringLiteral("saved.tex")).toLocalFile());
    MainWindowModel next(recents.get());
    alerts->answer(platform::kAlertFirstButton); // Show Changes…
    restoreSavedSession(next);
    ASSERT_EQ(next.documentCount(), 5);
    const Document& a = next.documentAt(0);
    EXPECT_EQ(a.content, QStringLiteral("on disk\ntyped\n"));
    EXPECT_TRUE(a.isDirty());
    EXPECT_EQ(a.lastSavedContent, QStringLiteral("on disk\n"));
    EXPECT_FALSE(a.externallyModified);
    EXPECT_EQ(a.cursorLocation, 14);
    const Document& b = next.documentAt(1);
    EXPECT_EQ(b.content, QStringLiteral("base\nmine\n"));
    EXPECT_TRUE(b.externallyModified) << "the outside change is put to the user";
    EXPECT_EQ(next.documentAt(2).content, QStringLiteral("clean\n"));
    EXPECT_FALSE(next.documentAt(2).isDirty());
    EXPECT_EQ(next.documentAt(3).content, QStringLiteral("was here\nand more\n"));
    EXPECT_TRUE(next.documentAt(3).isDirty());
    // No copy of saved text is kept, so a clean tab whose file went away comes
    // back empty, and the user is told rather than left to wonder.
    EXPECT_TRUE(next.documentAt(4).content.isEmpty());
    EXPECT_FALSE(next.documentAt(4).isDirty());
    EXPECT_EQ(bytes(QStringLiteral("kept.tex")), QByteArray("on disk\n")) << "restoring writes nothing";

    // Told at once, with the comparison on offer; the gone file in a notice.
    ASSERT_TRUE(testsupport::waitFor([&] { return !alerts->shown.isEmpty() && !alerts->notices.isEmpty(); }));
    EXPECT_EQ(alertMessages(), QStringList{QStringLiteral("“moved.tex” changed on disk since its unsaved edits were kept")});
    EXPECT_EQ(alerts->shown[0].buttons, (QStringList{QStringLiteral("Show Changes…"), QStringLiteral("Later")}));
    ASSERT_TRUE(next.diffTarget());
    EXPECT_EQ(next.diffTarget()->documentID(), b.id);
    EXPECT_EQ(next.diffTarget()->newText(), QStringLiteral("base\ntheirs\n"));
    EXPECT_EQ(next.selectedID(), b.id);
    EXPECT_EQ(alerts->notices[0].message, QStringLiteral("“gone.tex”, “saved.tex” no longer exist on disk"));

    // Saving the changed one asks what to keep; the newer file is never
    // overwritten unasked, even with the overwrite confirmation off.
    platform::Settings::instance().setValue(settingskeys::name(settingskeys::confirmOverwrite), false);
    alerts->shown.clear();
    alerts->answer(platform::kAlertFirstButton + 3); // Cancel
    DocumentSaving::saveDocument(next, b.id);
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].message, QStringLiteral("“moved.tex” was modified outside quirepad"));
    EXPECT_EQ(alerts->shown[0].buttons, (QStringList{QStringLiteral("Keep Editor"), QStringLiteral("Use Disk"),
                                                     QStringLiteral("Show Changes…"), QStringLiteral("Cancel")}))
        << "no saved text to revert to";
    EXPECT_EQ(bytes(QStringLiteral("moved.tex")), QByteArray("base\ntheirs\n"));
}

// "Later" at the start leaves a newer file's change open: the stored session
// keeps it, so every start says so again, and no save, save before a build
// or auto-save writes over the newer file without putting it to the user,
// even with the overwrite question off. Keep Editor settles it.
TEST_F(SessionTest, AFileChangedUnderKeptTextStaysUnsettledUntilTheUserChooses)
{
    file(QStringLiteral("a.tex"), "base\n");
    Document doc = openedDocument(QStringLiteral("a.tex"), QStringLiteral("base\n"));
    doc.content = QStringLiteral("base\nmine\n");
    model->setDocuments({doc});
    saveSession(*model);
    waitForSessionWrites();
    model->sessionSaveDebounce().cancel(); // killed: nothing more is written
    // Then another program writes the file.
    file(QStringLiteral("a.tex"), "base\ntheirs\n");
    platform::Settings::instance().setValue(settingskeys::name(settingskeys::confirmOverwrite), false);
    const QString outside = QStringLiteral("“a.tex” was modified outside quirepad");

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        alerts->shown.clear();
        MainWindowModel next(recents.get());
        alerts->answer(platform::kAlertFirstButton + 1); // Later
        restoreSavedSession(next);
        ASSERT_TRUE(testsupport::waitFor([&] { return !alerts->shown.isEmpty(); }));
        EXPECT_EQ(alertMessages(), QStringList{QStringLiteral("“a.tex” changed on disk since its unsaved edits were kept")});
        const QUuid id = next.documentAt(0).id;

        alerts->answer(platform::kAlertFirstButton + 3); // Cancel
        DocumentSaving::saveDocument(next, id);
        alerts->answer(platform::kAlertFirstButton + 3); // Cancel
        std::optional<bool> flushed;
        BuildPipeline::flushBeforeBuild(next, 0, url(QStringLiteral("a.tex")), [&](bool ok) { flushed = ok; });
        EXPECT_EQ(flushed, false);
        SaveAllAndAutoSave::autoSaveDocument(next, 0);
        ASSERT_EQ(alerts->shown.size(), 3);
        EXPECT_EQ(alerts->shown[1].message, outside);
        EXPECT_EQ(alerts->shown[2].message, outside);
        EXPECT_EQ(bytes(QStringLiteral("a.tex")), QByteArray("base\ntheirs\n"));
        EXPECT_EQ(next.documentAt(0).content, QStringLiteral("base\nmine\n"));
        // Written again before the next start, as any change of tabs does.
        saveSession(next);
        waitForSessionWrites();
    }

    {
        alerts->shown.clear();
        MainWindowModel next(recents.get());
        alerts->answer(platform::kAlertFirstButton + 1); // Later
        restoreSavedSession(next);
        ASSERT_TRUE(testsupport::waitFor([&] { return !alerts->shown.isEmpty(); }));
        alerts->answer(platform::kAlertFirstButton); // Keep Editor
        DocumentSaving::saveDocument(next, next.documentAt(0).id);
        EXPECT_EQ(bytes(QStringLiteral("a.tex")), QByteArray("base\nmine\n"));
        saveSession(next);
        waitForSessionWrites();
    }
    alerts->shown.clear();
    MainWindowModel settled(recents.get());
    restoreSavedSession(settled);
    testsupport::spin(20);
    EXPECT_TRUE(alerts->shown.isEmpty());
    EXPECT_FALSE(settled.documentAt(0).isDirty());
}

// A restored tab whose file can't be read says so at the start. Its save
// names the doubt: asked even with the question off, with the reason; once
// the file can be read again, the text there is put to the user as an
// outside change, never written over as a plain save.
TEST_F(SessionTest, ATabWhoseFileCannotBeReadAtTheStartSaysSo)
{
    file(QStringLiteral("big.tex"), "base\n");
    Document doc = openedDocument(QStringLiteral("big.tex"), QStringLiteral("base\n"));
    doc.content = QStringLiteral("base\nmine\n");
    model->setDocuments({doc});
    saveSession(*model);
    waitForSessionWrites();
    ASSERT_TRUE(QFile::resize(dir.file(QStringLiteral("big.tex")), TextFileIO::kMaxFileSize + 1)); // sparse
    platform::Settings::instance().setValue(settingskeys::name(settingskeys::confirmOverwrite), false);

    MainWindowModel next(recents.get());
    restoreSavedSession(next);
    ASSERT_TRUE(testsupport::waitFor([&] { return !alerts->notices.isEmpty(); }));
    EXPECT_EQ(alerts->notices[0].message, QStringLiteral("“big.tex” can’t be read"));
    EXPECT_TRUE(alerts->notices[0].informativeText.contains(QStringLiteral("too large")));
    EXPECT_EQ(next.documentAt(0).content, QStringLiteral("base\nmine\n"));
    const QUuid id = next.documentAt(0).id;

    alerts->answer(platform::kAlertFirstButton + 1); // Cancel
    DocumentSaving::saveDocument(next, id);
    ASSERT_EQ(alertMessages(), QStringList{QStringLiteral("Overwrite “big.tex”?")});
    EXPECT_TRUE(alerts->shown[0].informativeText.contains(QStringLiteral("too large")));
    EXPECT_EQ(QFileInfo(dir.file(QStringLiteral("big.tex"))).size(), TextFileIO::kMaxFileSize + 1);

    file(QStringLiteral("big.tex"), "theirs\n");
    alerts->shown.clear();
    alerts->answer(platform::kAlertFirstButton + 3); // Cancel
    DocumentSaving::saveDocument(next, id);
    EXPECT_EQ(alertMessages(), QStringList{QStringLiteral("“big.tex” was modified outside quirepad")});
    EXPECT_EQ(bytes(QStringLiteral("big.tex")), QByteArray("theirs\n"));
}

// The session is written as soon as a tab's unsaved text is saved, dropped
// for the disk's or closed, so that a crash right after (SIGKILL: nothing is
// written at quitting) brings back neither that text nor a "changed on disk"
// mark, even when another program has written the file since.
TEST_F(SessionTest, AfterSaveReloadUseDiskOrCloseACrashBringsBackNoStaleText)
{
    platform::Settings::instance().setValue(settingskeys::name(settingskeys::confirmOverwrite), false);
    struct Case {
        const char* what;
        std::function<void(MainWindowModel&, const QUuid&)> act;
        const char* afterRestart; // the tab's text at the next start; nullptr: no tab
    };
    const QList<Case> cases{
        {"save", [](MainWindowModel& m, const QUuid& id) { DocumentSaving::saveDocument(m, id); }, "newer\n"},
        {"reload",
         [this](MainWindowModel& m, const QUuid& id) {
             alerts->answer(platform::kAlertFirstButton); // Use Disk
             DiskChanges::reloadFromDisk(m, id);
         },
         "newer\n"},
        {"Use Disk in the comparison",
         [](MainWindowModel& m, const QUuid& id) {
             DiskChanges::showDiskDiff(m, *m.indexOfDocument(id));
             DiskChanges::useDiskVersion(m, *m.diffTarget());
         },
         "newer\n"},
        {"auto-save", [](MainWindowModel& m, const QUuid& id) { SaveAllAndAutoSave::autoSaveDocument(m, *m.indexOfDocument(id)); },
         "newer\n"},
        {"close",
         [this](MainWindowModel& m, const QUuid& id) {
             alerts->answer(platform::kAlertFirstButton + 1); // Don't Save
             DocumentLifecycle::closeDocument(m, id);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts->shown.clear();
        alerts->notices.clear();
        file(QStringLiteral("a.tex"), "on disk\n");
        Document doc = openedDocument(QStringLiteral("a.tex"), QStringLiteral("on disk\n"));
        doc.content = QStringLiteral("on disk\ntyped\n");
        MainWindowModel running(recents.get());
        running.setDocuments({doc, untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("x"), QString())});
        running.setSelectedID(doc.id);
        saveSession(running);
        ASSERT_TRUE(decode(storedSession())->items[0].unsavedEdits);

        c.act(running, doc.id);
        waitForSessionWrites();
        const QByteArray afterAction = storedSession();
        // Then the crash, and another program writes the file.
        file(QStringLiteral("a.tex"), "newer\n");
        testsupport::writeFile(sessionFilePath(), afterAction);

        MainWindowModel next(recents.get());
        restoreSavedSession(next);
        testsupport::spin(20);
        if (!c.afterRestart) {
            ASSERT_EQ(next.documentCount(), 1);
            EXPECT_EQ(next.documentAt(0).name, QStringLiteral("Untitled 1"));
        } else {
            ASSERT_EQ(next.documentCount(), 2);
            const Document& restored = next.documentAt(0);
            EXPECT_EQ(restored.content, QString::fromUtf8(c.afterRestart));
            EXPECT_FALSE(restored.isDirty());
            EXPECT_FALSE(restored.externallyModified);
        }
        EXPECT_TRUE(alerts->notices.isEmpty());
        EXPECT_EQ(bytes(QStringLiteral("a.tex")), QByteArray("newer\n"));
    }
}

// "Discard" at quitting means the discarded text does not come back.
TEST_F(SessionTest, DiscardAtQuittingStoresTheKeptTextWithItsCaret)
{
    file(QStringLiteral("a.tex"), "alpha\nbeta\n");
    Document edited = openedDocument(QStringLiteral("a.tex"), QStringLiteral("alpha\nbeta\n"));
    edited.content = QStringLiteral("alpha\nbeta\n");
    const Document untitled = untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("draft to throw away"), QString());
    const Document empty = untitledDocument(QStringLiteral("Untitled 2"), QString(), QString());
    model->setDocuments({edited, untitled, empty});
    model->setSelectedID(edited.id);
    // Typed at the start, then the caret put on "beta" in the editor.
    EditorTextView* view = attachEditor();
    view->setString(QStringLiteral("XYZalpha\nbeta\n"));
    view->setSelectedRange({9, 0});

    // A Cancel further on keeps everything as it was.
    alerts->answer(platform::kAlertFirstButton + 1);
    alerts->answer(platform::kAlertFirstButton + 2);
    EXPECT_FALSE(DocumentLifecycle::confirmCloseAll(*model));
    EXPECT_EQ(model->documentCount(), 3);
    EXPECT_EQ(model->liveText(0), QStringLiteral("XYZalpha\nbeta\n"));

    alerts->answer(platform::kAlertFirstButton + 1);
    alerts->answer(platform::kAlertFirstButton + 1);
    ASSERT_TRUE(DocumentLifecycle::confirmCloseAll(*model));
    platform::postNotification(AppNotification::applicationWillTerminate);

    const platform::Expected<SessionData> saved = decode(storedSession());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->items.size(), 2) << "the discarded untitled text is gone";
    EXPECT_TRUE(saved->items[0].content.isEmpty()) << "the file's text is on disk";
    EXPECT_EQ(saved->items[0].cursorLocation, 6) << "the caret stays on \"beta\"";
    EXPECT_FALSE(saved->items[0].unsavedEdits);
    EXPECT_EQ(saved->items[1].name, QStringLiteral("Untitled 2"));
}

TEST(CaretInOtherText, KeepsItsPlaceAroundTheChangedStretch)
{
    const struct {
        const char* from;
        const char* to;
        int caret;
        int expected;
    } cases[] = {
        {"XYZalpha", "alpha", 5, 2},      // after an insertion at the start
        {"abXYZcd", "abcd", 1, 1},        // before the change
        {"abXYZcd", "abcd", 3, 2},        // inside it: its start
        {"abXYZcd", "abcd", 7, 4},        // at the end
        {"abcd", "abcd", 9, 4},           // beyond the text
        {"", "text", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(caretInOtherText(QString::fromLatin1(c.from), QString::fromLatin1(c.to), c.caret), c.expected)
            << c.from << " -> " << c.to;
}

// A crash or a lost display loses at most the last moments of typing.
TEST_F(SessionTest, TypingIsStoredShortlyAfterItStops)
{
    const Document doc = untitledDocument(QStringLiteral("Untitled 1"), QString(), QString());
    model->setDocuments({doc});
    saveSession(*model);
    model->setDocumentContent(doc.id, QStringLiteral("typed a moment ago"));
    EXPECT_TRUE(model->sessionSaveDebounce().isPending());
    EXPECT_GT(model->sessionSaveDebounce().remainingMs(), 1000);
    EXPECT_LE(model->sessionSaveDebounce().remainingMs(), 1500);
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            const platform::Expected<SessionData> stored = decode(storedSession());
            return stored && stored->items.size() == 1 && stored->items[0].content == QStringLiteral("typed a moment ago");
        },
        10000));
}

// A full disk: the session that protects unsaved text is not being stored,
// which the user must know, once, without the keys typed meanwhile going to
// the message; the file keeps the session written before.
TEST_F(SessionTest, AFailedSessionWriteIsLoggedAndToldOnce)
{
    if (testsupport::childMode() == "session-full-disk") {
        testsupport::NearlyFullDisk::applyInChild();
        const auto saveAndSettle = [&] {
            saveSession(*model);
            waitForSessionWrites();
            testsupport::spin(50);
        };
        model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("kept"), QString())});
        saveAndSettle();
        model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QString(300 * 1024, QLatin1Char('x')), QString())});
        saveAndSettle();
        saveAndSettle();
        const bool kept = decode(storedSession()) && decode(storedSession())->items.value(0).content == QStringLiteral("kept");
        const bool logged = countLogged(QStringLiteral("[Session] could not write the stored session: ")) == 2;
        const bool toldOnce = alerts->shown.isEmpty() && alerts->notices.size() == 1
                              && alerts->notices[0].message == QStringLiteral("The open tabs couldn’t be stored")
                              && alerts->notices[0].informativeText.contains(sessionFilePath());
        model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("fits"), QString())});
        saveAndSettle();
        const bool reset = !model->sessionWriteFailureTold() && storedSession().contains("fits");
        std::_Exit(!kept ? 2 : !logged ? 3 : !toldOnce ? 4 : !reset ? 5 : 0);
    }
    if (!testsupport::childMode().isEmpty())
        GTEST_SKIP();
    testsupport::TempDir dir;
    const QString state = dir.file(QStringLiteral("state"));
    const testsupport::NearlyFullDisk disk(state, 64 * 1024);
    QList<QPair<QByteArray, QByteArray>> environment{{"XDG_STATE_HOME", QFile::encodeName(state)},
                                                     {"XDG_CONFIG_HOME", QFile::encodeName(dir.file(QStringLiteral("config")))},
                                                     {"QUIREPAD_TEST_KEEP_ENV", "1"}};
    environment += disk.environment();
    testsupport::ChildProcess child(QStringLiteral("SessionTest.AFailedSessionWriteIsLoggedAndToldOnce"), "session-full-disk",
                                    environment);
    ASSERT_TRUE(child.started());
    const std::optional<int> status = child.wait(60000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "exit " << (WIFEXITED(*status) ? WEXITSTATUS(*status) : -1) << " (2: the stored session was replaced, 3: not logged, 4: not told once, 5: not reset)";
}

// A stored session that does not decode holds the only copy of its untitled
// text: the start moves it aside whole, says so once, and a new session is
// written beside it. One kept in the same second never takes an earlier
// one's name.
TEST_F(SessionTest, ASessionThatDoesNotDecodeIsKeptAsideWholeAndTold)
{
    const QByteArray valid = preciousSession();
    QByteArray wrongType = valid;
    wrongType.replace("\"isPinned\":false", "\"isPinned\":\"no\"");
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"cut short", valid.left(valid.size() / 2)},
        {"a field of the wrong type", wrongType},
        {"nested past the reader's limit", valid.chopped(1) + ",\"more\":" + QByteArray(3000, '[') + QByteArray(3000, ']') + "}"},
        // A hand-merged file: the reader would take the last list and restore nothing.
        {"the tab list given twice", valid.chopped(1) + ",\"items\":[]}"},
        {"a tab's key given twice, once escaped", QByteArray(valid).replace("\"isPinned\":false", "\"isPinned\":false,\"is\\u0050inned\":true")},
    };
    const QString folder = QFileInfo(sessionFilePath()).absolutePath();
    QStringList keptNames;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(decode(c.bytes));
        alerts->notices.clear();
        model->setDocuments({});
        storeSession(c.bytes);
        ASSERT_EQ(::chmod(QFile::encodeName(sessionFilePath()).constData(), 0640), 0);

        restoreSavedSession(*model);
        EXPECT_EQ(model->documentCount(), 0);
        QStringList kept = keptAside(folder);
        ASSERT_EQ(kept.size(), keptNames.size() + 1) << "each file is kept under a name of its own";
        for (const QString& before : std::as_const(keptNames))
            kept.removeOne(before);
        ASSERT_EQ(kept.size(), 1);
        const QString keptPath = folder + QLatin1Char('/') + kept.first();
        EXPECT_EQ(testsupport::readFile(keptPath), c.bytes);
        EXPECT_EQ(modeOf(keptPath), 0640u);
        ASSERT_EQ(alerts->notices.size(), 1);
        EXPECT_EQ(alerts->notices[0].message, QStringLiteral("The stored tabs couldn’t be restored"));
        EXPECT_TRUE(alerts->notices[0].informativeText.contains(sessionFilePath()));
        EXPECT_TRUE(alerts->notices[0].informativeText.contains(keptPath));
        keptNames.append(kept.first());

        model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("new run"), QString())});
        saveSession(*model);
        EXPECT_TRUE(storedSession().contains("new run"));
        EXPECT_EQ(testsupport::readFile(keptPath), c.bytes) << "the new session is written beside it";
    }

    // What an earlier version kept in the settings stays there.
    QFile::remove(sessionFilePath());
    alerts->notices.clear();
    model->setDocuments({});
    const QString key = QString::fromLatin1(kSessionKey);
    platform::Settings::instance().setValue(key, valid.left(12));
    restoreSavedSession(*model);
    EXPECT_EQ(model->documentCount(), 0);
    ASSERT_EQ(alerts->notices.size(), 1);
    EXPECT_TRUE(alerts->notices[0].informativeText.contains(platform::Settings::instance().fileName()));
    QSignalSpy written(&SessionWriter::instance(), &SessionWriter::written);
    model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("new run"), QString())});
    saveSession(*model);
    ASSERT_TRUE(testsupport::waitFor([&] { return written.count() > 0; }, 10000));
    EXPECT_TRUE(written.at(0).at(0).toBool());
    EXPECT_EQ(platform::Settings::instance().dataValue(key), std::optional<QByteArray>(valid.left(12)));
}

// A session file the user cannot read (mode 000, or owned by root after a
// run under sudo) is neither restored from nor written over: the start moves
// it aside whole and says so; a write that no start preceded leaves it alone.
TEST_F(SessionTest, ASessionFileThatCannotBeReadIsKeptAsideAndNeverWrittenOver)
{
    if (testsupport::childMode() == "unreadable-session") {
        // Put in place by root, then met as the user who cannot read it.
        if (::rename(qgetenv("QP_PLANTED").constData(), QFile::encodeName(sessionFilePath()).constData()) != 0)
            std::_Exit(10);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(11);
        const bool restore = qgetenv("QP_RESTORE") == "1";
        bool told = true;
        if (restore) {
            restoreSavedSession(*model);
            told = model->documentCount() == 0 && alerts->notices.size() == 1
                   && alerts->notices[0].message == QStringLiteral("The stored tabs couldn’t be restored")
                   && alerts->notices[0].informativeText.contains(sessionFilePath())
                   && alerts->notices[0].informativeText.contains(QStringLiteral("session.unreadable-"));
        }
        model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("new run"), QString())});
        saveSession(*model);
        waitForSessionWrites();
        testsupport::spin(50);
        // After the start, a new session; without it, a write refused and told.
        const bool written = restore ? storedSession().contains("new run")
                                     : model->sessionWriteFailureTold() && alerts->notices.size() == 1;
        std::_Exit(!told ? 2 : !written ? 3 : 0);
    }
    if (!testsupport::childMode().isEmpty())
        GTEST_SKIP();
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::getuid();
    testsupport::TempDir home;
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
    const QString state = home.file(QStringLiteral("state"));
    const QString folder = state + QStringLiteral("/io.quirepad.app");
    const QString runtime = home.file(QStringLiteral("runtime"));
    const QByteArray precious = preciousSession();
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        bool restore;
    } cases[] = {
        {"mode 000, at the start", user, 0, true},
        {"mode 000, written without a start", user, 0, false},
        {"root's, at the start", 0, 0600, true},
        {"root's, written without a start", 0, 0600, false},
    };
    for (const auto& c : cases) {
        if (c.owner == 0 && !root) {
            std::cout << "[ note ] only root can give a file to root: " << c.what << " not run\n";
            continue;
        }
        SCOPED_TRACE(c.what);
        QDir(state).removeRecursively();
        for (const QString& made : {state, folder, runtime}) {
            ASSERT_TRUE(testsupport::makePrivateFolder(made, root ? int(user) : -1)) << made.toStdString();
        }
        const QString planted = folder + QStringLiteral("/planted");
        testsupport::writeFile(planted, precious);
        if (root) {
            ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), c.owner, c.owner), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), c.mode), 0);

        testsupport::ChildProcess child(QStringLiteral("SessionTest.ASessionFileThatCannotBeReadIsKeptAsideAndNeverWrittenOver"),
                                        "unreadable-session",
                                        {{"XDG_STATE_HOME", QFile::encodeName(state)},
                                         {"XDG_CONFIG_HOME", QFile::encodeName(home.file(QStringLiteral("config")))},
                                         {"XDG_RUNTIME_DIR", QFile::encodeName(runtime)},
                                         {"QUIREPAD_TEST_KEEP_ENV", "1"},
                                         {"QP_PLANTED", QFile::encodeName(planted)},
                                         {"QP_RESTORE", c.restore ? "1" : "0"}});
        ASSERT_TRUE(child.started());
        const std::optional<int> status = child.wait(60000);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "exit " << (WIFEXITED(*status) ? WEXITSTATUS(*status) : -1) << " (2: not kept aside and told, 3: not written as asked)";

        const QStringList kept = keptAside(folder);
        EXPECT_EQ(kept.size(), c.restore ? 1 : 0);
        if (kept.size() != (c.restore ? 1 : 0))
            continue;
        const QString original = c.restore ? folder + QLatin1Char('/') + kept.first() : folder + QStringLiteral("/session.json");
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(original).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        ::chmod(QFile::encodeName(original).constData(), 0600);
        EXPECT_EQ(testsupport::readFile(original), precious) << "the file keeps its text";
    }
}

// A session write killed midway leaves a temporary file as large as the
// tabs' text; the next start removes it.
TEST_F(SessionTest, AKilledSessionWriteLeavesNoTemporaryFileBeyondTheNextStart)
{
    if (testsupport::childMode() == "kill-mid-session-write") {
        SafeFileWrite::setWriteStepHookForTesting([](SafeFileWrite::WriteStep step) {
            if (step == SafeFileWrite::WriteStep::temporaryWritten)
                ::raise(SIGKILL);
        });
        model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QString(1 << 20, QLatin1Char('x')), QString())});
        saveSession(*model);
        waitForSessionWrites();
        std::_Exit(0);
    }
    if (!testsupport::childMode().isEmpty())
        GTEST_SKIP();
    const QString folder = QFileInfo(sessionFilePath()).absolutePath();
    const auto leftovers = [&] {
        return QDir(folder).entryList({QStringLiteral(".session.json.*.quirepad-tmp")}, QDir::Files | QDir::Hidden);
    };
    {
        testsupport::ChildProcess child(QStringLiteral("SessionTest.AKilledSessionWriteLeavesNoTemporaryFileBeyondTheNextStart"),
                                        "kill-mid-session-write", {{"QUIREPAD_TEST_KEEP_ENV", "1"}});
        const std::optional<int> status = child.wait(60000);
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFSIGNALED(*status)) << "the write was not killed midway";
    }
    ASSERT_EQ(leftovers().size(), 1);
    MainWindowModel next(recents.get());
    EXPECT_EQ(leftovers(), QStringList());
}

// With no session file to fall back on (a FIFO or a folder at its path), the
// alert of a failed write does not promise the tabs stored before.
TEST_F(SessionTest, AFailedWriteSaysWhetherTabsFromBeforeAreKept)
{
    const QString path = sessionFilePath();
    for (const char* kind : {"fifo", "folder"}) {
        SCOPED_TRACE(kind);
        alerts->notices.clear();
        model->sessionWriteFailureTold() = false;
        if (QByteArray(kind) == "fifo") {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            ASSERT_TRUE(QDir().mkpath(path));
        }
        model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("text"), QString())});
        saveSession(*model);
        ASSERT_TRUE(testsupport::waitFor([&] { return !alerts->notices.isEmpty(); }, 10000));
        const QString text = alerts->notices[0].informativeText;
        EXPECT_FALSE(text.contains(QStringLiteral("keeps the tabs stored before"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("No tabs from before are kept there."))) << text.toStdString();
        QFile::remove(path);
        QDir(path).removeRecursively();
    }
}

// A file of several megabytes is read after the window is up: the restore
// returns with its tab empty, clean and marked as loading, and the text
// follows. Meanwhile nothing the editor shows, no save and no session write
// can change the tab or its file.
TEST_F(SessionTest, ALargeFileOfTheSessionArrivesAfterTheRestoreAndItsTabTakesNoEditsMeanwhile)
{
    const QByteArray text = QByteArray("\\section{A}\nA paragraph of a large chapter.\n").repeated(120'000);
    ASSERT_GT(text.size(), 4 << 20);
    const QUrl big = file(QStringLiteral("big.tex"), text);
    SessionData data;
    data.items = {item(QStringLiteral("big.tex"), QString(), big.toString(QUrl::FullyEncoded), false, 50)};
    data.selectedIndex = 0;
    storeSession(encode(data));

    restoreSavedSession(*model);
    ASSERT_EQ(model->documentCount(), 1);
    const QUuid id = model->documentAt(0).id;
    EXPECT_TRUE(model->documentAt(0).isLoading);
    EXPECT_TRUE(model->documentAt(0).content.isEmpty()) << "the restore does not wait for the file";
    EXPECT_FALSE(model->documentAt(0).isDirty());

    EditorTextView* view = attachEditor();
    view->setString(QStringLiteral("typed"));
    view->setSelectedRange({5, 0});
    model->editorController().currentDocumentID = id;
    captureActiveEditorState(*model);
    model->setDocumentContent(id, QStringLiteral("typed"));
    DocumentSaving::saveDocument(*model, id);
    writeSessionNow(*model);
    const platform::Expected<SessionData> stored = decode(storedSession());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->items.size(), 1);
    EXPECT_EQ(stored->items[0].urlString, big.toString(QUrl::FullyEncoded));
    EXPECT_EQ(stored->items[0].cursorLocation, 50);
    EXPECT_FALSE(stored->items[0].unsavedEdits);

    ASSERT_TRUE(testsupport::waitFor([&] { return !model->documentAt(0).isLoading; }, 60000));
    EXPECT_EQ(model->documentAt(0).content, QString::fromUtf8(text));
    EXPECT_FALSE(model->documentAt(0).isDirty());
    EXPECT_EQ(model->documentAt(0).cursorLocation, 50);
    EXPECT_EQ(bytes(QStringLiteral("big.tex")), text) << "the save asked while loading wrote nothing";
    ASSERT_TRUE(model->pendingForwardJump().line);
    EXPECT_EQ(*model->pendingForwardJump().line, 3) << "the caret's line counted in the text read";
}

// A save after typing that comes while the editor's own copy of its text is
// being made (the workers are held here, so the copy waits) does not read
// the text before the copy arrives, which would copy it once more on the main
// thread; it stores everything typed once the copy is in.
TEST_F(SessionTest, TypingIsStoredAfterTheEditorsCopyOfItsTextArrives)
{
    const Document doc = untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("draft"), QString());
    model->setDocuments({doc});
    model->setSelectedID(doc.id);
    EditorTextView* view = nullptr;
    QString handedOut;
    {
        testsupport::HeldWorkers held;
        view = attachEditor();
        handedOut = view->string();
        view->unshareTextInBackground();
        view->moveCursor(QTextCursor::End);
        view->insertPlainText(QStringLiteral(" typed"));
        ASSERT_EQ(view->pendingEditCount(), 1);
        scheduleSessionSaveAfterTyping(*model);
        testsupport::spin(int(kSaveAfterTypingDelay.count()) + 400);
        EXPECT_EQ(view->pendingEditCount(), 1) << "the save read the text before its copy arrived";
    }
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            const platform::Expected<SessionData> stored = decode(storedSession());
            return stored && stored->items.size() == 1 && stored->items[0].content == QStringLiteral("draft typed");
        },
        10000));
    EXPECT_EQ(handedOut, QStringLiteral("draft"));
}

namespace {

// An untitled tab's text of several megabytes in every form a session holds:
// accents, four-byte characters (surrogate pairs in the tab), CR LF,
// quotes, backslashes and tabs.
QString largeDraft()
{
    const QString line = QStringLiteral("\\section{Été} “a” \"b\" c\td \U0001F600 \U0001D11E e\\\\f\r\n");
    QString text;
    while (text.size() < (5 << 20))
        text += line;
    return text;
}

} // namespace

// A session of several megabytes is read and decoded after the restore has
// returned (after the window is up), and its tabs follow. Until they are
// in, no write replaces the file, not even the one at quitting; a tab made
// meanwhile stays, after them, and a file asked to open opens after them.
TEST_F(SessionTest, ALargeSessionArrivesAfterTheRestoreAndNothingReplacesItMeanwhile)
{
    const QString draft = largeDraft();
    const QUrl opened = file(QStringLiteral("opened.tex"), "opened meanwhile\n");
    SessionData data;
    data.items = {item(QStringLiteral("Untitled 1"), draft), item(QStringLiteral("Untitled 2"), QStringLiteral("small"), std::nullopt, false, 3)};
    data.selectedIndex = 1;
    const QByteArray stored = encode(data);
    ASSERT_GT(stored.size(), 4 << 20);
    storeSession(stored);

    restoreSavedSession(*model);
    EXPECT_EQ(model->documentCount(), 0) << "the restore waited for the text";
    // No tab exists meanwhile whose typing a write could not store: a new tab
    // and a file asked for wait for the stored ones.
    DocumentLifecycle::newUntitledDocument(*model);
    DocumentLifecycle::openFile(*model, opened, false);
    EXPECT_EQ(model->documentCount(), 0);
    saveSession(*model);
    saveSessionAndWait(*model);
    EXPECT_EQ(storedSession(), stored) << "a write replaced the session still being read";

    ASSERT_TRUE(testsupport::waitFor([&] { return model->documentCount() == 4; }, 60000));
    EXPECT_EQ(model->documentAt(0).content, draft);
    EXPECT_TRUE(model->documentAt(0).isDirty());
    EXPECT_EQ(model->documentAt(1).content, QStringLiteral("small"));
    EXPECT_FALSE(model->documentAt(2).url);
    EXPECT_EQ(model->documentAt(3).url, opened);
    EXPECT_EQ(model->selectedID(), model->documentAt(3).id) << "the last tab asked for is selected";

    model->setDocumentContent(model->documentAt(2).id, QStringLiteral("typed afterwards"));
    saveSession(*model);
    const platform::Expected<SessionData> written = decode(storedSession());
    ASSERT_TRUE(written);
    ASSERT_EQ(written->items.size(), 4);
    EXPECT_EQ(written->items[0].content, draft);
    EXPECT_EQ(written->items[2].content, QStringLiteral("typed afterwards"));
}

// A large session that does not decode is moved aside (the settings keep
// one of an earlier version) once it has been read, and told, as a small one.
TEST_F(SessionTest, ALargeSessionThatDoesNotDecodeIsKeptAsideOnceReadAndTold)
{
    SessionData data;
    data.items = {item(QStringLiteral("Untitled 1"), largeDraft())};
    const QByteArray valid = encode(data);
    QByteArray wrongType = valid;
    wrongType.replace("\"isPinned\":false", "\"isPinned\":\"no\"");
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {{"cut short", valid.chopped(2)}, {"a field of the wrong type", wrongType}};
    const QString folder = QFileInfo(sessionFilePath()).absolutePath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alerts->notices.clear();
        for (const QString& kept : keptAside(folder))
            QFile::remove(folder + QLatin1Char('/') + kept);
        storeSession(c.bytes);

        restoreSavedSession(*model);
        EXPECT_TRUE(alerts->notices.isEmpty()) << "decided before the restore returned";
        ASSERT_TRUE(testsupport::waitFor([&] { return !alerts->notices.isEmpty(); }, 60000));
        EXPECT_EQ(model->documentCount(), 0);
        const QStringList kept = keptAside(folder);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(testsupport::readFile(folder + QLatin1Char('/') + kept.first()), c.bytes);
        EXPECT_EQ(alerts->notices[0].message, QStringLiteral("The stored tabs couldn’t be restored"));
    }

    QFile::remove(sessionFilePath());
    alerts->notices.clear();
    const QString key = QString::fromLatin1(kSessionKey);
    platform::Settings::instance().setValue(key, valid.chopped(2));
    restoreSavedSession(*model);
    EXPECT_TRUE(alerts->notices.isEmpty()) << "decided before the restore returned";
    ASSERT_TRUE(testsupport::waitFor([&] { return !alerts->notices.isEmpty(); }, 60000));
    EXPECT_TRUE(alerts->notices[0].informativeText.contains(platform::Settings::instance().fileName()));
    model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("new run"), QString())});
    saveSession(*model);
    EXPECT_TRUE(storedSession().contains("new run"));
    EXPECT_EQ(platform::Settings::instance().dataValue(key), std::optional<QByteArray>(valid.chopped(2)));
}

// Decoding reads texts straight from the bytes where it can; what it
// accepts, and the text it gives, are the JSON reader's all the same, but
// for a byte order mark inside a string: a character of the text, which the
// JSON reader drops where it opens a string.
TEST_F(SessionTest, DecodedTextsAreTheJsonReadersOwn)
{
    const QByteArray contents[] = {
        R"("plain")", R"("\u00e9\u20AC\ud83d\ude00")", R"("\ud800 lone")", R"("\/\b\f\n\r\t\"\\")", R"("\x unknown escape")",
        "\"raw\tcontrol\"", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"",
        "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xEF\xBF\xBE\"", "\"\xEF\xBB\xBF bom\"", "\"a \xEF\xBB\xBF\"", "\"\xEF\xBB\xBF\\n\"", "\"\xE2\x82\"",
        "\"\x80\"", R"("\u12")", R"("\u12G4")", R"("cut)", "null", "1", "[]",
    };
    for (const QByteArray& content : contents) {
        const QByteArray json = R"({"items":[{"name":"n","content":)" + content + R"(,"isPinned":false,"cursorLocation":0}]})";
        const QJsonValue expected = QJsonDocument::fromJson(QByteArray(json).replace("\xEF\xBB\xBF", "\\ufeff"))
                                        .object()
                                        .value(QStringLiteral("items"))
                                        .toArray()
                                        .at(0)
                                        .toObject()
                                        .value(QStringLiteral("content"));
        const platform::Expected<SessionData> decoded = decode(json);
        EXPECT_EQ(decoded.hasValue(), expected.isString()) << json.toStdString();
        if (decoded && expected.isString()) {
            EXPECT_EQ(decoded->items.value(0).content, expected.toString()) << json.toStdString();
        }
    }

    const struct {
        QByteArray json;
        std::optional<int> cursor; // absent: rejected
    } documents[] = {
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":-0}]})", 0},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":01}]})", std::nullopt},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":7.0}]})", 7},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":1e2}]})", 100},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":2147483647}]})", 2147483647},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":2147483648}]})", std::nullopt},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":-2147483648}]})", -2147483648},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":3,"cursorLocation":4}]})", std::nullopt},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":3,"name":null}]})", std::nullopt},
        {" \r\n\t{ \"items\" : [ { \"name\" : \"n\" , \"content\" : \"\" , \"isPinned\" : true , \"cursorLocation\" : 5 } ] } \n", 5},
        {"\xEF\xBB\xBF{\"items\":[{\"name\":\"n\",\"content\":\"\",\"isPinned\":false,\"cursorLocation\":6}]}", 6},
        {"\f{\"items\":[{\"name\":\"n\",\"content\":\"\",\"isPinned\":false,\"cursorLocation\":6}]}", std::nullopt},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":8}]} x)", std::nullopt},
        {R"({"items":[{"name":"n","content":"","isPinned":false,"cursorLocation":9}],"later":{"a":[1,true,null]}})", 9},
    };
    for (const auto& d : documents) {
        const platform::Expected<SessionData> decoded = decode(d.json);
        EXPECT_EQ(decoded.hasValue(), d.cursor.has_value()) << d.json.toStdString();
        if (decoded && d.cursor) {
            EXPECT_EQ(decoded->items.value(0).cursorLocation, *d.cursor) << d.json.toStdString();
        }
    }
}
