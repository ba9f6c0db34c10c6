#include "app/ApplicationRun.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "platform/StartupProfile.h"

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
    QStringList withoutFolder;
    const QStringList paths = singleinstance::absolutePaths(arguments, QDir::currentPath(), &withoutFolder);
    for (const QString& name : std::as_const(withoutFolder))
        std::fprintf(stderr,
                     "quirepad: “%s” was not opened: the path of the current folder can’t be read (it is longer than "
                     "the system allows, or the folder was removed); open it from a folder with a shorter path\n",
                     name.toUtf8().constData());

    if (const std::optional<int> status = handOverOrRunHere(paths))
        return *status;
    return runApplication(paths);
}
