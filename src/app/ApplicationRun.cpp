#include "app/ApplicationRun.h"

#include "app/ApplicationAppearance.h"
#include "app/MainWindow.h"
#include "app/QuirepadApp.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "platform/Settings.h"
#include "platform/StartupProfile.h"
#include "window/ContentView.h"
#include "window/MainWindowModel.h"

#include <QApplication>
#include <QUrl>

#include <cstdio>

int runApplication(const QStringList& paths, const std::function<void(QuirepadApp&)>& started)
{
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
    if (started)
        started(app);
    const int status = QApplication::exec();
    platform::Settings::instance().sync(); // the last changes reach the file before the process ends
    return status;
}
