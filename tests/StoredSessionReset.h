#pragma once

#include "TestSupport.h"

#include "window/DocumentSession.h"

#include <QFile>

// Every test starts without a stored session, as without settings: the
// session lives in a file of its own.
inline const bool kStoredSessionResetRegistered = [] {
    testsupport::addSettingsReset([] {
        DocumentSession::waitForSessionWrites();
        QFile::remove(DocumentSession::sessionFilePath());
    });
    return true;
}();
