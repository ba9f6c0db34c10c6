#include "build/TerminalController.h"

TerminalController::TerminalController(QObject* parent)
    : QObject(parent)
{
}

void TerminalController::typeCommand(const QString& command)
{
    typed_.append(command);
}
