#include "TestSupport.h"

#include "platform/StartupProfile.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace platform::startup;

TEST(StartupProfile, WorkAfterTheFirstFrameWaitsForTheWatchedWindowThenRunsOnePiecePerTurn)
{
    resetForTesting();
    QStringList ran;
    afterFirstFrame(nullptr, [&] { ran << QStringLiteral("unwatched"); });
    EXPECT_EQ(ran, QStringList{QStringLiteral("unwatched")}) << "without a watched window the work runs at once";

    deferUntilFirstFrame();
    auto gone = std::make_unique<QObject>();
    QObject context;
    afterFirstFrame(&context, [&] { ran << QStringLiteral("shell"); });
    afterFirstFrame(gone.get(), [&] { ran << QStringLiteral("gone"); });
    afterFirstFrame(&context, [&] { ran << QStringLiteral("other tabs"); });
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.size(), 1) << "nothing runs before the window is shown";

    QWidget window;
    window.resize(200, 100);
    window.show();
    watchFirstFrame(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(testsupport::waitFor([] { return firstFrameShown(); }));
    ASSERT_TRUE(testsupport::waitFor([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("unwatched"), QStringLiteral("shell"), QStringLiteral("other tabs")}));

    afterFirstFrame(nullptr, [&] { ran << QStringLiteral("later"); });
    EXPECT_EQ(ran.last(), QStringLiteral("later")) << "after the first frame, work runs at once";
    resetForTesting();
}
