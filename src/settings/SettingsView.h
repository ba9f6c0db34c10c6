#pragma once

#include <QWidget>

class CompilePane;
class QTabWidget;

// The preferences: Compile, Editor, Appearance and AI tabs.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    CompilePane* compilePane() const { return compile_; }

private:
    QTabWidget* tabs_;
    CompilePane* compile_;
};
