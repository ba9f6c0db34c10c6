#include "TestSupport.h"

#include "app/ApplicationRun.h"
#include "app/QuirepadApp.h"
#include "editor/EditorController.h"
#include "editor/EditorTextView.h"
#include "window/ContentView.h"
#include "window/MainWindowModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

const QByteArray kOnDisk = "\\section{One}\nText on disk.\n";
const QString kTyped = QStringLiteral("typed before the logout ");

MainWindowModel* windowModel(QuirepadApp& app)
{
    MainWindow* window = app.mainWindow();
    auto* content = window ? qobject_cast<ContentView*>(window->centralWidget()) : nullptr;
    return content ? &content->model() : nullptr;
}

// The editor shows the selected tab; nullptr until it does.
EditorTextView* shownEditor(MainWindowModel& model)
{
    const Document* doc = model.selectedDocument();
    EditorTextView* view = model.editorController().textView.data();
    if (!doc || !view || model.editorController().currentDocumentID != doc->id || view->string() != doc->content)
        return nullptr;
    return view;
}

// Calls step every 50 ms on the event loop until it returns true.
void poll(QuirepadApp& app, std::function<bool()> step)
{
    auto* timer = new QTimer(&app);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(step)] {
        if (step())
            timer->stop();
    });
    timer->start(50);
}

// The child's part: the program as it runs for a user, driven from inside.
void runChild(const QByteArray& mode)
{
    const QString file = qEnvironmentVariable("QP_FILE");
    const QString report = qEnvironmentVariable("QP_REPORT");
    if (mode == "type-then-wait") {
        // Opens the file, types into it, says so, and waits for the signal.
        runApplication({file}, [report](QuirepadApp& app) {
            poll(app, [&app, report] {
                MainWindowModel* model = windowModel(app);
                EditorTextView* view = model ? shownEditor(*model) : nullptr;
                if (!view)
                    return false;
                view->setFocus();
                QTest::keyClicks(view, kTyped);
                testsupport::writeFile(report, "typed");
                return true;
            });
        });
    } else if (mode == "report") {
        // Starts again and writes down what the window shows.
        runApplication({}, [report](QuirepadApp& app) {
            poll(app, [&app, report] {
                MainWindowModel* model = windowModel(app);
                EditorTextView* view = model ? shownEditor(*model) : nullptr;
                if (!view)
                    return false;
                const Document& doc = *model->selectedDocument();
                testsupport::writeFile(report, (view->string() + QStringLiteral("|dirty=%1|changedOnDisk=%2")
                                                                      .arg(doc.isDirty())
                                                                      .arg(doc.externallyModified))
                                                   .toUtf8());
                QCoreApplication::exit(0);
                return true;
            });
        });
    }
    std::_Exit(0);
}

} // namespace

// Logout (SIGTERM) while a file has unsaved typing: the program ends at once,
// asking nothing, and the typing is there again at the next start, unsaved.
TEST(EndingOnASignal, UnsavedTypingInAFileComesBackAfterARestart)
{
    if (!testsupport::childMode().isEmpty())
        runChild(testsupport::childMode());

    testsupport::TempDir dir;
    for (const char* sub : {"home", "config", "state", "data", "cache", "runtime"})
        QDir().mkpath(dir.file(QString::fromLatin1(sub)));
    ::chmod(QFile::encodeName(dir.file(QStringLiteral("runtime"))).constData(), 0700);
    const QString file = dir.file(QStringLiteral("chapter.tex"));
    const QString report = dir.file(QStringLiteral("report"));
    testsupport::writeFile(file, kOnDisk);
    const auto path = [&](const char* sub) { return QFile::encodeName(dir.file(QString::fromLatin1(sub))); };
    const QList<QPair<QByteArray, QByteArray>> environment{
        {"QUIREPAD_TEST_KEEP_ENV", "1"},   {"HOME", path("home")},           {"XDG_CONFIG_HOME", path("config")},
        {"XDG_STATE_HOME", path("state")}, {"XDG_DATA_HOME", path("data")},   {"XDG_CACHE_HOME", path("cache")},
        {"XDG_RUNTIME_DIR", path("runtime")}, {"QP_FILE", QFile::encodeName(file)}, {"QP_REPORT", QFile::encodeName(report)}};
    const QString filter = QStringLiteral("EndingOnASignal.UnsavedTypingInAFileComesBackAfterARestart");

    {
        testsupport::ChildProcess child(filter, "type-then-wait", environment);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(report); }, 90000)) << "the window never showed the file";
        child.signal(SIGTERM);
        const std::optional<int> status = child.wait(30000);
        ASSERT_TRUE(status) << "the program did not end on SIGTERM (a question on screen?)";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    EXPECT_EQ(testsupport::readFile(file), kOnDisk) << "nothing is written to the file behind the user's back";
    QFile::remove(report);

    testsupport::ChildProcess again(filter, "report", environment);
    ASSERT_TRUE(again.started());
    const std::optional<int> status = again.wait(90000);
    ASSERT_TRUE(status);
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(report)),
              kTyped + QString::fromUtf8(kOnDisk) + QStringLiteral("|dirty=1|changedOnDisk=0"));
}
