#pragma once

#include "platform/Settings.h"

#include <QString>

// Every settings key of the program with its stored type and the one default
// that every reader and every bound control gives. Nothing is registered
// with a default: a fresh installation has no keys until something writes
// them, so each reader falls back to the default named here.
//
// Header-only on purpose: every layer reads settings, and this table must
// not pull the preference panes into the lower libraries.
namespace settingskeys {

struct BoolKey {
    const char* name;
    bool fallback;
};
struct IntKey {
    const char* name;
    int fallback;
};
struct DoubleKey {
    const char* name;
    double fallback;
};
struct TextKey {
    const char* name;
    const char* fallback;
};

// Build and terminal.
inline constexpr TextKey compileCommand{"compile.command", "xelatex -interaction=nonstopmode -synctex=1 {file}"};
inline constexpr TextKey perProjectCommands{"compile.perProjectCommands", "{}"};
inline constexpr TextKey customCommand{"terminal.customCommand", ""};
inline constexpr BoolKey jumpAfterBuild{"build.jumpAfterBuild", true};
inline constexpr BoolKey switchToPDFAfterBuild{"build.switchToPDFAfterBuild", true};

// Editor, session and outline.
inline constexpr BoolKey autoSave{"editor.autoSave", false};
inline constexpr IntKey autoSaveDelay{"editor.autoSaveDelay", 2};
inline constexpr BoolKey confirmOverwrite{"editor.confirmOverwrite", true};
inline constexpr BoolKey autoComplete{"editor.autoComplete", true};
inline constexpr BoolKey codeFolding{"editor.codeFolding", true};
inline constexpr BoolKey minimap{"editor.minimap", true};
inline constexpr TextKey fontName{"editor.font.name", ""};
inline constexpr DoubleKey fontSize{"editor.font.size", 13.0};
inline constexpr BoolKey restoreSession{"app.restoreSession", true};
inline constexpr IntKey appearance{"app.appearance", 0};
inline constexpr IntKey outlineInitialExpandLevel{"outline.initialExpandLevel", 2};

// Window layout.
inline constexpr BoolKey bottomPanelVisible{"layout.bottomPanelVisible", true};
inline constexpr BoolKey sidebarVisible{"layout.sidebarVisible", true};
inline constexpr BoolKey rightPanelVisible{"layout.rightPanelVisible", true};
inline constexpr BoolKey pdfOnLeft{"layout.pdfOnLeft", false};
inline constexpr BoolKey projectTreeVisible{"layout.projectTreeVisible", true};
inline constexpr DoubleKey projectTreeHeight{"layout.projectTreeHeight", 220.0};

// Theme: "theme.preset" has no default (no preset); the eleven slot
// overrides are "theme.color." followed by the slot's raw value.
inline constexpr const char* themePreset = "theme.preset";
inline constexpr const char* themeColorPrefix = "theme.color.";

// AI assistant.
inline constexpr TextKey aiProvider{"ai.provider", "anthropic"};
inline constexpr TextKey anthropicModel{"ai.model", "claude-haiku-4-5"};
inline constexpr TextKey openAIModel{"ai.openai.model", "gpt-4o-mini"};
inline constexpr TextKey geminiModel{"ai.gemini.model", "gemini-2.5-flash"};
inline constexpr IntKey chatHistoryLimit{"ai.chatHistoryLimit", 0};
inline constexpr BoolKey attachDocument{"ai.attachDocument", true};
inline constexpr const char* anthropicModelMaxOutput = "ai.anthropic.modelMaxOutput";
// "ai.systemPrompt" defaults to kBuiltInSystemPrompt; a stored empty text is used as it is.
inline constexpr const char* systemPrompt = "ai.systemPrompt";
inline constexpr const char* kBuiltInSystemPrompt =
    "You are an expert LaTeX writing assistant inside quirepad, a Linux LaTeX editor. When a user shows code, "
    "explain or fix it concisely. Default to xelatex semantics. Prefer minimal, idiomatic LaTeX \u2014 no "
    "unnecessary packages. When you reply with LaTeX, wrap snippets in ```latex code fences so they paste "
    "cleanly. Use math mode for equations even in short answers.";

// Persistence.
inline constexpr const char* sessionData = "session.data";
inline constexpr const char* recentDocuments = "recent.documents";

// Diagnostics, set by hand only.
inline constexpr BoolKey diagnosticCaretLog{"DiagnosticCaretLog", false};

// The three API keys are secret-store items, not settings.
inline constexpr const char* anthropicKeyAccount = "ai.anthropic.key";
inline constexpr const char* openAIKeyAccount = "ai.openai.key";
inline constexpr const char* geminiKeyAccount = "ai.gemini.key";

inline QString name(const BoolKey& k) { return QString::fromLatin1(k.name); }
inline QString name(const IntKey& k) { return QString::fromLatin1(k.name); }
inline QString name(const DoubleKey& k) { return QString::fromLatin1(k.name); }
inline QString name(const TextKey& k) { return QString::fromLatin1(k.name); }

// Reads with the table's default for an absent or unreadable value.
inline bool read(const BoolKey& k) { return platform::Settings::instance().boolValue(name(k), k.fallback); }
inline int read(const IntKey& k) { return platform::Settings::instance().intValue(name(k), k.fallback); }
inline double read(const DoubleKey& k) { return platform::Settings::instance().doubleValue(name(k), k.fallback); }
inline QString read(const TextKey& k)
{
    return platform::Settings::instance().stringValue(name(k), QString::fromUtf8(k.fallback));
}
inline QString fallback(const TextKey& k) { return QString::fromUtf8(k.fallback); }

inline void write(const BoolKey& k, bool v) { platform::Settings::instance().setValue(name(k), v); }
inline void write(const IntKey& k, int v) { platform::Settings::instance().setValue(name(k), v); }
inline void write(const DoubleKey& k, double v) { platform::Settings::instance().setValue(name(k), v); }
inline void write(const TextKey& k, const QString& v) { platform::Settings::instance().setValue(name(k), v); }

} // namespace settingskeys
