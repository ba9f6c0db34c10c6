#include "TestSupport.h"

#include "ai/ChatHistoryStore.h"
#include "ai/ChatSession.h"
#include "editor/EditorFont.h"
#include "platform/Settings.h"
#include "settings/SettingsKeys.h"

#include <QPalette>

#include <gtest/gtest.h>

// The program's own readers, not the table: each must give the table's
// default for a fresh settings file and for a value it cannot use.
TEST(SettingsReaders, FreshAndMalformedValuesGiveTheTableDefaults)
{
    struct Case {
        const char* name;
        QVariantMap stored;
    } cases[] = {
        {"fresh", {}},
        {"strings where numbers belong",
         {{"editor.font.size", "big"}, {"app.appearance", "dark"}, {"ai.chatHistoryLimit", "lots"},
          {"ai.attachDocument", "perhaps"}}},
        {"out of range",
         {{"editor.font.size", -4.0}, {"app.appearance", 9}, {"ai.provider", "mistral"}, {"ai.model", ""}}},
    };
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    for (const Case& c : cases) {
        testsupport::resetSettings();
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            platform::Settings::instance().setValue(it.key(), it.value());

        EXPECT_EQ(editorFont().pointSizeF(), settingskeys::fontSize.fallback) << c.name;
        EXPECT_FALSE(isDarkAppearance(light)) << c.name;
        EXPECT_EQ(ChatHistoryStore::chatHistoryLimit(), settingskeys::chatHistoryLimit.fallback) << c.name;

        ChatSession session([] { return std::optional<AIDocumentContext>(); });
        EXPECT_EQ(session.provider(), AIProvider::anthropic) << c.name;
        EXPECT_EQ(session.model(AIProvider::anthropic), settingskeys::fallback(settingskeys::anthropicModel)) << c.name;
        EXPECT_EQ(session.model(AIProvider::gemini), settingskeys::fallback(settingskeys::geminiModel)) << c.name;
        EXPECT_EQ(session.systemPrompt(), QString::fromUtf8(settingskeys::kBuiltInSystemPrompt)) << c.name;
    }
}
