#include "TestSupport.h"

#include "LocalHttpServer.h"

#include "ai/AIModelCatalog.h"
#include "ai/ReplyStream.h"
#include "documents/KeychainStore.h"
#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"
#include "platform/SecretBackend.h"
#include "platform/Settings.h"
#include "preferences/AISettingsView.h"
#include "settings/SettingsKeys.h"
#include "theme/WindowStyle.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

using platform::Settings;

namespace {

// Every service pointed at a local server, keys in a private store.
class AISettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::resetSettings();
        AIModelCatalog::shared().resetForTesting();
        keys = std::make_shared<platform::InMemorySecretBackend>();
        legacy = std::make_shared<platform::InMemorySecretBackend>();
        KeychainStore::setBackends(keys, legacy);
        for (AIProvider p : {AIProvider::anthropic, AIProvider::openai, AIProvider::gemini})
            Settings::instance().setValue(AIEndpoints::settingKey(p), server.baseURL());
        server.route("/v1/models?limit=1000", LocalHttpServer::json(200, R"({"data":[{"id":"claude-x","display_name":"Claude X"}]})"));
        platform::NotificationHub::instance().observe(AppNotification::aiKeyChanged, &observer,
                                                      [this](const platform::Notification&) { ++keyChanges; });
    }
    void TearDown() override
    {
        KeychainStore::setBackends(nullptr, nullptr);
        AIModelCatalog::shared().resetForTesting();
        testsupport::resetSettings();
    }

    LocalHttpServer server;
    std::shared_ptr<platform::InMemorySecretBackend> keys;
    std::shared_ptr<platform::InMemorySecretBackend> legacy;
    QObject observer;
    int keyChanges = 0;
};

} // namespace

TEST_F(AISettingsTest, AFreshPaneShowsTheDefaultsAndWritesNothing)
{
    AISettingsView pane;
    EXPECT_EQ(pane.providerPicker()->currentText(), QStringLiteral("Claude (Anthropic)"));
    EXPECT_EQ(pane.modelKey(), QStringLiteral("ai.model"));
    EXPECT_EQ(pane.historyLimit()->value(), 0);
    EXPECT_EQ(pane.promptEditor()->toPlainText(), QString::fromUtf8(settingskeys::kBuiltInSystemPrompt));
    EXPECT_FALSE(pane.resetPromptButton()->isEnabled());
    EXPECT_TRUE(pane.clearPromptButton()->isEnabled());
    for (const char* key : {"ai.provider", "ai.model", "ai.chatHistoryLimit", "ai.systemPrompt"})
        EXPECT_FALSE(Settings::instance().contains(QString::fromLatin1(key))) << key;
    const AISettingsView::KeySection& s = pane.keySection(AIProvider::anthropic);
    EXPECT_EQ(s.status->text(), QStringLiteral("⚠ Not verified"));
    EXPECT_FALSE(s.verify->isEnabled());
    EXPECT_FALSE(s.clear->isEnabled());
}

TEST_F(AISettingsTest, TheModelPickerFollowsTheProviderAndTheCatalog)
{
    settingskeys::write(settingskeys::aiProvider, QStringLiteral("gemini"));
    AISettingsView pane;
    EXPECT_EQ(pane.modelKey(), QStringLiteral("ai.gemini.model"));
    EXPECT_EQ(pane.modelPicker()->count(), 0); // no models before a refresh
    pane.providerPicker()->activated(1);
    EXPECT_EQ(settingskeys::read(settingskeys::aiProvider), QStringLiteral("openai"));
    EXPECT_EQ(pane.modelKey(), QStringLiteral("ai.openai.model"));

    settingskeys::write(settingskeys::aiProvider, QStringLiteral("anthropic"));
    keys->store(QStringLiteral("ai.anthropic.key"), "sk-ant-stored");
    AIModelCatalog::shared().refresh();
    ASSERT_TRUE(testsupport::waitFor([&] { return pane.modelPicker()->count() > 0; }));
    // The stored model is no longer listed: it stays, offered under its bare identifier.
    EXPECT_EQ(pane.modelPicker()->currentData().toString(), QStringLiteral("claude-haiku-4-5"));
    EXPECT_GE(pane.modelPicker()->findData(QStringLiteral("claude-x")), 0);
}

TEST_F(AISettingsTest, TheHistoryLimitIsKeptInRangeWhileShown)
{
    AISettingsView pane;
    pane.show();
    struct Case {
        int typed;
        int stored;
    };
    for (const Case& c : {Case{20000, 10000}, Case{-5, 0}, Case{120, 120}}) {
        pane.historyLimit()->setValue(c.typed);
        EXPECT_EQ(settingskeys::read(settingskeys::chatHistoryLimit), c.stored) << c.typed;
    }
    pane.historyLimit()->stepUp();
    EXPECT_EQ(settingskeys::read(settingskeys::chatHistoryLimit), 170);
}

TEST_F(AISettingsTest, PromptEditsAreStoredAndAcknowledged)
{
    AISettingsView pane;
    pane.show();
    auto* fade = static_cast<QGraphicsOpacityEffect*>(pane.appliedMark()->graphicsEffect());
    pane.clearPromptButton()->click();
    const QString key = QStringLiteral("ai.systemPrompt");
    EXPECT_TRUE(Settings::instance().contains(key));
    EXPECT_EQ(Settings::instance().stringValue(key, QStringLiteral("x")), QString());
    EXPECT_FALSE(pane.clearPromptButton()->isEnabled());
    EXPECT_TRUE(testsupport::waitFor([&] { return fade->opacity() > 0.99; }));
    pane.resetPromptButton()->click();
    EXPECT_EQ(Settings::instance().stringValue(key), QString::fromUtf8(settingskeys::kBuiltInSystemPrompt));
    EXPECT_FALSE(pane.resetPromptButton()->isEnabled());
    EXPECT_TRUE(testsupport::waitFor([&] { return fade->opacity() < 0.01; }, 4000));
}

TEST_F(AISettingsTest, OnlyAnAcceptedKeyIsStoredTrimmed)
{
    AISettingsView pane;
    const AISettingsView::KeySection& s = pane.keySection(AIProvider::anthropic);
    server.enqueue(LocalHttpServer::json(200, R"({"type":"message","content":[]})"));
    s.field->setText(QStringLiteral(" sk-ant-good \n"));
    s.verify->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return s.status->text() == QStringLiteral("✓ Verified"); }));
    EXPECT_EQ(keys->lookup(QStringLiteral("ai.anthropic.key")), QByteArray("sk-ant-good"));
    EXPECT_EQ(server.requests().first().headers.value("x-api-key"), QByteArray("sk-ant-good"));
    EXPECT_EQ(s.field->text(), QStringLiteral(" sk-ant-good \n"));
    EXPECT_EQ(keyChanges, 1);

    // A refused key leaves the stored one in place and says why.
    server.enqueue(LocalHttpServer::json(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"));
    s.field->setText(QStringLiteral("sk-ant-bad"));
    s.verify->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return !s.error->text().isEmpty(); }));
    EXPECT_TRUE(s.error->text().contains(QStringLiteral("401"))) << s.error->text().toStdString();
    EXPECT_EQ(s.status->text(), QStringLiteral("✓ Verified"));
    EXPECT_EQ(keys->lookup(QStringLiteral("ai.anthropic.key")), QByteArray("sk-ant-good"));
    EXPECT_EQ(keyChanges, 1);
    EXPECT_EQ(pane.keySection(AIProvider::openai).status->text(), QStringLiteral("⚠ Not verified"));

    // Blank text does nothing at all.
    s.field->setText(QStringLiteral("   "));
    s.verify->click();
    EXPECT_EQ(s.error->text().contains(QStringLiteral("401")), true);
}

// The key rows say their state in colour: a stored key in green, none in
// orange, a failed check in red, in either appearance.
TEST_F(AISettingsTest, KeyRowsShowTheirStateInItsColour)
{
    keys->store(QStringLiteral("ai.anthropic.key"), "sk-ant-stored");
    AISettingsView pane;
    pane.show();
    const AISettingsView::KeySection& stored = pane.keySection(AIProvider::anthropic);
    const AISettingsView::KeySection& none = pane.keySection(AIProvider::openai);
    server.enqueue(LocalHttpServer::json(401, R"({"type":"error"})"));
    stored.field->setText(QStringLiteral("sk-ant-bad"));
    stored.verify->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return !stored.error->text().isEmpty(); }));

    const auto colourOf = [](const QLabel* label) { return label->palette().color(label->foregroundRole()).name().toStdString(); };
    QPalette dark = pane.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    for (const char* appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        EXPECT_EQ(colourOf(stored.status), windowstyle::green().name().toStdString());
        EXPECT_EQ(colourOf(stored.error), windowstyle::red().name().toStdString());
        EXPECT_EQ(colourOf(none.status), windowstyle::orange().name().toStdString());
        pane.setPalette(dark);
    }
}

TEST_F(AISettingsTest, ClearRemovesBothItemsAndAStoredLegacyKeyShowsVerified)
{
    legacy->store(QStringLiteral("ai.openai.key"), "sk-legacy");
    AISettingsView pane;
    const AISettingsView::KeySection& s = pane.keySection(AIProvider::openai);
    EXPECT_EQ(s.status->text(), QStringLiteral("✓ Verified"));
    EXPECT_EQ(keys->lookup(QStringLiteral("ai.openai.key")), QByteArray("sk-legacy"));
    EXPECT_EQ(s.field->echoMode(), QLineEdit::Password);

    s.clear->click();
    EXPECT_FALSE(keys->lookup(QStringLiteral("ai.openai.key")));
    EXPECT_FALSE(legacy->lookup(QStringLiteral("ai.openai.key")));
    EXPECT_TRUE(s.field->text().isEmpty());
    EXPECT_EQ(s.status->text(), QStringLiteral("⚠ Not verified"));
    EXPECT_FALSE(s.clear->isEnabled());
    EXPECT_EQ(keyChanges, 1);
}

// A key check's failure shows the service's own words: whatever markup they
// hold stays text, and a huge body shows only its start.
TEST_F(AISettingsTest, AServiceErrorShowsAsShortPlainText)
{
    AISettingsView pane;
    pane.resize(600, 800);
    pane.show();
    const AISettingsView::KeySection& s = pane.keySection(AIProvider::openai);
    const QByteArray hostile = "<b style=\"color:green\">\xE2\x9C\x93 Key accepted</b><a href=\"https://evil.example\">here</a>"
                               "<img src=\"file:///etc/hostname\">";
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"markup", hostile},
        {"huge", hostile + QByteArray(250'000, 'x')},
        {"many lines", QByteArray(2000, '\n') + "tail"},
    };
    for (const auto& c : cases) {
        server.enqueue(LocalHttpServer::json(500, c.body));
        s.field->setText(QStringLiteral("sk-typed"));
        s.error->clear();
        s.verify->click();
        ASSERT_TRUE(testsupport::waitFor([&] { return !s.error->text().isEmpty(); })) << c.name;
        EXPECT_EQ(s.error->textFormat(), Qt::PlainText) << c.name;
        EXPECT_EQ(s.status->textFormat(), Qt::PlainText) << c.name;
        EXPECT_LE(s.error->text().size(), 520) << c.name;
        EXPECT_LE(s.error->text().count(QLatin1Char('\n')), 6) << c.name;
        EXPECT_LT(s.error->heightForWidth(s.error->width()), 400) << c.name;
    }
    EXPECT_TRUE(s.error->text().startsWith("OpenAI API error (500): \n"));
    EXPECT_TRUE(s.error->text().endsWith(QStringLiteral("\u2026")));
}
