#pragma once

#include <QWidget>

class AISettingsView;
class AppearanceSettingsView;
class CompileSettingsView;
class EditorSettingsView;
class QTabWidget;

// The preferences: Compile, Editor, Appearance and AI tabs in a fixed
// 600 × 680 frame. A new window opens on the Compile tab.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    CompileSettingsView* compilePane() const { return compile_; }

private:
    QTabWidget* tabs_;
    CompileSettingsView* compile_;
    EditorSettingsView* editor_;
    AppearanceSettingsView* appearance_;
    AISettingsView* ai_;
};

// The four tabs' symbol names, in tab order.
inline constexpr const char* kSettingsTabSymbols[] = {"hammer", "textformat", "paintpalette", "sparkles"};
