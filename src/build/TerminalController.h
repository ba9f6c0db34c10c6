#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The main window's terminal host. It holds one terminal view for the life of
// the window and starts the user's shell the first time that view is asked
// for. Until the terminal view exists, typing a command only records it.
class TerminalController : public QObject {
    Q_OBJECT
public:
    explicit TerminalController(QObject* parent = nullptr);

    bool hasTerminalView() const { return false; }
    // Types a command line followed by a return.
    void typeCommand(const QString& command);

    QStringList typedCommands() const { return typed_; }

private:
    QStringList typed_;
};
