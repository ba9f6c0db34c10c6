#include "WindowFixture.h"

#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"
#include "window/DocumentLifecycle.h"
#include "window/DocumentSaving.h"
#include "window/DocumentSession.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

using namespace DocumentSession;

namespace {

QByteArray storedSession()
{
    platform::Settings::instance().waitForBackgroundWrites();
    return platform::Settings::instance().dataValue(QString::fromLatin1(kSessionKey)).value_or(QByteArray());
}

void storeSession(const QByteArray& bytes)
{
    platform::Settings::instance().setValue(QString::fromLatin1(kSessionKey), bytes);
}

SessionItem item(const QString& name, const QString& content, std::optional<QString> urlString = std::nullopt, bool pinned = false,
                 int cursor = 0)
{
    return SessionItem{name, content, std::move(urlString), pinned, cursor, false, std::nullopt};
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
    EXPECT_EQ(saved->items[1].content, QStringLiteral("one\ntwo\nthree on disk\n"));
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
    EXPECT_FALSE(platform::Settings::instance().contains(QString::fromLatin1(kSessionKey)));
    EXPECT_FALSE(model->sessionSaveDebounce().isPending());
}

TEST_F(SessionTest, QuittingWritesTheSession)
{
    model->setDocuments({untitledDocument(QStringLiteral("A"), QStringLiteral("a"), QString())});
    platform::postNotification(AppNotification::applicationWillTerminate);
    ASSERT_TRUE(decode(storedSession()));
    EXPECT_EQ(decode(storedSession())->items.size(), 1);
}

// Logout, a crash or a lost display end the program without a question, so
// the unsaved text of a file's tab is kept in the stored session too.
TEST_F(SessionTest, UnsavedTextOfAFileComesBackAsUnsavedEdits)
{
    file(QStringLiteral("kept.tex"), "on disk\n");
    file(QStringLiteral("moved.tex"), "base\n");
    file(QStringLiteral("clean.tex"), "clean\n");
    Document kept = openedDocument(QStringLiteral("kept.tex"), QStringLiteral("on disk\n"));
    kept.content = QStringLiteral("on disk\ntyped\n");
    kept.cursorLocation = 14;
    Document moved = openedDocument(QStringLiteral("moved.tex"), QStringLiteral("base\n"));
    moved.content = QStringLiteral("base\nmine\n");
    const Document clean = openedDocument(QStringLiteral("clean.tex"), QStringLiteral("clean\n"));
    model->setDocuments({kept, moved, clean});
    saveSession(*model);

    const QJsonArray items = QJsonDocument::fromJson(storedSession()).object().value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("content")).toString(), QStringLiteral("on disk\ntyped\n"));
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("lastSavedContent")).toString(), QStringLiteral("on disk\n"));
    EXPECT_FALSE(items[2].toObject().contains(QStringLiteral("unsavedEdits"))) << "a clean tab is stored as before";
    EXPECT_FALSE(items[2].toObject().contains(QStringLiteral("lastSavedContent")));

    // Another program changes one of the files before the next start.
    file(QStringLiteral("moved.tex"), "base\ntheirs\n");
    MainWindowModel next(recents.get());
    restoreSavedSession(next);
    ASSERT_EQ(next.documentCount(), 3);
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
    EXPECT_EQ(bytes(QStringLiteral("kept.tex")), QByteArray("on disk\n")) << "restoring writes nothing";

    // Saving the changed one asks what to keep, as for any outside change.
    alerts->answer(platform::kAlertFirstButton + 4); // Cancel
    DocumentSaving::saveDocument(next, b.id);
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].message, QStringLiteral("“moved.tex” was modified outside quirepad"));
    EXPECT_TRUE(alerts->shown[0].buttons.contains(QStringLiteral("Revert to Saved")));
    EXPECT_EQ(bytes(QStringLiteral("moved.tex")), QByteArray("base\ntheirs\n"));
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
    EXPECT_EQ(saved->items[0].content, QStringLiteral("alpha\nbeta\n"));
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
// which the user must know, once.
TEST_F(SessionTest, AFailedSessionWriteIsLoggedAndToldOnce)
{
    model->setDocuments({untitledDocument(QStringLiteral("Untitled 1"), QStringLiteral("text"), QString())});
    saveSession(*model);
    platform::Settings::instance().waitForBackgroundWrites();
    const QString folder = QFileInfo(platform::Settings::instance().fileName()).absolutePath();
    const QString aside = folder + QStringLiteral(".aside");
    // A file where the settings folder was: nothing can be written there.
    ASSERT_TRUE(QDir().rename(folder, aside));
    testsupport::writeFile(folder, "not a folder");
    const auto saveAndSettle = [&] {
        saveSession(*model);
        platform::Settings::instance().waitForBackgroundWrites();
        testsupport::spin(50);
    };
    saveAndSettle();
    saveAndSettle();
    EXPECT_EQ(countLogged(QStringLiteral("[Session] could not write the stored session")), 2);
    EXPECT_EQ(alertMessages(), QStringList{QStringLiteral("The open tabs couldn’t be stored")});

    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(aside, folder));
    saveAndSettle();
    EXPECT_FALSE(model->sessionWriteFailureTold());
    EXPECT_EQ(alerts->shown.size(), 1);
}
