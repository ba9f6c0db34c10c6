#pragma once

#include <QWidget>

class CommandField;
class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;

// The Compile preferences: what happens after a build, the command
// templates, the build and custom commands, and the file associations.
// Every control writes its setting at once.
class CompileSettingsView : public QWidget {
    Q_OBJECT
public:
    enum class FocusField { build, custom };

    explicit CompileSettingsView(QWidget* parent = nullptr);

    CommandField* buildCommandField() const { return buildCommand_; }
    CommandField* customCommandField() const { return customCommand_; }
    QCheckBox* jumpAfterBuildSwitch() const { return jumpAfterBuild_; }
    QPushButton* templateButton(int index) const;
    QPushButton* clearBuildButton() const { return clearBuild_; }
    QLabel* defaultEditorStatus() const { return defaultEditorStatus_; }
    QPushButton* defaultEditorButton() const { return defaultEditorButton_; }
    bool isDefaultEditor() const { return isDefaultEditor_; }

    // Appends the template's command to the build command with " && ", or
    // replaces a command that is empty or only white space.
    void applyCompileTemplate(const QString& commandLine);

    // "custom" reveals the custom command; anything else the build command.
    void handleRevealCompileField(const QVariant& object);

    void refreshDefaultEditorState();
    void registerAsDefaultEditor();

signals:
    void defaultEditorStateChanged(bool isDefault);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* commandGroupContent(CommandField* field, const QString& caption, QPushButton** clear);
    void setDefaultEditor(bool isDefault);

    QScrollArea* scroll_;
    QGroupBox* buildGroup_;
    QGroupBox* customGroup_;
    QCheckBox* switchToPDF_;
    QCheckBox* jumpAfterBuild_;
    QList<QPushButton*> templateButtons_;
    CommandField* buildCommand_;
    CommandField* customCommand_;
    QPushButton* clearBuild_ = nullptr;
    QPushButton* clearCustom_ = nullptr;
    QLabel* defaultEditorStatus_;
    QPushButton* defaultEditorButton_;
    bool isDefaultEditor_ = false;
};
