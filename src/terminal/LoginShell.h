#pragma once

#include "terminal/PtyProcess.h"

#include <QProcessEnvironment>

// How the user's own shell is started in a terminal: the login shell of the
// password database (else $SHELL, else /bin/sh) under the name "-" + its
// file name, so that it runs as a login shell, with the application's
// environment plus the terminal's own variables.
namespace LoginShell {

QString shellPath();
// environment: the variables to start from (the application's by default).
PtyProcess::Launch launch(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

} // namespace LoginShell
