#include "window/DocumentSaving.h"

#include "documents/AppLog.h"
#include "platform/SafeFileWrite.h"
#include "documents/TextFileIO.h"
#include "platform/Alerts.h"
#include "platform/FilePanels.h"
#include "platform/Settings.h"
#include "settings/SettingsKeys.h"
#include "window/DiskChanges.h"
#include "window/DocumentLifecycle.h"
#include "window/DocumentSession.h"
#include "window/MainWindowModel.h"

#include <QFileInfo>

namespace DocumentSaving {

namespace {

const QString kTexSuffix = QStringLiteral(".tex");

QString fileName(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).fileName();
}

bool fileExists(const QUrl& url)
{
    return QFileInfo::exists(url.toLocalFile());
}

std::optional<QString> readText(const QUrl& url)
{
    const platform::Expected<TextFileIO::Contents> read = TextFileIO::read(url.toLocalFile());
    if (!read)
        return std::nullopt;
    return read->text;
}

// The live text, with a log line when the selected tab is not the one the
// editor shows (its stored content is then all there is).
QString liveTextForSave(const MainWindowModel& model, int index)
{
    const Document& doc = model.documentAt(index);
    if (model.selectedID() == doc.id && model.editorController().currentDocumentID != doc.id)
        appLog(QStringLiteral("[Save] editor out of sync with tab %1; using stored content").arg(appLogName(doc.name)));
    return model.liveText(index);
}

QString textToSave(const MainWindowModel& model, int index, const QUrl& url)
{
    QString text = liveTextForSave(model, index);
    if (containsControlCharacters(text)) {
        text = stripControlCharacters(text);
        appLog(QStringLiteral("[Save] stripped control characters from ") + appLogName(fileName(url)));
    }
    return text;
}

// The tab now holds text, saved at url. logLine goes between the tab's
// update and the recent-documents update.
void markSaved(MainWindowModel& model, int index, const QString& text, const QUrl& url, const QString& logLine = {})
{
    model.updateDocument(index, [&](Document& d) {
        d.content = text;
        d.url = url;
        d.name = fileName(url);
        d.lastSavedContent = text;
        d.externallyModified = false;
        d.diskTextUnsettled = false;
    });
    if (!logLine.isEmpty())
        appLog(logLine);
    model.recents().add(url);
    // Saved text must not come back as unsaved edits after a crash.
    DocumentSession::writeSessionNow(model);
}

} // namespace

void markTextSaved(MainWindowModel& model, int index, const QString& text, bool contentToo)
{
    model.updateDocument(index, [&](Document& d) {
        if (contentToo)
            d.content = text;
        d.lastSavedContent = text;
        d.externallyModified = false;
        d.diskTextUnsettled = false;
    });
    DocumentSession::writeSessionNow(model);
}

namespace {

// fileHoldsText: the file was just read and holds text, which settles what
// the tab knew of it; otherwise the tab only had nothing to save.
void markSavedWithoutWriting(MainWindowModel& model, int index, const QString& text, bool fileHoldsText)
{
    model.updateDocument(index, [&](Document& d) {
        d.lastSavedContent = text;
        if (fileHoldsText)
            d.diskTextUnsettled = false;
    });
    DocumentSession::writeSessionNow(model);
}

void showWriteFailure(const platform::Error& error)
{
    platform::AlertRequest alert;
    alert.message = QStringLiteral("Could not save file");
    alert.informativeText = error.localizedDescription;
    platform::runAlert(alert);
}

// Writes and marks saved; a failed write is shown to the user.
void writeAndMarkSaved(MainWindowModel& model, int index, const QString& text, const QUrl& url)
{
    const platform::Expected<platform::Done> written = writeDocument(model, text, url, index);
    if (!written) {
        showWriteFailure(written.error());
        return;
    }
    markSaved(model, index, text, url);
}

// unreadableReason: the file is there but cannot be read, so it may hold
// anything another program wrote; the user is told why and asked even with
// the confirmation off.
bool confirmOverwrite(const QString& name, const std::optional<QString>& unreadableReason = std::nullopt)
{
    if (!unreadableReason && !settingskeys::read(settingskeys::confirmOverwrite))
        return true;
    platform::AlertRequest alert;
    alert.message = QStringLiteral("Overwrite “%1”?").arg(name);
    alert.informativeText = QStringLiteral("This will replace the file on disk with the current editor content.");
    alert.style = platform::AlertRequest::Style::Informational;
    if (unreadableReason) {
        alert.informativeText = *unreadableReason
            + QStringLiteral(" What it holds now is unknown and may have changed outside quirepad. Replace it with the "
                             "current editor content?");
        alert.style = platform::AlertRequest::Style::Warning;
    }
    alert.buttons = {QStringLiteral("Overwrite"), QStringLiteral("Cancel")};
    return platform::runAlert(alert) == platform::kAlertFirstButton;
}

enum class OutsideChoice { keepEditor, useDisk, revertToSaved, showChanges, cancel };

// canRevert: the tab knows the text it was last saved with.
OutsideChoice askAboutOutsideChange(const QString& name, bool tabHasUnsavedChanges, bool canRevert)
{
    platform::AlertRequest alert;
    alert.message = QStringLiteral("“%1” was modified outside quirepad").arg(name);
    QList<OutsideChoice> choices;
    if (!tabHasUnsavedChanges) {
        alert.informativeText = QStringLiteral(
            "This tab has no unsaved changes, but the copy on disk has changed. Use the disk version, or keep the editor’s "
            "contents (overwriting the file on disk)?");
        alert.buttons = {QStringLiteral("Use Disk"), QStringLiteral("Keep Editor"), QStringLiteral("Show Changes…"),
                         QStringLiteral("Cancel")};
        choices = {OutsideChoice::useDisk, OutsideChoice::keepEditor, OutsideChoice::showChanges, OutsideChoice::cancel};
    } else {
        alert.informativeText = QStringLiteral(
            "The copy on disk has changes that aren’t in this tab. Choose what to do:\n\n"
            "• Keep Editor — overwrite the file on disk with this tab’s contents\n"
            "• Use Disk — drop your edits and load the file from disk\n"
            "• Revert to Saved — drop your unsaved edits (keep the file on disk)");
        alert.buttons = {QStringLiteral("Keep Editor"), QStringLiteral("Use Disk"), QStringLiteral("Revert to Saved"),
                         QStringLiteral("Show Changes…"), QStringLiteral("Cancel")};
        choices = {OutsideChoice::keepEditor, OutsideChoice::useDisk, OutsideChoice::revertToSaved, OutsideChoice::showChanges,
                   OutsideChoice::cancel};
        if (!canRevert) {
            // Unsaved text kept from an earlier run over a file that changed
            // since: the text it was edited from is gone, so no revert.
            alert.informativeText.truncate(alert.informativeText.lastIndexOf(QLatin1Char('\n')));
            alert.buttons.removeAt(2);
            choices.removeAt(2);
        }
    }
    const int position = platform::runAlert(alert) - platform::kAlertFirstButton;
    return position >= 0 && position < choices.size() ? choices[position] : OutsideChoice::cancel;
}

void resolveOutsideChange(MainWindowModel& model, const QUuid& id, const QUrl& url, const QString& text,
                          const QString& diskText, bool tabHasUnsavedChanges)
{
    const OutsideChoice choice =
        askAboutOutsideChange(model.shownName(url), tabHasUnsavedChanges, model.documentAt(*model.indexOfDocument(id)).lastSavedContent.has_value());
    // The alert ran an event loop: find the tab again.
    const std::optional<int> index = model.indexOfDocument(id);
    if (!index)
        return;
    switch (choice) {
    case OutsideChoice::keepEditor:
        writeAndMarkSaved(model, *index, text, url);
        break;
    case OutsideChoice::useDisk:
        DiskChanges::applyDiskContent(model, *index, diskText);
        break;
    case OutsideChoice::revertToSaved:
        revertToSaved(model, *index);
        break;
    case OutsideChoice::showChanges:
        DiskChanges::showDiskDiff(model, *index);
        break;
    case OutsideChoice::cancel:
        break;
    }
}

std::optional<QUrl> runSavePanel(const QString& tabName)
{
    platform::SavePanelOptions options;
    options.proposedName = proposedSaveName(tabName);
    options.nameFilters = {QStringLiteral("TeX documents (*.tex)"), QStringLiteral("Plain text (*)")};
    options.canCreateDirectories = true;
    return platform::filePanels().runSavePanel(options);
}

// A target chosen in the save panel. The tab's own file goes through the
// conflict-aware save; any other file is written at once: the panel has
// already asked before replacing it, and comparing it with the text this tab
// last saved elsewhere would tell nothing.
void saveToChosenURL(MainWindowModel& model, const QUuid& id, const QUrl& url)
{
    const std::optional<int> index = model.indexOfDocument(id);
    if (!index)
        return;
    const std::optional<QUrl>& own = model.documentAt(*index).url;
    if (own && fileIdentity(*own, url)) {
        saveWithConflictCheck(model, *index, url);
        return;
    }
    writeAndMarkSaved(model, *index, textToSave(model, *index, url), url);
}

} // namespace

QString proposedSaveName(const QString& tabName)
{
    return tabName.endsWith(kTexSuffix) ? tabName : tabName + kTexSuffix;
}

namespace {

// A tab still loading (its text not read yet, or not all in its view)
// counts as none: nothing of it is saved until then.
std::optional<int> indexOf(const MainWindowModel& model, const std::optional<QUuid>& id)
{
    const std::optional<int> index = id ? model.indexOfDocument(*id) : std::nullopt;
    if (index && model.documentAt(*index).isLoading)
        return std::nullopt;
    return index;
}

} // namespace

void saveDocument(MainWindowModel& model, const std::optional<QUuid>& id)
{
    const std::optional<int> index = indexOf(model, id);
    if (!index)
        return;
    const Document& doc = model.documentAt(*index);
    if (doc.url) {
        saveWithConflictCheck(model, *index, *doc.url);
        return;
    }
    if (const std::optional<QUrl> chosen = runSavePanel(doc.name))
        saveToChosenURL(model, *id, *chosen);
}

void saveDocumentAs(MainWindowModel& model, const std::optional<QUuid>& id)
{
    const std::optional<int> index = indexOf(model, id);
    if (!index)
        return;
    if (const std::optional<QUrl> chosen = runSavePanel(model.documentAt(*index).name))
        saveToChosenURL(model, *id, *chosen);
}

void saveWithConflictCheck(MainWindowModel& model, int index, const QUrl& url)
{
    const QUuid id = model.documentAt(index).id;
    const QString text = textToSave(model, index, url);
    const std::optional<QString> saved = model.documentAt(index).lastSavedContent;

    // A tab without unsaved changes: only an outside change can be at stake.
    if (saved && text == *saved && fileExists(url)) {
        const std::optional<QString> disk = readText(url);
        if (!disk || *disk == *saved)
            return;
        resolveOutsideChange(model, id, url, text, *disk, false);
        return;
    }

    // A pipe or a device at the path is never written: said before any
    // question about the file's text.
    if (const std::optional<platform::Error> refused = SafeFileWrite::specialFileRefusal(url.toLocalFile())) {
        showWriteFailure(*refused);
        return;
    }

    // First probe: the file may already hold the text, or differ from it only
    // by control characters.
    if (fileExists(url)) {
        if (const std::optional<QString> disk = readText(url)) {
            if (*disk == text) {
                markSavedWithoutWriting(model, index, text, true);
                return;
            }
            if (stripControlCharacters(*disk) == text) {
                const platform::Expected<platform::Done> written = writeDocument(model, text, url, index);
                if (!written) {
                    appLog(QStringLiteral("[Save] cleanup write failed for %1: %2").arg(appLogName(fileName(url)), written.error().localizedDescription));
                    return;
                }
                markSaved(model, index, text, url, QStringLiteral("[Save] silently cleaned control characters in ") + fileName(url));
                return;
            }
        }
    }

    // Second probe: decide between a plain save and an outside change.
    enum class Next { write, confirmThenWrite, confirmUnreadableThenWrite, markSaved, outsideChangeClean, outsideChangeDirty };
    Next next = Next::write;
    std::optional<QString> disk;
    std::optional<QString> unreadableReason;
    const Document& doc = model.documentAt(index);
    const std::optional<QString> lastSaved = doc.lastSavedContent;
    // The file changed (or could not be read) under unsaved text kept from
    // an earlier run, and the user has not chosen yet: never a plain save.
    const bool unsettled = doc.diskTextUnsettled;
    if (!fileExists(url)) {
        next = Next::write;
    } else {
        const platform::Expected<TextFileIO::Contents> read = TextFileIO::read(url.toLocalFile());
        if (read)
            disk = read->text;
        else
            unreadableReason = read.error().localizedDescription;
        if (!disk) {
            next = lastSaved && text == *lastSaved ? Next::markSaved : Next::confirmUnreadableThenWrite;
        } else if (*disk == text) {
            next = Next::markSaved;
        } else if (!lastSaved && !unsettled) {
            // Marked changed on disk without a saved text: the newer file is
            // never overwritten unasked.
            next = doc.externallyModified ? Next::outsideChangeDirty : Next::confirmThenWrite;
        } else if (!unsettled && *disk == *lastSaved) {
            next = text == *lastSaved ? Next::markSaved : Next::confirmThenWrite;
        } else {
            next = lastSaved && text == *lastSaved ? Next::outsideChangeClean : Next::outsideChangeDirty;
        }
    }

    switch (next) {
    case Next::markSaved:
        markSavedWithoutWriting(model, index, text, disk.has_value());
        return;
    case Next::outsideChangeClean:
    case Next::outsideChangeDirty:
        resolveOutsideChange(model, id, url, text, *disk, next == Next::outsideChangeDirty);
        return;
    case Next::confirmThenWrite:
    case Next::confirmUnreadableThenWrite:
        if (!confirmOverwrite(model.shownName(url), next == Next::confirmUnreadableThenWrite ? unreadableReason : std::nullopt))
            return;
        break;
    case Next::write:
        break;
    }
    if (const std::optional<int> current = model.indexOfDocument(id))
        writeAndMarkSaved(model, *current, text, url);
}

platform::Expected<platform::Done> writeDocument(MainWindowModel& model, const QString& text, const QUrl& url, int index)
{
    const TextEncoding encoding = model.documentAt(index).encoding;
    TextEncoding written = TextEncoding::utf8();
    QByteArray bytes;
    if (!encoding.isUtf8()) {
        if (const std::optional<QByteArray> encoded = encoding.encode(text)) {
            bytes = *encoded;
            written = encoding;
        }
    }
    if (written.isUtf8()) {
        bytes = text.toUtf8();
        // A file read with a byte-order mark gets it back.
        if (encoding.isUtf8() && encoding.hasByteOrderMark()) {
            bytes.prepend("\xEF\xBB\xBF");
            written = encoding;
        }
    }

    const platform::Expected<platform::Done> saved = SafeFileWrite::write(url.toLocalFile(), bytes);
    if (!saved)
        return saved.error();
    if (written != encoding) {
        appLog(QStringLiteral("[Save] %1: %2 can't represent the buffer; wrote UTF-8").arg(appLogName(fileName(url)), encoding.displayName()));
        model.updateDocument(index, [](Document& d) { d.encoding = TextEncoding::utf8(); });
    }
    return platform::Done{};
}

void revertToSaved(MainWindowModel& model, int index)
{
    if (!model.isValidIndex(index) || !model.documentAt(index).lastSavedContent)
        return;
    const Document& doc = model.documentAt(index);
    const QString saved = *doc.lastSavedContent;
    const int caret = std::min(doc.cursorLocation, static_cast<int>(saved.size()));
    const QUuid id = doc.id;
    model.updateDocument(index, [&](Document& d) {
        d.content = saved;
        d.cursorLocation = caret;
    });
    if (model.selectedID() == id) {
        model.editorController().setText(saved, caret);
        model.refreshSidePanels();
    }
}

void recoverInterruptedSave(const QString& path, const QString& shownName)
{
    const std::optional<SafeFileWrite::InterruptedWrite> found = SafeFileWrite::findInterruptedWrite(path);
    if (!found)
        return;
    const QString name = shownName.isEmpty() ? QFileInfo(path).fileName() : shownName;
    appLog(QStringLiteral("[Save] %1: an unfinished save left copies of the text before and after it").arg(appLogName(QFileInfo(path).fileName())));

    platform::AlertRequest alert;
    alert.message = QStringLiteral("“%1” was being saved when quirepad stopped").arg(name);
    alert.informativeText = QStringLiteral("The save did not finish, so the file may hold part of the new text followed by "
                                           "part of the old. Copies of the texts were kept beside it. Which text should the file hold?");
    QStringList copies;
    if (!found->newCopy.isEmpty()) {
        alert.buttons.append(QStringLiteral("Use the Text Being Saved"));
        copies.append(found->newCopy);
    }
    if (!found->oldCopy.isEmpty()) {
        alert.buttons.append(QStringLiteral("Use the Text Before That Save"));
        copies.append(found->oldCopy);
    }
    alert.buttons.append(QStringLiteral("Keep the File as It Is"));
    alert.buttons.append(QStringLiteral("Decide Later"));
    const int position = platform::runAlert(alert) - platform::kAlertFirstButton;
    if (position == copies.size()) {
        SafeFileWrite::discardKeptCopies(*found);
        return;
    }
    if (position < 0 || position > copies.size())
        return; // decided later: the copies stay for the next opening
    const platform::Expected<QByteArray> bytes = TextFileIO::readBytes(copies[position]);
    const platform::Expected<platform::Done> written =
        bytes ? SafeFileWrite::write(path, *bytes) : platform::Expected<platform::Done>(bytes.error());
    if (!written) {
        platform::AlertRequest failure;
        failure.message = QStringLiteral("Could not save file");
        failure.informativeText = written.error().localizedDescription;
        platform::runAlert(failure);
        return;
    }
    SafeFileWrite::discardKeptCopies(*found);
    appLog(QStringLiteral("[Save] %1: restored the text %2").arg(appLogName(name), copies[position] == found->newCopy
                                                                                      ? QStringLiteral("being saved")
                                                                                      : QStringLiteral("before that save")));
}

} // namespace DocumentSaving
