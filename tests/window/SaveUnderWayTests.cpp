#include "WindowFixture.h"

#include "editor/EditorTextView.h"
#include "platform/FileWorker.h"
#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"
#include "platform/SafeFileWrite.h"
#include "window/ContentView.h"
#include "window/DocumentSaving.h"
#include "window/TabBar.h"
#include "window/TabItem.h"

#include <QLabel>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class SaveUnderWayTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        platform::Settings::instance().setValue(QStringLiteral("editor.confirmOverwrite"), false);
        model.reset(); // the window below has its own
    }

    std::unique_ptr<ContentView> windowWith(const QUrl& file)
    {
        auto window = std::make_unique<ContentView>(recents.get());
        window->resize(1000, 700);
        window->show();
        platform::postNotification(AppNotification::openFilesRequested, QVariant::fromValue(QList<QUrl>{file}));
        return window;
    }
    static EditorTextView* editorOf(ContentView& window) { return window.model().editorController().textView.data(); }
    static void typeAt(EditorTextView* editor, int at, const QString& text)
    {
        editor->setSelectedRange({at, 0});
        editor->replaceSelection(text);
    }
    static QString tabTitle(ContentView& window)
    {
        TabItem* item = window.tabBar()->tabItem(window.model().documentAt(0).id);
        QStringList texts;
        for (QLabel* label : item ? item->findChildren<QLabel*>() : QList<QLabel*>())
            texts.append(label->text());
        return texts.join(QLatin1Char('|'));
    }

    // The saves below run on the file thread, as in the program.
    FileWorker::InlineScope threaded{false};
};

} // namespace

// Ctrl+S returns at once and the write goes on off the main thread; the tab
// says so; keys typed meanwhile are neither written nor lost, and the tab
// stays unsaved with them; Ctrl+S pressed again meanwhile saves once more,
// after the first.
TEST_F(SaveUnderWayTest, TypingDuringASaveIsKeptUnsavedAndASecondSaveFollowsOnce)
{
    const QUrl file = this->file(QStringLiteral("chapter.tex"), "Hello\n");
    std::unique_ptr<ContentView> window = windowWith(file);
    MainWindowModel& m = window->model();
    EditorTextView* editor = editorOf(*window);
    ASSERT_TRUE(editor);
    typeAt(editor, 0, QStringLiteral("A"));

    HeldWrites writes;
    platform::postNotification(AppNotification::saveDocumentRequested);
    ASSERT_TRUE(writes.waitUntilHeld());
    EXPECT_TRUE(m.documentAt(0).isSaving) << "the command returned while its write was under way";
    EXPECT_TRUE(tabTitle(*window).contains(QStringLiteral("chapter.tex — saving…"))) << tabTitle(*window).toStdString();

    typeAt(editor, static_cast<int>(editor->string().size()), QStringLiteral("B"));
    platform::postNotification(AppNotification::saveDocumentRequested);
    platform::postNotification(AppNotification::saveDocumentRequested);
    writes.letGo();

    // The first save wrote the text it took; the two asked meanwhile became
    // one, written after it with the key typed since.
    ASSERT_TRUE(writes.waitUntilHeld());
    EXPECT_EQ(bytes(QStringLiteral("chapter.tex")), QByteArray("AHello\n"));
    EXPECT_EQ(m.documentAt(0).lastSavedContent, QStringLiteral("AHello\n"));
    EXPECT_TRUE(m.documentAt(0).isSaving);
    writes.letGo();
    ASSERT_TRUE(testsupport::waitFor([&] { return !m.documentAt(0).isSaving; }));
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(bytes(QStringLiteral("chapter.tex")), QByteArray("AHello\nB"));
    EXPECT_FALSE(tabTitle(*window).contains(QStringLiteral("saving"))) << tabTitle(*window).toStdString();
    EXPECT_TRUE(alerts->shown.isEmpty());

    // Typed while the second save was held and after it: unsaved, in the tab.
    writes.whenHeld({});
    typeAt(editor, 0, QStringLiteral("C"));
    HeldWrites third;
    platform::postNotification(AppNotification::saveDocumentRequested);
    ASSERT_TRUE(third.waitUntilHeld());
    typeAt(editor, 0, QStringLiteral("D"));
    third.letGo();
    ASSERT_TRUE(testsupport::waitFor([&] { return !m.documentAt(0).isSaving; }));
    EXPECT_EQ(bytes(QStringLiteral("chapter.tex")), QByteArray("CAHello\nB"));
    ASSERT_TRUE(testsupport::waitFor([&] { return m.documentAt(0).content == QStringLiteral("DCAHello\nB"); }));
    EXPECT_TRUE(m.documentAt(0).isDirty());
    EXPECT_EQ(editor->string(), QStringLiteral("DCAHello\nB"));
}

// A write that fails under way (the file swapped for a pipe) is told once it
// has ended; the file is left as it was and the tab keeps its edits.
TEST_F(SaveUnderWayTest, AWriteThatFailsUnderWayIsToldAndTheTabKeepsItsEdits)
{
    const QUrl file = this->file(QStringLiteral("notes.tex"), "old\n");
    std::unique_ptr<ContentView> window = windowWith(file);
    MainWindowModel& m = window->model();
    EditorTextView* editor = editorOf(*window);
    ASSERT_TRUE(editor);
    typeAt(editor, 0, QStringLiteral("new "));

    const QString path = file.toLocalFile();
    HeldWrites writes;
    writes.whenHeld([path] {
        ::unlink(QFile::encodeName(path).constData());
        ::mkfifo(QFile::encodeName(path).constData(), 0644);
    });
    platform::postNotification(AppNotification::saveDocumentRequested);
    ASSERT_TRUE(writes.waitUntilHeld());
    EXPECT_TRUE(m.documentAt(0).isSaving);
    writes.letGo();
    ASSERT_TRUE(testsupport::waitFor([&] { return !m.documentAt(0).isSaving; }));

    ASSERT_EQ(alertMessages(), QStringList{QStringLiteral("Could not save file")});
    EXPECT_TRUE(alerts->shown[0].informativeText.contains(QStringLiteral("named pipe"))) << alerts->shown[0].informativeText.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what was found there is left as it is";
    EXPECT_EQ(m.documentAt(0).lastSavedContent, QStringLiteral("old\n"));
    ASSERT_TRUE(testsupport::waitFor([&] { return m.documentAt(0).content == QStringLiteral("new old\n"); }));
    EXPECT_TRUE(m.documentAt(0).isDirty());
}

// Closing a tab whose save is under way waits for the write, without holding
// the window: the tab closes once its text is on disk, and nothing is asked.
TEST_F(SaveUnderWayTest, ClosingATabWhileItsSaveIsUnderWayWaitsForTheWrite)
{
    const QUrl file = this->file(QStringLiteral("closing.tex"), "old\n");
    std::unique_ptr<ContentView> window = windowWith(file);
    MainWindowModel& m = window->model();
    EditorTextView* editor = editorOf(*window);
    ASSERT_TRUE(editor);
    typeAt(editor, 0, QStringLiteral("kept "));

    platform::postNotification(AppNotification::saveDocumentRequested);
    ASSERT_TRUE(m.documentAt(0).isSaving);
    platform::postNotification(AppNotification::closeDocumentRequested);
    EXPECT_EQ(m.documentCount(), 1) << "closed only once its save has ended";

    ASSERT_TRUE(testsupport::waitFor([&] { return m.documentCount() == 0; }));
    EXPECT_EQ(bytes(QStringLiteral("closing.tex")), QByteArray("kept old\n"));
    EXPECT_TRUE(alerts->shown.isEmpty()) << alertMessages().join(QLatin1Char('|')).toStdString();
}
