#include "app/ApplicationAppearance.h"
#include "app/MainWindow.h"
#include "app/QuirepadApp.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "platform/StartupProfile.h"
#include "window/ContentView.h"
#include "window/MainWindowModel.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// glibc gives every thread that allocates its own heap, up to eight per core;
// memory a worker frees (a parse, a scan, a picture of a big document) stays
// in its heap, so a large document costs the process its size again and
// again. Two heaps are plenty for an editor whose workers seldom allocate at
// the same time. MALLOC_ARENA_MAX, when set, is left to decide.
void limitAllocatorHeaps()
{
#ifdef __GLIBC__
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    platform::startup::mark("main");
    ignoreBrokenPipes();
    limitAllocatorHeaps();
    QApplication application(argc, argv);
    platform::startup::mark("application object");
    QApplication::setApplicationName(QStringLiteral("quirepad"));
    QApplication::setDesktopFileName(QStringLiteral("io.quirepad.app"));

    // QApplication has taken its own options out of argv; the rest are files.
    QList<QByteArray> rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments.append(QByteArray(argv[i]));
    QStringList refused;
    const QStringList arguments = singleinstance::fileArguments(rawArguments, &refused);
    for (const QString& name : std::as_const(refused))
        std::fprintf(stderr, "quirepad: “%s” was not opened: its name is not valid UTF-8; rename the file and try again\n",
                     name.toUtf8().constData());
    const QStringList paths = singleinstance::absolutePaths(arguments, QDir::currentPath());

    switch (singleinstance::handOverToRunningInstance(paths)) {
    case singleinstance::HandOver::delivered:
        return 0;
    case singleinstance::HandOver::failed:
        std::fputs("quirepad: the running instance did not answer\n", stderr);
        return 1;
    case singleinstance::HandOver::noInstance:
        break;
    }

    QuirepadApp app;
    platform::startup::mark("application state");
    // Asked without waiting; a dark desktop darkens the windows as soon as it answers.
    app.appearance().followDesktop();
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &app, [&app] { app.quitWithoutQuestions(); });
    singleinstance::Server server;
    if (!server.listen())
        std::fprintf(stderr, "quirepad: later launches cannot hand over files: %s\n",
                     qPrintable(server.errorString()));
    const auto toUrls = [](const QStringList& list) {
        QList<QUrl> urls;
        for (const QString& path : list)
            urls.append(QUrl::fromLocalFile(path));
        return urls;
    };
    QObject::connect(&server, &singleinstance::Server::openRequested, &app,
                     [&app, toUrls](const QStringList& list) { app.openFiles(toUrls(list)); });
    QObject::connect(&server, &singleinstance::Server::reopenRequested, &app, [&app] { app.handleReopen(); });

    app.setMainContentFactory([&app](QWidget* parent) -> QWidget* {
        auto* content = new ContentView(&app.recents(), parent);
        content->model().openWindow = [&app](const QString& id) { app.openAppWindow(id); };
        if (auto* window = qobject_cast<MainWindow*>(parent))
            window->setCanClose([content] { return content->canClose(); });
        return content;
    });
    // The shell, the PDF worker, the model lists, key-store reads and the
    // views of other tabs start after the window's first frame.
    platform::startup::deferUntilFirstFrame();
    QWidget* mainWindow = app.openAppWindow(QStringLiteral("main"));
    platform::startup::mark("main window shown");
    platform::startup::watchFirstFrame(mainWindow);
    if (!paths.isEmpty()) {
        // Once the main window's content observes the open requests.
        QMetaObject::invokeMethod(&app, [&app, urls = toUrls(paths)] { app.openFiles(urls); }, Qt::QueuedConnection);
    }
    return application.exec();
}
