#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace platform {

struct OpenPanelSpec {
    bool allowsMultipleSelection = true;
    QStringList nameFilters; // Qt name filters, e.g. "TeX files (*.tex)"; empty: any file
};

struct SavePanelSpec {
    QString proposedName;
    QStringList nameFilters;
    bool canCreateDirectories = true;
};

class FilePanels {
public:
    virtual ~FilePanels() = default;
    // The chosen files in the panel's order; empty when cancelled.
    virtual QList<QUrl> runOpenPanel(const OpenPanelSpec& spec) = 0;
    // The chosen file; nullopt when cancelled. The panel itself asks before
    // replacing an existing file.
    virtual std::optional<QUrl> runSavePanel(const SavePanelSpec& spec) = 0;
};

class DialogFilePanels : public FilePanels {
public:
    QList<QUrl> runOpenPanel(const OpenPanelSpec& spec) override;
    std::optional<QUrl> runSavePanel(const SavePanelSpec& spec) override;
};

// Answers panels from a script, for tests; records every panel shown.
class ScriptedFilePanels : public FilePanels {
public:
    QList<QUrl> runOpenPanel(const OpenPanelSpec& spec) override;
    std::optional<QUrl> runSavePanel(const SavePanelSpec& spec) override;
    QList<QList<QUrl>> openAnswers;
    QList<std::optional<QUrl>> saveAnswers;
    QList<OpenPanelSpec> openShown;
    QList<SavePanelSpec> saveShown;
};

FilePanels& filePanels();
void setFilePanels(std::shared_ptr<FilePanels> panels);

} // namespace platform
