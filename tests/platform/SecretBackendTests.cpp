#include "platform/SecretBackend.h"

#include <QUuid>

#include <gtest/gtest.h>

// Talks to the Secret Service of the session that scripts/run-tests prepares
// (a private D-Bus session with an unlocked keyring). Inside that session an
// unreachable service is a failure, not a reason to skip.
TEST(LibsecretBackend, StoreReadReplaceDeleteRoundTrip)
{
    if (!qEnvironmentVariableIsEmpty("QUIREPAD_NO_KEYRING"))
        GTEST_SKIP() << "QUIREPAD_NO_KEYRING is set";
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no D-Bus session: run the suite through scripts/run-tests";

    platform::LibsecretBackend backend;
    const QString account = QStringLiteral("quirepad.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Bytes that text-only storage would mangle.
    const QByteArray first("sk-\x00\xff\x01-first", 13);
    const QByteArray second("sk-second");

    ASSERT_TRUE(backend.store(account, first))
        << "the Secret Service is unreachable or locked in this session; set QUIREPAD_NO_KEYRING=1 to skip this test";
    EXPECT_EQ(backend.lookup(account), first);

    EXPECT_TRUE(backend.store(account, second));
    EXPECT_EQ(backend.lookup(account), second);

    EXPECT_TRUE(backend.clear(account));
    EXPECT_FALSE(backend.lookup(account).has_value());
    EXPECT_TRUE(backend.clear(account)); // nothing left to delete is not an error
}
