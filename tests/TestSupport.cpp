#include "TestSupport.h"

#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <stdexcept>

namespace testsupport {

bool compileLaTeX(const QString& folder, const QString& name, const QByteArray& source)
{
    writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".tex"), source);
    QProcess tex;
    tex.setWorkingDirectory(folder);
    tex.setProgram(QStringLiteral("pdflatex"));
    tex.setArguments({QStringLiteral("-interaction=nonstopmode"), QStringLiteral("-synctex=1"), name + QStringLiteral(".tex")});
    tex.setStandardOutputFile(QProcess::nullDevice());
    tex.setStandardErrorFile(QProcess::nullDevice());
    tex.start();
    if (!tex.waitForFinished(120000))
        return false;
    return QFile::exists(folder + QLatin1Char('/') + name + QStringLiteral(".pdf"));
}

QByteArray pagesDocument(int pages)
{
    QByteArray tex = "\\documentclass{article}\n\\begin{document}\n";
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            tex += "\\newpage\n";
        tex += "Text at the top of page " + QByteArray::number(page) + ".\n\n";
        tex += "Marker on page " + QByteArray::number(page) + ".\n\n";
        tex += "Some more words to fill the page a little.\n";
    }
    tex += "\\end{document}\n";
    return tex;
}

TempDir::TempDir()
    : dir_(QDir::tempPath() + QStringLiteral("/quirepad-test-XXXXXX"))
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("cannot write " + path).toStdString());
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

void resetSettings()
{
    platform::Settings::instance().clear();
}

} // namespace testsupport
