#include "build/BuildCommands.h"

#include "documents/FileNames.h"
#include "documents/TeXParse.h"

#include <QDir>
#include <QFileInfo>

namespace BuildCommands {

const QStringList& auxiliaryExtensions()
{
    static const QStringList extensions = {
        QStringLiteral("aux"), QStringLiteral("log"),     QStringLiteral("toc"),        QStringLiteral("out"),
        QStringLiteral("idx"), QStringLiteral("ilg"),     QStringLiteral("ind"),        QStringLiteral("synctex.gz"),
        QStringLiteral("synctex"), QStringLiteral("bbl"), QStringLiteral("blg"),        QStringLiteral("fls"),
        QStringLiteral("fdb_latexmk"), QStringLiteral("nav"), QStringLiteral("snm"),    QStringLiteral("vrb"),
        QStringLiteral("lof"), QStringLiteral("lot"),
    };
    return extensions;
}

QString shellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool containsControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

QString baseName(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

namespace {

QString folderOf(const QUrl& target)
{
    return QFileInfo(target.toLocalFile()).path();
}

QString cdPrefix(const QUrl& target)
{
    return QStringLiteral("cd ") + shellQuoted(folderOf(target)) + QStringLiteral(" && ");
}

} // namespace

QString commandLine(const QString& commandTemplate, const QUrl& target)
{
    const QString fileName = QFileInfo(target.toLocalFile()).fileName();
    QString expanded = commandTemplate;
    expanded.replace(QStringLiteral("{file}"), shellQuoted(fileName));
    expanded.replace(QStringLiteral("{filename}"), shellQuoted(baseName(fileName)));
    return cdPrefix(target) + expanded;
}

QString cleanLine(const QUrl& target)
{
    QStringList tests;
    for (const QString& extension : auxiliaryExtensions())
        tests.append(QStringLiteral("-name \"*.%1\"").arg(extension));
    return cdPrefix(target) + QStringLiteral("find . -maxdepth 1 -type f \\( ") + tests.join(QStringLiteral(" -o "))
        + QStringLiteral(" \\) -delete && echo \"Cleaned auxiliary files.\"");
}

FlushStep flushStep(const QString& text, const std::optional<QString>& disk, const std::optional<QString>& lastSaved)
{
    if (disk && *disk == text)
        return FlushStep::upToDate;
    if (!disk)
        return FlushStep::write;
    if (lastSaved && *disk != *lastSaved)
        return FlushStep::conflict;
    return FlushStep::confirmOverwrite;
}

platform::AlertSpec conflictAlert(const QString& fileName)
{
    platform::AlertSpec alert;
    alert.message = QStringLiteral("“%1” was modified outside quirepad").arg(fileName);
    alert.informativeText = QStringLiteral(
        "The copy on disk has changes that aren’t in this tab. Keep the editor’s contents (overwriting the file on disk) "
        "and build, or use the disk version and build that?");
    alert.style = platform::AlertSpec::Style::Warning;
    alert.buttons = {QStringLiteral("Keep Editor & Build"), QStringLiteral("Use Disk & Build"), QStringLiteral("Show Changes…"),
                     QStringLiteral("Cancel")};
    return alert;
}

ConflictChoice conflictChoice(int response)
{
    switch (response - platform::kAlertFirstButton) {
    case 0:
        return ConflictChoice::keepEditor;
    case 1:
        return ConflictChoice::useDisk;
    case 2:
        return ConflictChoice::showChanges;
    default:
        return ConflictChoice::cancel;
    }
}

platform::AlertSpec overwriteAlert(const QString& fileName)
{
    platform::AlertSpec alert;
    alert.message = QStringLiteral("Overwrite “%1”?").arg(fileName);
    alert.informativeText = QStringLiteral("This will replace the file on disk with the current editor content before building.");
    alert.style = platform::AlertSpec::Style::Informational;
    alert.buttons = {QStringLiteral("Overwrite"), QStringLiteral("Cancel")};
    return alert;
}

platform::AlertSpec saveFailedAlert(const QString& reason)
{
    platform::AlertSpec alert;
    alert.message = QStringLiteral("Could not save file");
    alert.informativeText = reason;
    return alert;
}

platform::AlertSpec unsafePathAlert(const QString& path)
{
    QString shown;
    for (const QChar c : path)
        shown.append(containsControlCharacter(QString(c)) ? QChar(0xFFFD) : c);
    platform::AlertSpec alert;
    alert.message = QStringLiteral("“%1” can’t be built in the terminal").arg(QFileInfo(shown).fileName());
    alert.informativeText = QStringLiteral(
                                "Its path holds a line break or another control character, which the shell would take "
                                "as the end of the command:\n%1\n\nRename the file or its folder, then try again.")
                                .arg(shown);
    return alert;
}

platform::AlertSpec emptyCommandAlert()
{
    platform::AlertSpec alert;
    alert.message = QStringLiteral("No build command");
    alert.informativeText = QStringLiteral(
        "The build command is empty. Enter one in the build bar or in Preferences → Compile, for example "
        "“xelatex -interaction=nonstopmode -synctex=1 {file}”.");
    return alert;
}

} // namespace BuildCommands

namespace BuildTarget {

namespace {

bool includeMatchesTarget(const QString& argument, const QString& folder, const QString& target)
{
    const QString candidate = folder + QLatin1Char('/') + argument;
    return FileNames::withoutExtension(candidate) == target
        || FileNames::withoutExtension(candidate + QStringLiteral(".tex")) == target;
}

} // namespace

std::optional<QUrl> rootDocumentURL(const QList<Document>& documents, const QUrl& file)
{
    const QString target = FileNames::withoutExtension(file.toLocalFile());
    for (const Document& doc : documents) {
        if (!doc.url || *doc.url == file)
            continue;
        const QString folder = QFileInfo(doc.url->toLocalFile()).path();
        QRegularExpressionMatchIterator matches = TeXParse::includeRegex().globalMatch(doc.content);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (includeMatchesTarget(FileNames::trimSpacesAndTabs(match.captured(1)), folder, target))
                return doc.url;
        }
    }
    return std::nullopt;
}

} // namespace BuildTarget
