#include "platform/FilePanels.h"
#include "platform/ServiceSlot.h"

#include <QApplication>
#include <QFileDialog>

namespace platform {

QList<QUrl> DialogFilePanels::runOpenPanel(const OpenPanelSpec& spec)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setFileMode(spec.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!spec.nameFilters.isEmpty())
        dialog.setNameFilters(spec.nameFilters);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedUrls();
}

std::optional<QUrl> DialogFilePanels::runSavePanel(const SavePanelSpec& spec)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!spec.nameFilters.isEmpty())
        dialog.setNameFilters(spec.nameFilters);
    if (!spec.canCreateDirectories)
        dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.selectFile(spec.proposedName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QList<QUrl> urls = dialog.selectedUrls();
    if (urls.isEmpty())
        return std::nullopt;
    return urls.first();
}

QList<QUrl> ScriptedFilePanels::runOpenPanel(const OpenPanelSpec& spec)
{
    openShown.append(spec);
    return openAnswers.isEmpty() ? QList<QUrl>{} : openAnswers.takeFirst();
}

std::optional<QUrl> ScriptedFilePanels::runSavePanel(const SavePanelSpec& spec)
{
    saveShown.append(spec);
    return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.takeFirst();
}

using FilePanelsSlot = ServiceSlot<FilePanels, DialogFilePanels>;

FilePanels& filePanels()
{
    return *FilePanelsSlot::current();
}

void setFilePanels(std::shared_ptr<FilePanels> panels)
{
    FilePanelsSlot::install(std::move(panels));
}

} // namespace platform
