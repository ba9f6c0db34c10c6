#include "build/BuildPipeline.h"

#include "build/BuildActions.h"
#include "build/BuildCommands.h"
#include "build/BuildWindow.h"
#include "documents/AppLog.h"
#include "documents/PlainText.h"
#include "documents/TextFileIO.h"
#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"
#include "platform/SafeFileWrite.h"
#include "platform/Settings.h"
#include "settings/SettingsKeys.h"

#include <QFileInfo>

namespace BuildPipeline {

namespace {

QString fileName(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

// A path the shell or a TeX engine would misread is refused before
// anything is saved or typed.
bool refuseUnsafePath(BuildWindow& model, const QUrl& target, bool usesFileName)
{
    const std::optional<platform::AlertRequest> refusal =
        BuildCommands::refusal(target, model.terminal().shellPath(), usesFileName);
    if (!refusal)
        return false;
    appLog(QStringLiteral("[Build] refused a target path the shell would misread: ") + refusal->message);
    platform::runAlert(*refusal);
    return true;
}

ShellQuoting::Family terminalShell(BuildWindow& model)
{
    return ShellQuoting::familyOf(model.terminal().shellPath());
}

// The lines to type, or none after telling the user: a path that passed
// refuseUnsafePath() leaves only a command too long for the terminal, which
// would run only in part.
std::optional<QString> typedOrRefused(const BuildWindow& model, const std::optional<QString>& lines, const std::optional<QUrl>& target)
{
    if (lines)
        return lines;
    appLog(QStringLiteral("[Build] refused a command too long for the terminal"));
    platform::runAlert(BuildCommands::lineTooLongAlert(target ? std::optional(model.shownName(*target)) : std::nullopt));
    return std::nullopt;
}

// The build target's file, or none (no target, or an untitled one).
std::optional<QUrl> targetURL(const BuildWindow& model)
{
    const std::optional<int> target = model.buildTargetIndex();
    if (!target)
        return std::nullopt;
    return model.documentAt(*target).url;
}

bool flushDocument(BuildWindow& model, const QUuid& id, QString& failedName)
{
    const std::optional<int> index = model.indexOfDocument(id);
    if (!index || !model.documentAt(*index).url)
        return true;
    const QUrl url = *model.documentAt(*index).url;
    if (flushBeforeBuild(model, *index, url))
        return true;
    failedName = fileName(url);
    return false;
}

// Whether the tab's text (the editor's, for the tab it shows) differs from
// what was last saved or read.
bool hasUnsavedEdits(const BuildWindow& model, const QUuid& id)
{
    const std::optional<int> index = model.indexOfDocument(id);
    return index && model.liveText(*index) != model.documentAt(*index).lastSavedContent.value_or(QString());
}

void captureForwardJump(BuildWindow& model, bool jump, const QUrl& target)
{
    PendingForwardJump& pending = model.pendingForwardJump();
    if (!jump) {
        pending.clear();
        appLog(QStringLiteral("[Build] forward jump disabled (jumpAfterBuild=false)"));
        return;
    }
    const Document* source = model.selectedDocument();
    if (!source) {
        const std::optional<int> t = model.buildTargetIndex();
        source = t ? &model.documentAt(*t) : nullptr;
    }
    pending.placed.reset();
    pending.source = source ? source->url : std::nullopt;
    const std::optional<QString> shown = model.editorText().text();
    pending.line = shown ? std::optional<int>(lineNumber(model.editorText().caret(), *shown)) : std::nullopt;
    pending.buildID = QUuid::createUuid();
    pending.buildTargetURL = target;
    appLog(QStringLiteral("[Build] captured forward jump: line=%1 source=%2 buildTarget=%3 buildID=%4")
               .arg(pending.line.value_or(-1))
               .arg(pending.source ? appLogName(fileName(*pending.source)) : QStringLiteral("nil"), appLogName(fileName(target)),
                    pending.buildID->toString(QUuid::WithoutBraces).left(8)));
}

} // namespace

void runDocument(BuildWindow& model, const std::source_location& caller)
{
    BuildActions::logRunRequest(caller);
    if (BuildActions::switchesToPDFOnBuild() && model.rightPanelVisible())
        model.showPDFTab();
    startBuild(model, settingskeys::read(settingskeys::jumpAfterBuild));
}

void startBuild(BuildWindow& model, bool jump)
{
    // An input-method composition in progress becomes part of the saved text.
    model.editorText().commitComposition();

    const std::optional<int> targetIndex = model.buildTargetIndex();
    if (!targetIndex)
        return;
    const QUuid targetID = model.documentAt(*targetIndex).id;
    if (!model.documentAt(*targetIndex).url)
        model.saveDocument(targetID);
    const Document* target = model.documentWithID(targetID);
    if (!target || !target->url)
        return;
    const QUrl targetURL = *target->url;

    // Refused before anything is saved or recorded: a line that would not run
    // as the user meant it is never typed.
    const QString commandTemplate = BuildActions::compileCommand();
    if (commandTemplate.trimmed().isEmpty()) {
        appLog(QStringLiteral("[Build] aborted: the build command is empty"));
        platform::runAlert(BuildCommands::emptyCommandAlert());
        return;
    }
    // Every build refuses such a name, whatever the template: the engine the
    // user runs may hand it on to a shell.
    if (refuseUnsafePath(model, targetURL, true))
        return;
    const std::optional<QString> line =
        typedOrRefused(model, BuildCommands::commandLine(commandTemplate, targetURL, terminalShell(model)), targetURL);
    if (!line)
        return;

    QString failed;
    const Document* active = model.selectedDocument();
    const std::optional<QUuid> activeID = active ? std::optional(active->id) : std::nullopt;
    if (activeID && !flushDocument(model, *activeID, failed)) {
        appLog(QStringLiteral("[Build] aborted: user cancelled flush of ") + failed);
        return;
    }
    if (const std::optional<int> pinned = model.pinnedDocumentIndex()) {
        const QUuid pinnedID = model.documentAt(*pinned).id;
        if ((!activeID || pinnedID != *activeID) && !flushDocument(model, pinnedID, failed)) {
            appLog(QStringLiteral("[Build] aborted: user cancelled flush of ") + failed);
            return;
        }
    }
    if (!flushDocument(model, targetID, failed)) {
        appLog(QStringLiteral("[Build] aborted: user cancelled flush of ") + failed);
        return;
    }
    // The chapters the build reads are saved too, or it would build their
    // old text while the tabs still show the new.
    if (const std::optional<int> index = model.indexOfDocument(targetID)) {
        for (const QUuid& id : model.documentsReadByBuildOf(*index)) {
            if (!hasUnsavedEdits(model, id))
                continue;
            if (!flushDocument(model, id, failed)) {
                appLog(QStringLiteral("[Build] aborted: user cancelled flush of ") + failed);
                return;
            }
        }
    }

    captureForwardJump(model, jump, targetURL);
    appLog(QStringLiteral("[Build] ▶ ") + appLogName(fileName(targetURL)));
    model.terminal().send(*line);
    model.noteBuildStarted(targetURL);
    platform::postNotification(AppNotification::refreshWordCountRequested, targetURL);
}

bool flushBeforeBuild(BuildWindow& model, int index, const QUrl& url)
{
    if (!model.isValidIndex(index))
        return true;
    const QUuid id = model.documentAt(index).id;
    QString text = model.liveText(index);
    if (containsControlCharacters(text))
        text = stripControlCharacters(text);

    std::optional<QString> disk;
    if (const auto read = TextFileIO::read(url.toLocalFile()))
        disk = read->text;
    const bool fileExists = QFileInfo::exists(url.toLocalFile());

    auto markSaved = [&](bool contentToo) {
        if (const std::optional<int> i = model.indexOfDocument(id))
            model.markTextSaved(*i, text, contentToo);
    };
    auto write = [&]() -> bool {
        const std::optional<int> i = model.indexOfDocument(id);
        if (!i)
            return false;
        const platform::Expected<platform::Done> written = model.writeDocument(text, url, *i);
        if (!written) {
            platform::runAlert(BuildCommands::saveFailedAlert(written.error().localizedDescription));
            return false;
        }
        markSaved(true);
        return true;
    };

    const Document& doc = model.documentAt(index);
    const BuildCommands::FlushStep step = BuildCommands::flushStep(text, disk, doc.lastSavedContent, fileExists, doc.diskTextUnsettled);
    // A pipe or a device at the path is never written: said before any
    // question about the file's text.
    if (step != BuildCommands::FlushStep::upToDate && step != BuildCommands::FlushStep::leaveAlone) {
        if (const std::optional<platform::Error> refused = SafeFileWrite::specialFileRefusal(url.toLocalFile())) {
            platform::runAlert(BuildCommands::saveFailedAlert(refused->localizedDescription));
            return false;
        }
    }
    switch (step) {
    case BuildCommands::FlushStep::upToDate:
        markSaved(false);
        return true;
    case BuildCommands::FlushStep::write:
        return write();
    case BuildCommands::FlushStep::leaveAlone:
        appLog(QStringLiteral("[Build] left %1 alone: it can’t be read and the tab has no edits").arg(fileName(url)));
        return true;
    case BuildCommands::FlushStep::confirmUnreadable:
        if (platform::runAlert(BuildCommands::overwriteUnreadableAlert(model.shownName(url))) != platform::kAlertFirstButton)
            return false;
        return write();
    case BuildCommands::FlushStep::conflict: {
        const BuildCommands::ConflictChoice choice =
            BuildCommands::conflictChoice(platform::runAlert(BuildCommands::conflictAlert(model.shownName(url))));
        // The alert ran an event loop: find the tab again.
        const std::optional<int> i = model.indexOfDocument(id);
        if (!i)
            return false;
        switch (choice) {
        case BuildCommands::ConflictChoice::keepEditor:
            model.dismissDiff(*i);
            return write();
        case BuildCommands::ConflictChoice::useDisk:
            model.dismissDiff(*i);
            model.applyDiskContent(*i, *disk);
            return true;
        case BuildCommands::ConflictChoice::showChanges:
            model.showDiskDiff(*i);
            return false;
        case BuildCommands::ConflictChoice::cancel:
            return false;
        }
        return false;
    }
    case BuildCommands::FlushStep::confirmOverwrite:
        if (settingskeys::read(settingskeys::confirmOverwrite)
            && platform::runAlert(BuildCommands::overwriteAlert(model.shownName(url))) != platform::kAlertFirstButton)
            return false;
        return write();
    }
    return false;
}

void cleanAuxiliaryFiles(BuildWindow& model)
{
    const std::optional<QUrl> target = targetURL(model);
    if (!target || refuseUnsafePath(model, *target, false))
        return;
    if (const std::optional<QString> line = typedOrRefused(model, BuildCommands::cleanLine(*target, terminalShell(model)), target))
        model.terminal().send(*line);
}

std::optional<QUrl> logURL(const BuildWindow& model)
{
    const std::optional<QUrl> target = targetURL(model);
    if (!target)
        return std::nullopt;
    return BuildActions::replacingExtension(*target, QStringLiteral("log"));
}

void runCustomCommand(BuildWindow& model)
{
    const QString command = settingskeys::read(settingskeys::customCommand).trimmed();
    if (command.isEmpty())
        return;
    model.showTerminalTab();
    const std::optional<QUrl> target = targetURL(model);
    if (target && refuseUnsafePath(model, *target, BuildCommands::namesTheFile(command)))
        return;
    const std::optional<QString> unchecked = target ? BuildCommands::commandLine(command, *target, terminalShell(model))
        : BuildCommands::fitsTheTerminal(command) ? std::optional(command)
                                                  : std::nullopt;
    const std::optional<QString> line = typedOrRefused(model, unchecked, target);
    if (!line)
        return;
    model.terminal().send(*line);
    appLog(QStringLiteral("[Custom] ▶ ran custom command"));
}

} // namespace BuildPipeline
