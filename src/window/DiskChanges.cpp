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
    DocumentSession::captureActiveEditorState(model);
    const Document& doc = model.documentAt(index);
    const QString diskText = readText(*doc.url).value_or(QString());
    model.setDiffTarget(DiffTarget(doc.id, QFileInfo(doc.path()).fileName(), doc.content, diskText));
}

void useDiskVersion(MainWindowModel& model, const DiffTarget& target)
{
    readAndApply(model, target.documentID());
    model.setDiffTarget(std::nullopt);
}

void keepEditorVersion(MainWindowModel& model, const DiffTarget& target)
{
    std::optional<int> index = model.indexOfDocument(target.documentID());
    if (index && model.documentAt(*index).url) {
        DocumentSession::captureActiveEditorState(model);
        index = model.indexOfDocument(target.documentID());
        const QString text = model.documentAt(*index).content;
        const QUrl url = *model.documentAt(*index).url;
        const QUuid id = target.documentID();
        // Written on the file thread; the comparison closes at once, as it
        // always has once the choice is made.
        DocumentSaving::writeDocument(model, id, text, url, nullptr, [&model, id, text](const platform::Expected<platform::Done>& written) {
            if (written) {
                if (const std::optional<int> i = model.indexOfDocument(id)) {
                    model.updateDocument(*i, [&](Document& d) {
                        d.lastSavedContent = text;
                        d.externallyModified = false;
                        d.diskTextUnsettled = false;
                    });
                    DocumentSession::writeSessionNow(model);
                }
                return;
            }
            appLog(QStringLiteral("[Diff] overwrite-with-editor failed: ") + written.error().localizedDescription);
            // The user chose to keep the editor's copy; a write that did not
            // happen must not pass for one that did.
            platform::AlertRequest alert;
            alert.message = QStringLiteral("Could not save file");
            alert.informativeText = written.error().localizedDescription;
            platform::runAlert(alert);
        });
    }
    model.setDiffTarget(std::nullopt);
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
