#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;

// The Editor preferences: editing behaviour and the outline's initial
// expansion. Auto-save is locked off and the overwrite confirmation locked
// on: showing the pane stores both locked values.
class EditorSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit EditorSettingsView(QWidget* parent = nullptr);

    QCheckBox* autoSaveSwitch() const { return autoSave_; }
    QComboBox* autoSaveDelayPicker() const { return delay_; }
    QCheckBox* confirmOverwriteSwitch() const { return confirmOverwrite_; }
    QCheckBox* autoCompleteSwitch() const { return autoComplete_; }
    QCheckBox* codeFoldingSwitch() const { return codeFolding_; }
    QCheckBox* minimapSwitch() const { return minimap_; }
    QCheckBox* restoreSessionSwitch() const { return restoreSession_; }
    QComboBox* outlineLevelPicker() const { return outlineLevel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncPickers();

    QCheckBox* autoSave_;
    QComboBox* delay_;
    QCheckBox* confirmOverwrite_;
    QCheckBox* autoComplete_;
    QCheckBox* codeFolding_;
    QCheckBox* minimap_;
    QCheckBox* restoreSession_;
    QComboBox* outlineLevel_;
};
