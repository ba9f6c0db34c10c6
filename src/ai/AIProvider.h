#pragma once

#include "settings/SettingsKeys.h"


#include <QString>

#include <optional>

// The three AI services, by the raw value that "ai.provider" stores.
enum class AIProvider { anthropic, openai, gemini };

inline QString rawValue(AIProvider p)
{
    switch (p) {
    case AIProvider::openai: return QStringLiteral("openai");
    case AIProvider::gemini: return QStringLiteral("gemini");
    case AIProvider::anthropic: break;
    }
    return QStringLiteral("anthropic");
}

// Only the three raw values exactly.
inline std::optional<AIProvider> aiProviderFromRaw(const QString& raw)
{
    for (AIProvider p : {AIProvider::anthropic, AIProvider::openai, AIProvider::gemini}) {
        if (rawValue(p) == raw)
            return p;
    }
    return std::nullopt;
}

// Where stored text becomes a provider, any other text selects Anthropic.
inline AIProvider aiProviderOrDefault(const QString& raw)
{
    return aiProviderFromRaw(raw).value_or(AIProvider::anthropic);
}

inline QString aiProviderLabel(AIProvider p)
{
    switch (p) {
    case AIProvider::openai: return QStringLiteral("ChatGPT (OpenAI)");
    case AIProvider::gemini: return QStringLiteral("Gemini (Google)");
    case AIProvider::anthropic: break;
    }
    return QStringLiteral("Claude (Anthropic)");
}

// The setting that holds the chosen model of a service.
inline const settingskeys::TextKey& modelSetting(AIProvider p)
{
    switch (p) {
    case AIProvider::openai: return settingskeys::openAIModel;
    case AIProvider::gemini: return settingskeys::geminiModel;
    case AIProvider::anthropic: break;
    }
    return settingskeys::anthropicModel;
}
