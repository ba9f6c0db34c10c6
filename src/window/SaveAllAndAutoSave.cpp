#include "window/SaveAllAndAutoSave.h"

#include "documents/AppLog.h"
#include "documents/TextFileIO.h"
#include "platform/Alerts.h"
#include "platform/SafeFileWrite.h"
#include "platform/Settings.h"
#include "settings/AutoSaveDelay.h"
#include "settings/SettingsKeys.h"
#include "window/DocumentLifecycle.h"
#include "window/DocumentSaving.h"
#include "window/MainWindowModel.h"

#include <QFileInfo>

namespace SaveAllAndAutoSave {

namespace {

constexpr AutoSaveDelay kDefaultDelay = AutoSaveDelay::twoSeconds;

std::optional<QString> readText(const Document& doc)
{
    const platform::Expected<TextFileIO::Contents> read = TextFileIO::read(doc.path());
    if (!read)
        return std::nullopt;
    return read->text;
}

// The file holds something this tab never loaded or saved: another program
// changed it (or the tab never knew its text, or has not settled a change
// found under text kept from an earlier run).
bool changedOutside(const QString& diskText, const Document& doc)
{
    return doc.diskTextUnsettled || !doc.lastSavedContent || diskText != *doc.lastSavedContent;
}

QString fileName(const Document& doc)
{
    return QFileInfo(doc.path()).fileName();
}

void reportSkipped(const QStringList& names)
{
    platform::AlertRequest alert;
    alert.message = names.size() == 1 ? QStringLiteral("1 file wasn’t saved") : QStringLiteral("%1 files weren’t saved").arg(names.size());
    alert.informativeText = QStringLiteral(
                                "These changed on disk outside quirepad (or couldn’t be written) and were left untouched to avoid "
                                "overwriting those changes. Review each with Ctrl+S or the reload button:\n\n")
        + names.join(QLatin1Char('\n'));
    alert.buttons = {QStringLiteral("OK")};
    platform::runAlert(alert);
}

// Logged each time, told once: the user believes the text is on disk, and an
// alert on every pause in typing would make the editor unusable.
void reportAutoSaveFailure(MainWindowModel& model, const QUrl& url, const platform::Error& error)
{
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    appLog(QStringLiteral("[Auto-Save] write failed for %1: %2").arg(appLogName(name), error.localizedDescription));
    if (std::exchange(model.autoSaveFailureTold(), true))
        return;
    platform::AlertRequest alert;
    alert.message = QStringLiteral("Auto-save couldn’t write “%1”").arg(model.shownName(url));
    alert.informativeText = error.localizedDescription
                            + QStringLiteral("\n\nThe text stays in the tab, unsaved. Save it with Save As… to another place. "
                                             "Further auto-save failures are not reported until one succeeds.");
    platform::runAlert(alert);
}

} // namespace

void saveAllDocuments(MainWindowModel& model)
{
    QList<QUuid> ids;
    for (const Document& d : model.documents())
        ids.append(d.id);
    QStringList skipped;

    for (const QUuid& id : ids) {
        const std::optional<int> index = model.indexOfDocument(id);
        if (!index)
            continue;
        const Document& doc = model.documentAt(*index);
        if (!doc.url) {
            if (doc.isDirty())
                DocumentSaving::saveDocument(model, id);
            continue;
        }
        QString text = model.liveText(*index);
        if (containsControlCharacters(text))
            text = stripControlCharacters(text);
        const std::optional<QString> disk = readText(doc);

        if (disk && *disk == text) {
            model.updateDocument(*index, [&](Document& d) {
                d.lastSavedContent = text;
                d.externallyModified = false;
                d.diskTextUnsettled = false;
            });
            continue;
        }
        if (disk && changedOutside(*disk, doc)) {
            skipped.append(model.shownNames().at(*index));
            model.updateDocument(*index, [](Document& d) { d.externallyModified = true; });
            continue;
        }
        if (!disk && QFileInfo::exists(doc.path())) {
            // A file that is there but cannot be read may hold anything; only
            // a missing file is written anew. A pipe or a device is said why.
            if (const std::optional<platform::Error> refused = SafeFileWrite::specialFileRefusal(doc.path()))
                appLog(QStringLiteral("[Save All] write failed for %1: %2").arg(appLogName(fileName(doc)), refused->localizedDescription));
            skipped.append(model.shownNames().at(*index));
            continue;
        }
        const QUrl url = *doc.url;
        const QString name = model.shownNames().at(*index);
        const platform::Expected<platform::Done> written = DocumentSaving::writeDocument(model, text, url, *index);
        if (!written) {
            appLog(QStringLiteral("[Save All] write failed for %1: %2").arg(appLogName(QFileInfo(url.toLocalFile()).fileName()), written.error().localizedDescription));
            skipped.append(name);
            continue;
        }
        model.updateDocument(*index, [&](Document& d) {
            d.content = text;
            d.lastSavedContent = text;
            d.externallyModified = false;
            d.diskTextUnsettled = false;
        });
        model.recents().add(url);
    }

    if (!skipped.isEmpty())
        reportSkipped(skipped);
}

std::chrono::seconds autoSaveDelay()
{
    const int raw = settingskeys::read(settingskeys::autoSaveDelay);
    return std::chrono::seconds(static_cast<int>(autoSaveDelayFromRaw(raw).value_or(kDefaultDelay)));
}

void scheduleAutoSave(MainWindowModel& model)
{
    if (!settingskeys::read(settingskeys::autoSave)) {
        model.autoSaveDebounce().cancel();
        return;
    }
    model.autoSaveDebounce().schedule(autoSaveDelay(), [&model] { autoSaveActiveAndPinned(model); });
}

void autoSaveActiveAndPinned(MainWindowModel& model)
{
    const std::optional<int> selected = model.selectedDocumentIndex();
    const std::optional<QUuid> pinnedID =
        model.pinnedDocumentIndex() ? std::optional<QUuid>(model.documentAt(*model.pinnedDocumentIndex()).id) : std::nullopt;
    if (selected)
        autoSaveDocument(model, *selected);
    // Found again by id: the first save may have changed the list's indices' meaning.
    if (pinnedID && pinnedID != model.selectedID()) {
        if (const std::optional<int> pinned = model.indexOfDocument(*pinnedID))
            autoSaveDocument(model, *pinned);
    }
}

void autoSaveDocument(MainWindowModel& model, int index)
{
    if (!model.isValidIndex(index) || !model.documentAt(index).url)
        return;
    const Document& doc = model.documentAt(index);
    const QString text = model.liveText(index);
    if (doc.lastSavedContent && *doc.lastSavedContent == text)
        return;

    // A silent save must not overwrite what another program wrote: such a
    // file waits for the user's choice (Save, reload or the comparison).
    if (doc.externallyModified || doc.diskTextUnsettled) {
        appLog(QStringLiteral("[Auto-Save] left %1 alone: it changed on disk").arg(appLogName(fileName(doc))));
        return;
    }
    if (const std::optional<platform::Error> refused = SafeFileWrite::specialFileRefusal(doc.path())) {
        reportAutoSaveFailure(model, *doc.url, *refused);
        return;
    }
    const std::optional<QString> disk = readText(doc);
    if (disk && *disk != text && changedOutside(*disk, doc)) {
        appLog(QStringLiteral("[Auto-Save] left %1 alone: it changed on disk").arg(appLogName(fileName(doc))));
        model.updateDocument(index, [](Document& d) { d.externallyModified = true; });
        return;
    }
    if (!disk && QFileInfo::exists(doc.path())) {
        // A file that is there but cannot be read (too large, not a regular
        // file, no permission) may hold anything: only the user may replace it.
        appLog(QStringLiteral("[Auto-Save] left %1 alone: it can’t be read").arg(appLogName(fileName(doc))));
        return;
    }

    const QUrl url = *doc.url;
    const platform::Expected<platform::Done> written = DocumentSaving::writeDocument(model, text, url, index);
    if (!written) {
        reportAutoSaveFailure(model, url, written.error());
        return;
    }
    model.autoSaveFailureTold() = false;
    DocumentSaving::markTextSaved(model, index, text, true);
}

} // namespace SaveAllAndAutoSave
