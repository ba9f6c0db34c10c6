#pragma once

#include "build/ThemedTerminalView.h"

#include <QObject>
#include <QPointer>
#include <QString>

// The main window's terminal host. It holds one terminal view for the life of
// the window and starts the user's login shell in it the first time the view
// is asked for; the shell then runs until the window goes, whether the view
// is shown or not, and is never started a second time.
class TerminalController : public QObject {
    Q_OBJECT
public:
    static constexpr int kFontSize = 11;

    explicit TerminalController(QObject* parent = nullptr);
    ~TerminalController() override;

    // The view, or null while it has never been asked for.
    ThemedTerminalView* ownedView() const { return view_.data(); }
    bool started() const { return started_; }
    // The view, created and its shell started on the first call.
    ThemedTerminalView* view();

    // The shell that runs in the view: the one started, else the one that
    // will start (the user's login shell).
    QString shellPath() const;

    // Types the line and a line feed into the shell. Without a view (the
    // terminal has not been shown yet) nothing is sent or kept: false.
    bool send(const QString& line);

    // Whether a command typed into the shell still runs: the shell has handed
    // the terminal to it. False without a shell.
    bool commandRunning() const;

private:
    QPointer<ThemedTerminalView> view_;
    bool started_ = false;
    QString shellPath_;
};
