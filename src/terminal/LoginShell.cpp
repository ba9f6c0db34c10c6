#include "terminal/LoginShell.h"

#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace LoginShell {

namespace {

bool isExecutable(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isAbsolute() && info.isFile() && info.isExecutable();
}

} // namespace

QString shellPath()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell) {
        const QString shell = QString::fromLocal8Bit(entry->pw_shell);
        if (isExecutable(shell))
            return shell;
    }
    const QString fromEnvironment = qEnvironmentVariable("SHELL");
    if (isExecutable(fromEnvironment))
        return fromEnvironment;
    return QStringLiteral("/bin/sh");
}

PtyProcess::Launch launch(const QProcessEnvironment& environment)
{
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    env.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    // TeX and the shell print UTF-8 file names and messages; without any
    // locale they would fall back to ASCII.
    const bool hasLocale = !env.value(QStringLiteral("LC_ALL")).isEmpty() || !env.value(QStringLiteral("LC_CTYPE")).isEmpty()
        || !env.value(QStringLiteral("LANG")).isEmpty();
    if (!hasLocale)
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Variables that describe the application's own terminal do not apply here.
    for (const char* name : {"COLUMNS", "LINES", "TERMCAP", "TERM_PROGRAM", "TERM_PROGRAM_VERSION"})
        env.remove(QString::fromLatin1(name));

    PtyProcess::Launch launch;
    launch.program = shellPath();
    launch.argv0 = QLatin1Char('-') + QFileInfo(launch.program).fileName();
    launch.environment = env.toStringList();
    return launch;
}

} // namespace LoginShell
