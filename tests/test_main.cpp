#include "platform/FileWorker.h"
#include "platform/Scheduling.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

// Every test binary runs headless and away from the user's files, also when
// CTest runs it at build time to list its tests.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/quirepad-gtest-XXXXXX"));
    if (qEnvironmentVariableIsEmpty("QUIREPAD_TEST_KEEP_ENV")) {
        const QString root = sandbox.path();
        for (const char* sub : {"home", "config", "state", "data", "cache", "runtime"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Keep a real HOME when the suite runs inside the prepared session
        // (scripts/run-tests), since the keyring lives there.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            qputenv("HOME", (root + QStringLiteral("/home")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A save's file work runs at once in the caller, so that a test sees its
    // result right after asking; the tests of saves under way turn this off.
    FileWorker::InlineScope inlineSaves;
    const int status = RUN_ALL_TESTS();
    platform::finishComputationBeforeExit();
    return status;
}
