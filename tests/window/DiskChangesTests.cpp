#include "WindowFixture.h"

#include "window/DiskChanges.h"
#include "window/DocumentLifecycle.h"
#include "window/DocumentSaving.h"

#include <QDir>

using namespace DiskChanges;

using DiskChangesTest = WindowTest;

TEST_F(DiskChangesTest, ChangeTestComparesTheDiskWithTheSavedText)
{
    file(QStringLiteral("a.tex"), "saved");
    model->setDocuments({openedDocument(QStringLiteral("a.tex"), QStringLiteral("saved"))});
    auto flagged = [&] { return model->documentAt(0).externallyModified; };

    file(QStringLiteral("a.tex"), "rewritten");
    handleDiskChange(*model, url(QStringLiteral("a.tex")));
    EXPECT_TRUE(flagged());
    QFile::remove(dir.file(QStringLiteral("a.tex")));
    handleDiskChange(*model, url(QStringLiteral("a.tex")));
    EXPECT_TRUE(flagged()) << "a deleted file keeps the flag";
    file(QStringLiteral("a.tex"), "saved");
    handleDiskChange(*model, url(QStringLiteral("./a.tex")));
    EXPECT_FALSE(flagged());
    // Control characters still on disk count as a change; reloading filters them again.
    file(QStringLiteral("a.tex"), "saved\x0c");
    handleDiskChange(*model, url(QStringLiteral("a.tex")));
    EXPECT_TRUE(flagged());
    reloadFromDisk(*model, model->documentAt(0).id);
    EXPECT_FALSE(flagged());
    EXPECT_EQ(model->documentAt(0).content, QStringLiteral("saved"));
}

TEST_F(DiskChangesTest, ReloadOfACleanTabKeepsTheCaretClampedAndAsksNothing)
{
    file(QStringLiteral("a.tex"), "a much longer text than the new one");
    model->setDocuments({openedDocument(QStringLiteral("a.tex"), QStringLiteral("a much longer text than the new one"))});
    model->setSelectedID(model->documentAt(0).id);
    EditorTextView* view = attachEditor();
    view->setSelectedRange({30, 0});

    file(QStringLiteral("a.tex"), "short");
    handleDiskChange(*model, url(QStringLiteral("a.tex")));
    const int outlineGen = model->panels().outlineParseGen();
    reloadFromDisk(*model, model->selectedID());

    EXPECT_TRUE(alerts->shown.isEmpty());
    const Document& doc = model->documentAt(0);
    EXPECT_EQ(doc.content, QStringLiteral("short"));
    EXPECT_EQ(doc.cursorLocation, 5);
    EXPECT_FALSE(doc.externallyModified);
    EXPECT_FALSE(doc.isDirty());
    EXPECT_EQ(view->string(), QStringLiteral("short"));
    EXPECT_EQ(view->selectedRange().location, 5);
    EXPECT_EQ(model->panels().outlineParseGen(), outlineGen + 1);
}

TEST_F(DiskChangesTest, ReloadSeesTheEditorsLatestKeystrokesAsUnsavedEdits)
{
    file(QStringLiteral("a.tex"), "disk");
    model->setDocuments({openedDocument(QStringLiteral("a.tex"), QStringLiteral("saved"))});
    model->setSelectedID(model->documentAt(0).id);
    EditorTextView* view = attachEditor();
    view->setString(QStringLiteral("typed, not yet written back"));

    alerts->answer(platform::kAlertFirstButton + 2); // Cancel
    reloadFromDisk(*model, model->selectedID());
    ASSERT_EQ(alertMessages(), QStringList{QStringLiteral("Discard changes and reload “a.tex”?")});
    EXPECT_EQ(alerts->shown[0].buttons, (QStringList{QStringLiteral("Use Disk"), QStringLiteral("Show Changes…"), QStringLiteral("Cancel")}));
    EXPECT_EQ(view->string(), QStringLiteral("typed, not yet written back"));

    alerts->answer(platform::kAlertFirstButton + 1); // Show Changes…
    reloadFromDisk(*model, model->selectedID());
    ASSERT_TRUE(model->diffTarget());
    EXPECT_EQ(model->diffTarget()->oldText(), QStringLiteral("typed, not yet written back"));
    EXPECT_EQ(model->diffTarget()->newText(), QStringLiteral("disk"));
    EXPECT_EQ(model->diffTarget()->filename(), QStringLiteral("a.tex"));

    alerts->answer(platform::kAlertFirstButton); // Use Disk
    reloadFromDisk(*model, model->selectedID());
    EXPECT_EQ(model->documentAt(0).content, QStringLiteral("disk"));
    EXPECT_EQ(view->string(), QStringLiteral("disk"));
}

TEST_F(DiskChangesTest, ReloadOfAGoneFileSaysSo)
{
    model->setDocuments({openedDocument(QStringLiteral("gone.tex"), QStringLiteral("text"))});
    reloadFromDisk(*model, model->documentAt(0).id);
    EXPECT_EQ(alertMessages(), QStringList{QStringLiteral("“gone.tex” no longer exists on disk")});
    EXPECT_EQ(alerts->shown[0].informativeText, QStringLiteral("The file may have been moved or deleted. There's nothing to reload."));
    EXPECT_EQ(model->documentAt(0).content, QStringLiteral("text"));
}

TEST_F(DiskChangesTest, ABackgroundTabIsReloadedWithoutTouchingTheEditor)
{
    file(QStringLiteral("b.tex"), "new b");
    Document a = openedDocument(QStringLiteral("a.tex"), QStringLiteral("a"));
    Document b = openedDocument(QStringLiteral("b.tex"), QStringLiteral("old b"));
    b.externallyModified = true;
    model->setDocuments({a, b});
    model->setSelectedID(a.id);
    EditorTextView* view = attachEditor();
    const int outlineGen = model->panels().outlineParseGen();

    reloadFromDisk(*model, b.id);
    EXPECT_EQ(model->documentAt(1).content, QStringLiteral("new b"));
    EXPECT_FALSE(model->documentAt(1).externallyModified);
    EXPECT_EQ(view->string(), QStringLiteral("a"));
    EXPECT_EQ(model->panels().outlineParseGen(), outlineGen);
}

TEST_F(DiskChangesTest, DiffChoicesUseTheDiskOrKeepTheEditor)
{
    file(QStringLiteral("a.tex"), "disk then");
    Document doc = openedDocument(QStringLiteral("a.tex"), QStringLiteral("editor"));
    doc.lastSavedContent = QStringLiteral("saved");
    doc.externallyModified = true;
    model->setDocuments({doc});

    showDiskDiff(*model, 0);
    ASSERT_TRUE(model->diffTarget());
    const DiffTarget shown = *model->diffTarget();
    file(QStringLiteral("a.tex"), "disk now");
    useDiskVersion(*model, shown);
    EXPECT_FALSE(model->diffTarget());
    EXPECT_EQ(model->documentAt(0).content, QStringLiteral("disk now")) << "the copy on disk at the moment of choosing";

    model->updateDocument(0, [](Document& d) { d.content = QStringLiteral("mine"); });
    showDiskDiff(*model, 0);
    keepEditorVersion(*model, *model->diffTarget());
    EXPECT_FALSE(model->diffTarget());
    EXPECT_EQ(bytes(QStringLiteral("a.tex")), QByteArray("mine"));
    EXPECT_EQ(model->documentAt(0).lastSavedContent, QStringLiteral("mine"));
    EXPECT_TRUE(alerts->shown.isEmpty());

    // Dismissing closes only the comparison of that tab.
    showDiskDiff(*model, 0);
    model->appendDocument(openedDocument(QStringLiteral("b.tex"), QString()));
    dismissDiff(*model, 1);
    EXPECT_TRUE(model->diffTarget());
    dismissDiff(*model, 0);
    EXPECT_FALSE(model->diffTarget());

    // Closing a tab takes its comparison away with it, and only its own.
    showDiskDiff(*model, 0);
    DocumentLifecycle::closeDocument(*model, model->documentAt(1).id);
    EXPECT_TRUE(model->diffTarget());
    DocumentLifecycle::closeDocument(*model, model->documentAt(0).id);
    EXPECT_FALSE(model->diffTarget());
}

TEST_F(DiskChangesTest, AFailedKeepEditorIsShownAndLeavesTheTabUnsaved)
{
    Document doc = openedDocument(QStringLiteral("a.tex"), QStringLiteral("editor"));
    doc.lastSavedContent = QStringLiteral("saved");
    doc.externallyModified = true;
    model->setDocuments({doc});
    // A folder where the file was: the write cannot replace it.
    QDir(dir.path()).mkdir(QStringLiteral("a.tex"));

    showDiskDiff(*model, 0);
    EXPECT_EQ(model->diffTarget()->newText(), QString()) << "an unreadable disk side shows as empty";
    keepEditorVersion(*model, *model->diffTarget());
    EXPECT_FALSE(model->diffTarget());
    EXPECT_EQ(alertMessages(), QStringList{QStringLiteral("Could not save file")});
    EXPECT_EQ(countLogged(QStringLiteral("[Diff] overwrite-with-editor failed: ")), 1);
    EXPECT_TRUE(model->documentAt(0).isDirty());
    EXPECT_TRUE(model->documentAt(0).externallyModified);
}

TEST_F(DiskChangesTest, TheWatcherMarksTabsChangedByAnotherProgram)
{
    file(QStringLiteral("a.tex"), "saved");
    model->setDocuments({openedDocument(QStringLiteral("a.tex"), QStringLiteral("saved"))});
    ASSERT_EQ(model->docWatcher().watchedCount(), 1) << "the tab list's files are watched";
    auto flagged = [&] { return model->documentAt(0).externallyModified; };

    file(QStringLiteral("a.tex"), "rewritten in place");
    ASSERT_TRUE(testsupport::waitFor(flagged));

    // Atomic replaces, twice: the watch follows the new file each time.
    for (const QByteArray& text : {QByteArray("saved"), QByteArray("replaced again")}) {
        file(QStringLiteral("a.tex.tmp"), text);
        ASSERT_EQ(::rename(QFile::encodeName(dir.file(QStringLiteral("a.tex.tmp"))).constData(),
                           QFile::encodeName(dir.file(QStringLiteral("a.tex"))).constData()),
                  0);
        const bool expected = text != "saved";
        ASSERT_TRUE(testsupport::waitFor([&] { return flagged() == expected; })) << text.constData();
        testsupport::spin(250); // the watcher takes up the new file a moment later
    }

    // The tab's own save leaves it unmarked.
    model->updateDocument(0, [](Document& d) { d.content = QStringLiteral("mine"); });
    alerts->answer(platform::kAlertFirstButton); // Keep Editor
    DocumentSaving::saveDocument(*model, model->documentAt(0).id);
    EXPECT_FALSE(flagged());
    testsupport::spin(200);
    EXPECT_FALSE(flagged());

    model->setDocuments({});
    EXPECT_EQ(model->docWatcher().watchedCount(), 0);
}

TEST(DiffTarget, CopiesShareOneDiffComputedOnFirstUse)
{
    const DiffTarget target(QUuid::createUuid(), QStringLiteral("a.tex"), QStringLiteral("a\nb\nc\n"), QStringLiteral("a\nB\nc\n"));
    const DiffTarget copy = target;
    const LineDiff::Result& result = target.diff();
    EXPECT_EQ(&copy.diff(), &result);
    EXPECT_EQ(result.added, 1);
    EXPECT_EQ(result.removed, 1);
    EXPECT_NE(DiffTarget(target.documentID(), {}, {}, {}).id(), target.id());

    const DiffTarget same(QUuid::createUuid(), QStringLiteral("a.tex"), QStringLiteral("x\n"), QStringLiteral("x\n"));
    EXPECT_EQ(same.diff().added + same.diff().removed, 0);
}
