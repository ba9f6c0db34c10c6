#include "window/TexCount.h"

#include "documents/FileNames.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

const QString kToolName = QStringLiteral("texcount");
const QStringList kArguments = {QStringLiteral("-1"), QStringLiteral("-sum"), QStringLiteral("-merge")};
// TeX Live installed from its own installer lives here, outside the search path
// of programs started from the desktop.
const QString kTeXLiveRoot = QStringLiteral("/usr/local/texlive");
constexpr qint64 kMaxOutputBytes = 1024 * 1024;
// What the tool adds after the count when parts of the text gave it trouble.
const QString kErrorsMark = QStringLiteral("(errors:");

} // namespace

QString findTexCount()
{
    const QString onPath = QStandardPaths::findExecutable(kToolName);
    if (!onPath.isEmpty())
        return onPath;
    QStringList folders;
    QDir root(kTeXLiveRoot);
    // Newest release first.
    const QStringList releases = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString& release : releases) {
        QDir bin(root.filePath(release + QStringLiteral("/bin")));
        for (const QString& arch : bin.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders.append(bin.filePath(arch));
    }
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(kToolName, folders);
}

TexCountResult parseTexCountOutput(const QByteArray& output)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(output);
    if (decoder.hasError())
        return TexCountResult::failed();
    // The count may stand on a line of its own, with the tool's errors on the
    // next ("14\n (errors:4)"): any white space ends it.
    const QStringList pieces = text.simplified().split(u' ', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return TexCountResult::failed();
    const QString& first = pieces.first();
    const QStringView digits = first.startsWith(u'+') || first.startsWith(u'-') ? QStringView(first).mid(1) : first;
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return TexCountResult::failed();
    bool ok = false;
    const qint64 n = first.toLongLong(&ok, 10);
    if (!ok)
        return TexCountResult::failed();
    // Errors with a count are the tool's trouble with parts of the text (an
    // environment it misreads, an input not found); errors with nothing
    // counted mean it could not read the file at all.
    if (n == 0 && text.contains(kErrorsMark))
        return TexCountResult::failed();
    return TexCountResult::words(n);
}

TexCountResult runTexCount(const QString& filePath, std::chrono::milliseconds timeLimit)
{
    const QString tool = findTexCount();
    if (tool.isEmpty())
        return TexCountResult::notInstalled();

    const QFileInfo file(filePath);
    const QString name = FileNames::asToolArgument(file.fileName());

    // A count is one line; a tool that prints megabytes has gone wrong.
    const platform::ChildProcessRun run =
        platform::runChildProcess(tool, kArguments + QStringList{name}, file.absolutePath(), timeLimit, kMaxOutputBytes);
    switch (run.outcome) {
    case platform::ChildProcessRun::Outcome::couldNotStart:
        return TexCountResult::notInstalled();
    case platform::ChildProcessRun::Outcome::finished:
        break;
    default:
        return TexCountResult::failed();
    }
    if (run.exitCode == 127)
        return TexCountResult::notInstalled();
    return parseTexCountOutput(run.output);
}
