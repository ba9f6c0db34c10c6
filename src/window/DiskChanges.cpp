#include "window/DiskChanges.h"

#include "documents/AppLog.h"
#include "documents/SaveProbe.h"
#include "documents/TextFileIO.h"
#include "platform/Alerts.h"
#include "platform/FileWorker.h"
#include "window/DiffTarget.h"
#include "window/DocumentLifecycle.h"
#include "window/DocumentSaving.h"
#include "window/DocumentSession.h"
#include "window/MainWindowModel.h"

#include <QFileInfo>

namespace DiskChanges {

namespace {

std::optional<QString> readText(const QUrl& url)
{
    const platform::Expected<TextFileIO::Contents> read = TextFileIO::read(url.toLocalFile());
    if (!read)
        return std::nullopt;
    return read->text;
}

void readAndApply(MainWindowModel& model, const QUuid& id)
{
    const std::optional<int> index = model.indexOfDocument(id);
    if (!index || !model.documentAt(*index).url)
        return;
    if (const std::optional<QString> text = readText(*model.documentAt(*index).url))
        applyDiskContent(model, *index, *text);
}

} // namespace

void startWatchingDocuments(MainWindowModel& model)
{
    model.docWatcher().onChange = [&model](const QUrl& url) { handleDiskChange(model, url); };
    QList<QUrl> urls;
    for (const Document& d : model.documents()) {
        if (d.url)
            urls.append(*d.url);
    }
    model.docWatcher().sync(urls);
}

void handleDiskChange(MainWindowModel& model, const QUrl& url)
{
    for (int i = 0; i < model.documentCount(); ++i) {
        const Document& doc = model.documentAt(i);
        if (!doc.url || !fileIdentity(*doc.url, url))
            continue;
        const QUuid id = doc.id;
        // A save of the tab under way: its own write is what changed the
        // file, and once it has ended the file is looked at again.
        if (DocumentSaving::isSaving(model, id)) {
            DocumentSaving::afterSave(model, id, QStringLiteral("disk change"), [&model, url] { handleDiskChange(model, url); });
            return;
        }
        // Read and compared on the file thread: a large file takes seconds.
        const QString saved = doc.lastSavedContent.value_or(QString());
        FileWorker::run<std::optional<bool>>(
            &model,
            [path = doc.path(), saved]() -> std::optional<bool> {
                const SaveProbe::Result found = SaveProbe::probe(saved, std::nullopt, path, {.strip = false});
                if (!found.diskRead)
                    return std::nullopt;
                return !found.diskEqualsText;
            },
            [&model, id, url, saved](std::optional<bool> changed) {
                const std::optional<int> index = model.indexOfDocument(id);
                if (!changed || !index)
                    return;
                const Document& now = model.documentAt(*index);
                // The tab's saved text moved on meanwhile (a save, a reload):
                // what was compared tells nothing, so compare again.
                const QString nowSaved = now.lastSavedContent.value_or(QString());
                if (nowSaved.constData() != saved.constData() || nowSaved.size() != saved.size()) {
                    handleDiskChange(model, url);
                    return;
                }
                if (*changed != now.externallyModified)
                    model.updateDocument(*index, [changed](Document& d) { d.externallyModified = *changed; });
            });
        return;
    }
}

void reloadFromDisk(MainWindowModel& model, const std::optional<QUuid>& id)
{
    if (!id)
        return;
    const std::optional<int> index = model.indexOfDocument(*id);
    if (!index || !model.documentAt(*index).url)
        return;
    // A save of the tab under way: the reload reads what it wrote, once it
    // has ended, never a file half written (a hard-linked file is written in
    // place), and the question is about what is still unsaved then.
    if (DocumentSaving::isSaving(model, *id)) {
        DocumentSaving::afterSave(model, *id, QStringLiteral("reload"), [&model, id] { reloadFromDisk(model, id); });
        return;
    }
    const Document& doc = model.documentAt(*index);
    const QString name = model.shownNames().at(*index);
    // The editor's text, not the copy it writes back half a second after
    // typing stops: the last keystrokes are unsaved edits too.
    const bool dirty = model.liveText(*index) != doc.lastSavedContent.value_or(QString());

    if (!QFileInfo::exists(doc.path())) {
        platform::AlertRequest alert;
        alert.message = QStringLiteral("“%1” no longer exists on disk").arg(name);
        alert.informativeText = QStringLiteral("The file may have been moved or deleted. There's nothing to reload.");
        platform::runAlert(alert);
        return;
    }
    if (!dirty) {
        readAndApply(model, *id);
        return;
    }
    platform::AlertRequest alert;
    alert.message = QStringLiteral("Discard changes and reload “%1”?").arg(name);
    alert.informativeText = QStringLiteral("This tab has unsaved edits. Using the disk version replaces them with the current contents on disk.");
    alert.buttons = {QStringLiteral("Use Disk"), QStringLiteral("Show Changes…"), QStringLiteral("Cancel")};
    const int answer = platform::runAlert(alert);
    if (answer == platform::kAlertFirstButton) {
        readAndApply(model, *id);
    } else if (answer == platform::kAlertFirstButton + 1) {
        if (const std::optional<int> current = model.indexOfDocument(*id))
            showDiskDiff(model, *current);
    }
}

void showDiskDiff(MainWindowModel& model, int index)
{
    if (!model.isValidIndex(index) || !model.documentAt(index).url)
        return;
    const QUuid id = model.documentAt(index).id;
    if (DocumentSaving::isSaving(model, id)) {
        DocumentSaving::afterSave(model, id, QStringLiteral("show changes"), [&model, id] {
            if (const std::optional<int> i = model.indexOfDocument(id))
                showDiskDiff(model, *i);
        });
        return;
    }
    showDiskDiffOf(model, index, readText(*model.documentAt(index).url).value_or(QString()));
}

void showDiskDiffOf(MainWindowModel& model, int index, const QString& diskText)
{
    if (!model.isValidIndex(index) || !model.documentAt(index).url)
        return;
    DocumentSession::captureActiveEditorState(model);
    const Document& doc = model.documentAt(index);
    model.setDiffTarget(DiffTarget(doc.id, QFileInfo(doc.path()).fileName(), doc.content, diskText));
}

void useDiskVersion(MainWindowModel& model, const DiffTarget& target)
{
    const QUuid id = target.documentID();
    DocumentSaving::afterSave(model, id, QStringLiteral("use disk"), [&model, id] { readAndApply(model, id); });
    model.setDiffTarget(std::nullopt);
}

namespace {

void tellKeepEditorFailure(const platform::Error& error)
{
    appLog(QStringLiteral("[Diff] overwrite-with-editor failed: ") + error.localizedDescription);
    // The user chose to keep the editor's copy; a write that did not happen
    // must not pass for one that did.
    platform::AlertRequest alert;
    alert.message = QStringLiteral("Could not save file");
    alert.informativeText = error.localizedDescription;
    platform::runAlert(alert);
}

// The choice is the confirmation: whatever the file holds, the tab's text is
// written (as it stands, control characters included), unless the file holds
// it already or is a pipe or a device.
void keepEditorText(MainWindowModel& model, const QUuid& id)
{
    const std::optional<int> index = model.indexOfDocument(id);
    if (!index || !model.documentAt(*index).url)
        return;
    const QUrl url = *model.documentAt(*index).url;
    DocumentSaving::probeForSave(model, id, url.toLocalFile(), {.strip = false}, [&model, url](const SaveProbe::Attempt& attempt) {
        if (!model.indexOfDocument(attempt.id))
            return;
        switch (attempt.decision.kind) {
        case SaveProbe::Decision::Kind::upToDate:
            if (attempt.decision.fileHoldsText)
                DocumentSaving::markSavedAsIs(model, attempt, false);
            return;
        case SaveProbe::Decision::Kind::refuse:
            tellKeepEditorFailure(*attempt.decision.refusal);
            return;
        case SaveProbe::Decision::Kind::write:
        case SaveProbe::Decision::Kind::askOverwrite:
        case SaveProbe::Decision::Kind::changedOutside:
            DocumentSaving::writeAndMarkSaved(
                model, attempt, url,
                [](const platform::Expected<platform::Done>& written) {
                    if (!written)
                        tellKeepEditorFailure(written.error());
                },
                DocumentSaving::Marking::quietly);
            return;
        }
    });
}

} // namespace

void keepEditorVersion(MainWindowModel& model, const DiffTarget& target)
{
    // Written on the file thread, after a save under way; the comparison
    // closes at once, as it always has once the choice is made.
    const QUuid id = target.documentID();
    model.setDiffTarget(std::nullopt);
    DocumentSaving::afterSave(model, id, QStringLiteral("keep editor"), [&model, id] { keepEditorText(model, id); });
}

void dismissDiff(MainWindowModel& model, int index)
{
    if (!model.isValidIndex(index) || !model.diffTarget())
        return;
    if (model.diffTarget()->documentID() == model.documentAt(index).id)
        model.setDiffTarget(std::nullopt);
}

void applyDiskContent(MainWindowModel& model, int index, const QString& diskText)
{
    if (!model.isValidIndex(index))
        return;
    const QString text = containsControlCharacters(diskText) ? stripControlCharacters(diskText) : diskText;
    const Document& doc = model.documentAt(index);
    const QUuid id = doc.id;
    const bool active = model.selectedID() == id;
    int caret = doc.cursorLocation;
    if (active && model.editorShowsDocumentAt(index) && model.editorText().text())
        caret = model.editorText().caret();
    caret = std::clamp(caret, 0, static_cast<int>(text.size()));

    model.updateDocument(index, [&](Document& d) {
        d.content = text;
        d.lastSavedContent = text;
        d.cursorLocation = caret;
        d.externallyModified = false;
        d.diskTextUnsettled = false;
        d.isLoading = false; // the disk's text is the one a read under way would bring
    });
    if (active) {
        model.editorController().reloadText(text, caret);
        model.refreshSidePanels();
    }
    // Edits dropped for the disk's text must not come back after a crash.
    DocumentSession::writeSessionNow(model);
}

} // namespace DiskChanges
