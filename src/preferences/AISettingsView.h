#pragma once

#include "ai/AIProvider.h"

#include <QWidget>

#include <array>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

// The AI preferences: provider, model per provider, the chat history limit,
// the system prompt, and the three API keys. A key is stored in the secret
// store only after its service accepted it.
class AISettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AISettingsView(QWidget* parent = nullptr);

    // One provider's key section.
    struct KeySection {
        AIProvider provider;
        QString account;
        QLineEdit* field = nullptr;
        QLabel* status = nullptr;
        QPushButton* verify = nullptr;
        QPushButton* clear = nullptr;
        QLabel* error = nullptr;
        bool stored = false;
        int verifying = 0; // checks of this section still running
    };

    QComboBox* providerPicker() const { return provider_; }
    QComboBox* modelPicker() const { return model_; }
    QSpinBox* historyLimit() const { return historyLimit_; }
    QPlainTextEdit* promptEditor() const { return prompt_; }
    QLabel* appliedMark() const { return applied_; }
    QPushButton* clearPromptButton() const { return clearPrompt_; }
    QPushButton* resetPromptButton() const { return resetPrompt_; }
    const KeySection& keySection(AIProvider provider) const { return keys_[static_cast<int>(provider)]; }
    // The key of the model picker: "ai.model", "ai.openai.model" or "ai.gemini.model".
    QString modelKey() const;

    void verifyKey(AIProvider provider);
    void clearKey(AIProvider provider);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildKeySection(AIProvider provider);
    void syncProvider();
    void rebuildModelPicker();
    void syncPromptButtons();
    void showApplied();
    void syncKeySection(AIProvider provider);
    void storeVerifiedKey(AIProvider provider, const QString& key);

    QComboBox* provider_;
    QComboBox* model_;
    QSpinBox* historyLimit_;
    QPlainTextEdit* prompt_;
    QLabel* applied_;
    QTimer* appliedHide_;
    QPushButton* clearPrompt_;
    QPushButton* resetPrompt_;
    std::array<KeySection, 3> keys_;
};
