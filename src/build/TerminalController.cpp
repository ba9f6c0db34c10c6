#include "build/TerminalController.h"

#include "documents/AppLog.h"
#include "terminal/LoginShell.h"

#include <QFontDatabase>

TerminalController::TerminalController(QObject* parent)
    : QObject(parent)
{
}

TerminalController::~TerminalController()
{
    // A view that was never placed in a window has no other owner.
    if (view_ && !view_->parent())
        delete view_.data();
}

ThemedTerminalView* TerminalController::view()
{
    if (view_)
        return view_;
    if (started_)
        return nullptr; // the window took the view down with it
    auto* view = new ThemedTerminalView;
    applyTerminalTheme(*view);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(kFontSize);
    font.setWeight(QFont::Normal);
    view->setTerminalFont(font);
    view_ = view;
    started_ = true;
    const PtyProcess::Launch launch = LoginShell::launch();
    shellPath_ = launch.program;
    if (!view->startProcess(launch))
        appLog(QStringLiteral("[Build] could not start the shell ") + launch.program);
    return view;
}

QString TerminalController::shellPath() const
{
    return started_ ? shellPath_ : LoginShell::shellPath();
}

bool TerminalController::send(const QString& line)
{
    if (!view_)
        return false;
    view_->sendText(line + QLatin1Char('\n'));
    return true;
}

bool TerminalController::commandRunning() const
{
    return view_ && view_->runsAnotherProgram();
}
