#pragma once

#include "TestSupport.h"

#include "window/DocumentSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Every test starts without a stored session, as without settings: the
// session lives in a file of its own. Sessions kept aside by an earlier
// test go too.
inline const bool kStoredSessionResetRegistered = [] {
    testsupport::addSettingsReset([] {
        DocumentSession::waitForSessionWrites();
        const QString path = DocumentSession::sessionFilePath();
        if (path.isEmpty())
            return;
        QFile::remove(path);
        QDir folder = QFileInfo(path).dir();
        for (const QString& kept : folder.entryList({QStringLiteral("session.unreadable-*")}, QDir::Files | QDir::Hidden))
            folder.remove(kept);
    });
    return true;
}();
