#pragma once

#include "window/MainWindowModel.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;
class TabbedPanes;

// The panel under the editor: Terminal, Issues and Log over a stack in
// which every pane stays alive. The terminal pane carries the build and the
// custom command bars, whose fields edit "compile.command" and
// "terminal.customCommand" as the user types.
class BottomPanel : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> runBuild;
        std::function<void()> runCustomCommand;
        std::function<void()> editBuildCommand;  // opens the preferences at the build field
        std::function<void()> editCustomCommand; // opens the preferences at the custom field
    };

    // The three views are the terminal, the issues list and the raw log;
    // the panel takes them over and keeps them for its whole life.
    BottomPanel(QWidget* terminalView, QWidget* issuesView, QWidget* logView, Actions actions,
                QWidget* parent = nullptr);

    // The Issues tab carries the count when there is at least one error.
    void setErrorCount(int errorCount);
    // The build runs when a tab is pinned or active.
    void setCanRun(bool canRun);
    // The file the build bar's run button builds, named in its help.
    void setBuildTargetName(const QString& name);
    void setCurrentTab(BottomTab tab);
    BottomTab currentTab() const;

    TabbedPanes* tabs() const { return tabs_; }
    QLineEdit* buildCommandField() const { return buildField_; }
    QLineEdit* customCommandField() const { return customField_; }
    QToolButton* buildRunButton() const { return buildRun_; }
    QToolButton* customRunButton() const { return customRun_; }

signals:
    void tabChosen(BottomTab tab);

private:
    QWidget* makeTerminalPane(QWidget* terminalView);
    QWidget* makeCommandBar(const QString& settingsKey, const QString& defaultText, QLineEdit*& field,
                            QToolButton*& runButton);
    void refreshCustomRun();
    void syncField(QLineEdit* field, const QString& text);

    Actions actions_;
    TabbedPanes* tabs_ = nullptr;
    QLineEdit* buildField_ = nullptr;
    QLineEdit* customField_ = nullptr;
    QToolButton* buildRun_ = nullptr;
    QToolButton* customRun_ = nullptr;
};
