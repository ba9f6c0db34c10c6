#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QFileDialog;

namespace platform {

struct OpenPanelOptions {
    bool allowsMultipleSelection = true;
    QStringList nameFilters; // Qt name filters, e.g. "TeX files (*.tex)"; empty: any file
    QString directory;       // where the panel starts; empty: the folder last used
};

struct SavePanelOptions {
    QString proposedName;
    QStringList nameFilters;
    bool canCreateDirectories = true;
};

class FilePanels {
public:
    virtual ~FilePanels() = default;
    // The chosen files in the panel's order; empty when cancelled.
    virtual QList<QUrl> runOpenPanel(const OpenPanelOptions& options) = 0;
    // The chosen file; nullopt when cancelled. The panel itself asks before
    // replacing an existing file.
    virtual std::optional<QUrl> runSavePanel(const SavePanelOptions& options) = 0;
};

class DialogFilePanels : public FilePanels {
public:
    QList<QUrl> runOpenPanel(const OpenPanelOptions& options) override;
    std::optional<QUrl> runSavePanel(const SavePanelOptions& options) override;

    // The dialogs as they are shown (tests look at them without running them).
    // A name typed without extension under a filter of one extension
    // ("TeX documents (*.tex)") gets that extension.
    static std::unique_ptr<QFileDialog> makeOpenDialog(const OpenPanelOptions& options);
    static std::unique_ptr<QFileDialog> makeSaveDialog(const SavePanelOptions& options);

private:
    QString lastFolder_;
};

// The extension of a name filter's first pattern ("tex" for "TeX documents
// (*.tex)"); empty when it has none ("Plain text (*)").
QString filterSuffix(const QString& nameFilter);

// Answers panels from a script, for tests; records every panel shown.
class ScriptedFilePanels : public FilePanels {
public:
    QList<QUrl> runOpenPanel(const OpenPanelOptions& options) override;
    std::optional<QUrl> runSavePanel(const SavePanelOptions& options) override;
    QList<QList<QUrl>> openAnswers;
    QList<std::optional<QUrl>> saveAnswers;
    QList<OpenPanelOptions> openShown;
    QList<SavePanelOptions> saveShown;
};

FilePanels& filePanels();
void setFilePanels(std::shared_ptr<FilePanels> panels);

} // namespace platform
