#include "preferences/AISettingsView.h"

#include "ai/AIModelCatalog.h"
#include "ai/AnthropicClient.h"
#include "ai/ChatText.h"
#include "ai/OpenAIClients.h"
#include "documents/KeychainStore.h"
#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"
#include "platform/Settings.h"
#include "preferences/InfoButton.h"
#include "preferences/PaneColumn.h"
#include "settings/SettingsKeys.h"
#include "theme/TextStyle.h"
#include "theme/WindowStyle.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kHistoryLimitMax = 10000;
constexpr int kHistoryLimitStep = 50;
constexpr int kHistoryFieldWidth = 90;
constexpr int kPromptMinHeight = 140;
constexpr int kAppliedShowMs = 100;
constexpr int kAppliedHideMs = 400;
constexpr int kAppliedHoldMs = 1500;
constexpr int kStatusSpacing = 10;
// A service's error body can be any length; the label shows its start.
constexpr qsizetype kErrorMaxGraphemes = 500;
constexpr int kErrorMaxLines = 6;

struct ProviderFacts {
    const char* keysPage; // shown as text, without a scheme
    const char* placeholder;
};

ProviderFacts facts(AIProvider p)
{
    switch (p) {
    case AIProvider::openai: return {"platform.openai.com/api-keys", "sk-…"};
    case AIProvider::gemini: return {"aistudio.google.com/app/apikey", "AIza…"};
    case AIProvider::anthropic: break;
    }
    return {"console.anthropic.com/settings/keys", "sk-ant-…"};
}

void validate(AIProvider p, const QString& key, QObject* context, std::function<void(std::optional<APIError>)> done)
{
    switch (p) {
    case AIProvider::openai: OpenAIClient::validateKey(key, context, std::move(done)); return;
    case AIProvider::gemini: GeminiClient::validateKey(key, context, std::move(done)); return;
    case AIProvider::anthropic: AnthropicClient::validateKey(key, context, std::move(done)); return;
    }
}

QLabel* caption(const QString& text, TextTone tone = TextTone::secondary)
{
    auto* label = new QLabel;
    // Some of these texts come from a service: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    applyTextStyle(label, TextRole::caption, tone);
    return label;
}

// A caption whose colour says something (an error, a verified key). It
// must not take a faded tone: the tone is set again at every change of the
// label's palette, and would paint over the colour at once.
QLabel* signalCaption()
{
    return caption(QString(), TextTone::primary);
}

void setLabelColor(QLabel* label, const QColor& color)
{
    windowstyle::setTextColor(label, color);
}

} // namespace

AISettingsView::AISettingsView(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* stack = paneColumn(this);

    // Active configuration.
    provider_ = new QComboBox;
    provider_->setAccessibleName(tr("Provider"));
    for (AIProvider p : {AIProvider::anthropic, AIProvider::openai, AIProvider::gemini})
        provider_->addItem(aiProviderLabel(p), rawValue(p));
    connect(provider_, &QComboBox::activated, this,
            [this](int index) { settingskeys::write(settingskeys::aiProvider, provider_->itemData(index).toString()); });
    auto* providerRow = new QHBoxLayout;
    providerRow->addWidget(new QLabel(tr("Provider")));
    providerRow->addWidget(provider_, 1);
    providerRow->addWidget(new InfoButton(tr("The AI Assistant panel uses these defaults. You can still switch "
                                             "provider and model from inside the panel header.")));
    model_ = new QComboBox;
    model_->setAccessibleName(tr("Model"));
    connect(model_, &QComboBox::activated, this, [this](int index) {
        platform::Settings::instance().setValue(modelKey(), model_->itemData(index).toString());
    });
    historyLimit_ = new QSpinBox;
    // Any whole number may be typed; the setting is then brought into range.
    historyLimit_->setRange(-1000000000, 1000000000);
    historyLimit_->setSingleStep(kHistoryLimitStep);
    historyLimit_->setGroupSeparatorShown(false);
    historyLimit_->setAlignment(Qt::AlignRight);
    historyLimit_->setMinimumWidth(kHistoryFieldWidth);
    historyLimit_->setKeyboardTracking(false);
    historyLimit_->setValue(settingskeys::read(settingskeys::chatHistoryLimit));
    connect(historyLimit_, &QSpinBox::valueChanged, this, [](int value) {
        if (settingskeys::read(settingskeys::chatHistoryLimit) != value
            || !platform::Settings::instance().contains(settingskeys::name(settingskeys::chatHistoryLimit)))
            settingskeys::write(settingskeys::chatHistoryLimit, value);
    });
    QFormLayout* config = nullptr;
    auto* configBox = new QGroupBox(tr("Active Configuration"));
    config = new QFormLayout(configBox);
    config->addRow(providerRow);
    config->addRow(tr("Model"), model_);
    config->addRow(titleWithExplanation(tr("Chat history limit"),
                                        tr("Maximum number of messages kept across launches. 0 = unlimited.")),
                   historyLimit_);
    stack->addWidget(configBox);

    // System prompt.
    prompt_ = new QPlainTextEdit;
    prompt_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    prompt_->setMinimumHeight(kPromptMinHeight);
    prompt_->setTabChangesFocus(true);
    prompt_->setPlainText(platform::Settings::instance()
                              .optionalString(QString::fromLatin1(settingskeys::systemPrompt))
                              .value_or(QString::fromUtf8(settingskeys::kBuiltInSystemPrompt)));
    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
        platform::Settings::instance().setValue(QString::fromLatin1(settingskeys::systemPrompt), prompt_->toPlainText());
    });
    applied_ = new QLabel(tr("✓ Applied"));
    applyTextStyle(applied_, TextRole::caption);
    setLabelColor(applied_, windowstyle::green());
    auto* fade = new QGraphicsOpacityEffect(applied_);
    fade->setOpacity(0.0);
    applied_->setGraphicsEffect(fade);
    appliedHide_ = new QTimer(this);
    appliedHide_->setSingleShot(true);
    appliedHide_->setInterval(kAppliedHoldMs);
    connect(appliedHide_, &QTimer::timeout, this, [fade] {
        auto* out = new QPropertyAnimation(fade, "opacity", fade);
        out->setDuration(kAppliedHideMs);
        out->setEasingCurve(QEasingCurve::OutQuad);
        out->setEndValue(0.0);
        out->start(QAbstractAnimation::DeleteWhenStopped);
    });
    clearPrompt_ = new QPushButton(tr("Clear"));
    resetPrompt_ = new QPushButton(tr("Reset to Default"));
    connect(clearPrompt_, &QPushButton::clicked, this, [this] { prompt_->setPlainText(QString()); });
    connect(resetPrompt_, &QPushButton::clicked, this,
            [this] { prompt_->setPlainText(QString::fromUtf8(settingskeys::kBuiltInSystemPrompt)); });
    auto* promptButtons = new QHBoxLayout;
    promptButtons->addWidget(applied_);
    promptButtons->addStretch(1);
    promptButtons->addWidget(clearPrompt_);
    promptButtons->addWidget(resetPrompt_);
    auto* promptBox = new QGroupBox(tr("System Prompt"));
    auto* promptLayout = new QVBoxLayout(promptBox);
    promptLayout->addWidget(prompt_);
    promptLayout->addLayout(promptButtons);
    stack->addWidget(promptBox);

    for (AIProvider p : {AIProvider::anthropic, AIProvider::openai, AIProvider::gemini})
        stack->addWidget(buildKeySection(p));
    stack->addStretch(1);
    // "Verifying…" is faded from the window's text: it follows the appearance.
    windowstyle::followPalette(this, [this] {
        for (AIProvider p : {AIProvider::anthropic, AIProvider::openai, AIProvider::gemini})
            syncKeySection(p);
    });


    platform::Settings& settings = platform::Settings::instance();
    connect(&settings, &platform::Settings::changed, this, [this](const QString& key) {
        if (key == settingskeys::name(settingskeys::aiProvider)) {
            syncProvider();
        } else if (key == modelKey()) {
            rebuildModelPicker();
        } else if (key == settingskeys::name(settingskeys::chatHistoryLimit)) {
            const int v = settingskeys::read(settingskeys::chatHistoryLimit);
            const int clamped = std::clamp(v, 0, kHistoryLimitMax);
            if (clamped != v && isVisible())
                settingskeys::write(settingskeys::chatHistoryLimit, clamped);
            else if (historyLimit_->value() != v)
                historyLimit_->setValue(v);
        } else if (key == QLatin1String(settingskeys::systemPrompt)) {
            const QString stored = platform::Settings::instance().stringValue(key);
            if (prompt_->toPlainText() != stored)
                prompt_->setPlainText(stored);
            syncPromptButtons();
            if (isVisible())
                showApplied();
        }
    });
    connect(&AIModelCatalog::shared(), &AIModelCatalog::listChanged, this, [this](AIProvider p) {
        if (p == aiProviderOrDefault(settingskeys::read(settingskeys::aiProvider)))
            rebuildModelPicker();
    });
    platform::NotificationHub::instance().observe(AppNotification::aiKeyChanged, this,
                                                  [](const platform::Notification&) {
                                                      AIModelCatalog::shared().refresh();
                                                  });
    syncProvider();
    syncPromptButtons();
}

QString AISettingsView::modelKey() const
{
    switch (aiProviderOrDefault(settingskeys::read(settingskeys::aiProvider))) {
    case AIProvider::openai: return settingskeys::name(settingskeys::openAIModel);
    case AIProvider::gemini: return settingskeys::name(settingskeys::geminiModel);
    case AIProvider::anthropic: break;
    }
    return settingskeys::name(settingskeys::anthropicModel);
}

void AISettingsView::syncProvider()
{
    // A stored value that names no provider matches no entry.
    provider_->setCurrentIndex(provider_->findData(settingskeys::read(settingskeys::aiProvider)));
    rebuildModelPicker();
}

void AISettingsView::rebuildModelPicker()
{
    const AIProvider provider = aiProviderOrDefault(settingskeys::read(settingskeys::aiProvider));
    const settingskeys::TextKey key = provider == AIProvider::openai   ? settingskeys::openAIModel
                                      : provider == AIProvider::gemini ? settingskeys::geminiModel
                                                                       : settingskeys::anthropicModel;
    QString selected = settingskeys::read(key);
    if (selected.isEmpty())
        selected = settingskeys::fallback(key);
    const QSignalBlocker block(model_);
    model_->clear();
    for (const AIModelOption& option : AIModelCatalog::shared().options(provider, selected))
        model_->addItem(option.label, option.id);
    model_->setCurrentIndex(model_->findData(selected));
}

void AISettingsView::syncPromptButtons()
{
    const QString prompt = prompt_->toPlainText();
    clearPrompt_->setEnabled(!prompt.isEmpty());
    resetPrompt_->setEnabled(prompt != QString::fromUtf8(settingskeys::kBuiltInSystemPrompt));
}

void AISettingsView::showApplied()
{
    auto* fade = static_cast<QGraphicsOpacityEffect*>(applied_->graphicsEffect());
    appliedHide_->stop();
    auto* in = new QPropertyAnimation(fade, "opacity", fade);
    in->setDuration(kAppliedShowMs);
    in->setEasingCurve(QEasingCurve::InQuad);
    in->setEndValue(1.0);
    in->start(QAbstractAnimation::DeleteWhenStopped);
    appliedHide_->start();
}

void AISettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    AIModelCatalog::shared().refresh();
}

QWidget* AISettingsView::buildKeySection(AIProvider provider)
{
    KeySection& s = keys_[static_cast<int>(provider)];
    s.provider = provider;
    s.account = AIHttp::account(provider);
    const ProviderFacts f = facts(provider);

    s.field = new QLineEdit;
    s.field->setEchoMode(QLineEdit::Password); // a stored key is never shown in the clear
    s.field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    s.field->setPlaceholderText(QString::fromUtf8(f.placeholder));
    s.field->setAccessibleName(tr("API Key"));
    s.field->setContextMenuPolicy(Qt::NoContextMenu);
    const QString key = KeychainStore::readString(s.account).value_or(QString());
    s.field->setText(key);
    s.stored = !KeychainStore::readString(s.account).value_or(QString()).isEmpty();
    connect(s.field, &QLineEdit::returnPressed, this, [this, provider] { verifyKey(provider); });
    connect(s.field, &QLineEdit::textChanged, this, [this, provider] { syncKeySection(provider); });

    s.status = signalCaption();
    s.verify = new QPushButton(tr("Verify"));
    s.clear = new QPushButton(tr("Clear"));
    connect(s.verify, &QPushButton::clicked, this, [this, provider] { verifyKey(provider); });
    connect(s.clear, &QPushButton::clicked, this, [this, provider] { clearKey(provider); });
    s.error = signalCaption();
    setLabelColor(s.error, windowstyle::red());
    s.error->setWordWrap(true);

    auto* row = new QHBoxLayout;
    row->setSpacing(kStatusSpacing);
    row->addWidget(caption(QString::fromLatin1(f.keysPage)));
    row->addWidget(s.status);
    row->addStretch(1);
    row->addWidget(s.verify);
    row->addWidget(s.clear);

    auto* box = new QGroupBox(aiProviderLabel(provider));
    auto* form = new QFormLayout(box);
    form->addRow(tr("API Key"), s.field);
    form->addRow(row);
    form->addRow(s.error);
    syncKeySection(provider);
    return box;
}

void AISettingsView::syncKeySection(AIProvider provider)
{
    KeySection& s = keys_[static_cast<int>(provider)];
    if (s.verifying > 0) {
        s.status->setText(tr("Verifying…"));
        setLabelColor(s.status, windowstyle::secondary(palette()));
    } else if (s.stored) {
        s.status->setText(tr("✓ Verified"));
        setLabelColor(s.status, windowstyle::green());
    } else {
        s.status->setText(tr("⚠ Not verified"));
        setLabelColor(s.status, windowstyle::orange());
    }
    s.verify->setEnabled(!s.field->text().isEmpty() && s.verifying == 0);
    s.clear->setEnabled(!s.field->text().isEmpty() || s.stored);
    s.error->setVisible(!s.error->text().isEmpty());
}

void AISettingsView::verifyKey(AIProvider provider)
{
    KeySection& s = keys_[static_cast<int>(provider)];
    const QString key = s.field->text().trimmed();
    if (key.isEmpty())
        return;
    s.error->clear();
    ++s.verifying;
    syncKeySection(provider);
    QPointer<AISettingsView> self(this);
    // The check belongs to the application: it runs on, and stores an
    // accepted key, even when the preferences window closes meanwhile.
    validate(provider, key, QCoreApplication::instance(), [self, provider, key](std::optional<APIError> error) {
        if (!error) {
            if (self) {
                self->storeVerifiedKey(provider, key);
            } else {
                KeychainStore::save(key.toUtf8(), AIHttp::account(provider));
                platform::postNotification(AppNotification::aiKeyChanged);
            }
            return;
        }
        if (!self)
            return;
        KeySection& section = self->keys_[static_cast<int>(provider)];
        --section.verifying;
        section.error->setText(ChatText::shortened(error->localizedDescription(), kErrorMaxGraphemes, kErrorMaxLines));
        self->syncKeySection(provider);
    });
}

void AISettingsView::storeVerifiedKey(AIProvider provider, const QString& key)
{
    KeySection& s = keys_[static_cast<int>(provider)];
    const bool saved = KeychainStore::save(key.toUtf8(), s.account);
    s.stored = !KeychainStore::readString(s.account).value_or(QString()).isEmpty();
    --s.verifying;
    if (!s.stored) {
        QString message = tr("Verified, but failed to write to Keychain.");
        if (!saved)
            message += QLatin1Char(' ') + tr("No Secret Service (a desktop keyring) answered, so the key was not stored.");
        s.error->setText(message);
    }
    syncKeySection(provider);
    platform::postNotification(AppNotification::aiKeyChanged);
}

void AISettingsView::clearKey(AIProvider provider)
{
    KeySection& s = keys_[static_cast<int>(provider)];
    KeychainStore::remove(s.account);
    s.field->clear();
    s.stored = false;
    s.error->clear();
    syncKeySection(provider);
    platform::postNotification(AppNotification::aiKeyChanged);
}
