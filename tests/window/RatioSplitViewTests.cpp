#include "TestSupport.h"

#include "documents/AppLog.h"
#include "window/RatioSplitView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitterHandle>
#include <QVBoxLayout>

#include <memory>

namespace {

// A window whose whole content is one split view, as the main window lays
// out its panels.
struct SplitWindow {
    explicit SplitWindow(const RatioSplitView::Options& options, QSize size = {1000, 600})
        : window(std::make_unique<QWidget>())
    {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        first = new QWidget;
        second = new QWidget;
        split = new RatioSplitView(first, second, options);
        layout->addWidget(split);
        window->resize(size);
    }

    void show()
    {
        window->show();
        layoutNow();
    }

    void layoutNow()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    int firstLength() const { return split->orientation() == Qt::Horizontal ? first->width() : first->height(); }

    std::unique_ptr<QWidget> window;
    QWidget* first;
    QWidget* second;
    RatioSplitView* split;
};

RatioSplitView::Options sideBySide(double ratio = 0.75)
{
    RatioSplitView::Options o;
    o.ratio = ratio;
    return o;
}

QString logText()
{
    appLogWaitUntilIdle();
    return QString::fromUtf8(testsupport::readFile(*appLogFolderURL() + QStringLiteral("/quirepad.log")));
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

TEST(RatioSplitView, RatioAppliesOnceAtTheFirstLayoutWithARealSize)
{
    SplitWindow w(sideBySide(), QSize(1000, 0));
    w.split->resize(1000, 0);
    EXPECT_FALSE(w.split->hasAppliedInitialPosition());

    w.window->resize(1000, 600);
    w.show();
    EXPECT_TRUE(w.split->hasAppliedInitialPosition());
    EXPECT_EQ(w.firstLength(), 750);

    // The user moves the divider; a window resize then keeps the proportion
    // (40 %) instead of going back to the initial ratio.
    w.split->setSizes({400, 599});
    w.window->resize(2000, 600);
    w.layoutNow();
    EXPECT_NEAR(w.firstLength(), 800, 2);
}

TEST(RatioSplitView, StackedPanesSplitTheHeight)
{
    RatioSplitView::Options o = sideBySide(0.25);
    o.isVertical = true;
    SplitWindow w(o, QSize(300, 800));
    w.show();
    EXPECT_EQ(w.split->orientation(), Qt::Vertical);
    EXPECT_EQ(w.firstLength(), 200);
}

TEST(RatioSplitView, CollapsedAtCreationShowsOnlyTheOtherPaneUntilExpanded)
{
    RatioSplitView::Options o = sideBySide();
    o.collapsed = true;
    SplitWindow w(o);
    w.show();
    EXPECT_TRUE(w.second->isHidden());
    EXPECT_EQ(w.first->width(), 1000);
    EXPECT_TRUE(w.split->handle(1)->isHidden());
    EXPECT_FALSE(w.split->hasAppliedInitialPosition());

    // The change waits for a later turn of the event loop.
    w.split->setCollapsed(false);
    EXPECT_TRUE(w.second->isHidden());
    ASSERT_TRUE(testsupport::waitFor([&] { return !w.second->isHidden(); }));
    w.layoutNow();
    EXPECT_EQ(w.first->width(), 750);
    EXPECT_FALSE(w.split->handle(1)->isHidden());
    EXPECT_FALSE(w.split->collapsedPaneIndex().has_value());
}

TEST(RatioSplitView, TransitionHookDecidesWhenTheChangeHappens)
{
    SplitWindow w(sideBySide());
    w.show();
    std::function<void()> pending;
    w.split->setAroundTransition([&](std::function<void()> change) { pending = std::move(change); });

    w.split->setCollapsed(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return bool(pending); }));
    // Held back by the hook: the request is recorded, the screen unchanged.
    EXPECT_TRUE(w.split->collapsedRequested());
    EXPECT_FALSE(w.second->isHidden());

    pending();
    EXPECT_TRUE(w.second->isHidden());
    EXPECT_EQ(w.split->collapsedPaneIndex(), 1);
}

TEST(RatioSplitView, DraggingStopsAtTheMarginsAndNeverCollapses)
{
    SplitWindow w(sideBySide());
    w.show();
    QSplitterHandle* handle = w.split->handle(1);
    const QPoint grab(handle->width() / 2, handle->height() / 2);

    struct Case {
        int targetX;
        int expectedFirst;
    };
    const Case cases[] = {
        {20, RatioSplitView::kMinLeadingDistance},
        {-50, RatioSplitView::kMinLeadingDistance},
        {500, 500},
        {990, 1000 - RatioSplitView::kMinTrailingDistance},
        {1200, 1000 - RatioSplitView::kMinTrailingDistance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targetX);
        sendMouse(handle, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        const QPoint target = handle->mapFrom(w.split, QPoint(c.targetX, 10)) + QPoint(grab.x(), 0);
        sendMouse(handle, QEvent::MouseMove, QPoint(target.x(), grab.y()), Qt::NoButton, Qt::LeftButton);
        sendMouse(handle, QEvent::MouseButtonRelease, QPoint(target.x(), grab.y()), Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(w.first->width(), c.expectedFirst);
        EXPECT_FALSE(w.first->isHidden());
        EXPECT_FALSE(w.second->isHidden());
        EXPECT_GT(w.second->width(), 0);
    }
}

TEST(RatioSplitView, ACollapsedPaneShownAgainIsHiddenAndLogged)
{
    RatioSplitView::Options o = sideBySide();
    o.collapsed = true;
    o.collapseLeading = true;
    SplitWindow w(o);
    w.show();
    ASSERT_TRUE(w.first->isHidden());
    const QString line = QStringLiteral("[Layout] a collapsed split pane was shown again; re-hid it");
    const qsizetype before = logText().count(line);

    // Caught at the next layout…
    w.first->show();
    w.layoutNow();
    EXPECT_TRUE(w.first->isHidden());
    EXPECT_EQ(logText().count(line), before + 1);

    // …and by a request for the state the view already holds.
    w.first->setVisible(true);
    w.split->setCollapsed(true);
    EXPECT_TRUE(w.first->isHidden());
    EXPECT_EQ(logText().count(line), before + 2);
    EXPECT_EQ(w.second->width(), 1000);
}

// Collapsing shrinks the window by the collapsed pane and the divider while
// the other pane keeps its size and the window its edge on that pane's side.
TEST(RatioSplitView, CollapseShrinksTheWindowKeepingTheRemainingPane)
{
    struct Case {
        bool collapseLeading;
        int minimumWidth;
        int expectedWidth;
        int expectedLeftShift;
    };
    const Case cases[] = {
        {false, 0, 900, 0},   // trailing pane 299 + divider 1 go; left edge stays
        {true, 0, 299, 901},  // leading pane 900 + divider go; right edge stays
        {false, 1000, 1000, 0}, // never below the minimum size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.collapseLeading << " min " << c.minimumWidth);
        RatioSplitView::Options o = sideBySide();
        o.collapseLeading = c.collapseLeading;
        o.resizesWindowOnCollapse = true;
        SplitWindow w(o, QSize(1200, 700));
        w.window->setMinimumWidth(c.minimumWidth);
        w.show();
        ASSERT_EQ(w.first->width(), 900);
        const QRect before = w.window->geometry();
        const int remainingBefore = c.collapseLeading ? w.second->width() : w.first->width();

        w.split->setCollapsed(true);
        ASSERT_TRUE(testsupport::waitFor([&] { return w.split->collapsedPaneIndex().has_value(); }));
        w.layoutNow();
        const QRect after = w.window->geometry();
        EXPECT_EQ(after.width(), c.expectedWidth);
        EXPECT_EQ(after.left(), before.left() + c.expectedLeftShift);
        EXPECT_EQ(after.top(), before.top());
        EXPECT_EQ(after.height(), before.height());
        if (c.minimumWidth == 0) {
            EXPECT_EQ(c.collapseLeading ? w.second->width() : w.first->width(), remainingBefore);
        }
    }
}

TEST(RatioSplitView, OtherSplitViewsKeepTheirDividerWhenTheWindowShrinks)
{
    // sidebar | (editor | right panel), the right panel collapsing: the outer
    // splitter shrinks with the window but its sidebar keeps its width.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sidebar = new QWidget;
    auto* mainArea = new QWidget;
    auto* outer = new RatioSplitView(sidebar, mainArea, sideBySide(0.25));
    layout->addWidget(outer);
    auto* mainLayout = new QVBoxLayout(mainArea);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    auto* editor = new QWidget;
    auto* right = new QWidget;
    RatioSplitView::Options o = sideBySide(0.5);
    o.resizesWindowOnCollapse = true;
    auto* inner = new RatioSplitView(editor, right, o);
    mainLayout->addWidget(inner);
    window.resize(1200, 700);
    window.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_EQ(sidebar->width(), 300);
    ASSERT_EQ(editor->width(), 450);

    inner->setCollapsed(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return right->isHidden(); }));
    testsupport::spin(50); // the re-apply passes
    EXPECT_EQ(window.width(), 1200 - 449);
    EXPECT_EQ(sidebar->width(), 300);
    EXPECT_EQ(editor->width(), 450);
}

TEST(RatioSplitView, ExpandFitsTheWindowToTheScreenAndRestoresRatios)
{
    RatioSplitView::Options o = sideBySide();
    o.collapsed = true;
    o.resizesWindowOnCollapse = true;
    SplitWindow w(o, QSize(500, 400));
    w.show();
    const QRect available = w.window->screen()->availableGeometry();

    w.split->setCollapsed(false);
    ASSERT_TRUE(testsupport::waitFor([&] { return !w.second->isHidden(); }));
    testsupport::spin(50);
    EXPECT_EQ(w.window->frameGeometry(), available);
    EXPECT_EQ(w.first->width(), std::lround(w.split->width() * 0.75));
}

TEST(RatioSplitView, FullScreenWindowIsNotResized)
{
    RatioSplitView::Options o = sideBySide();
    o.resizesWindowOnCollapse = true;
    SplitWindow w(o);
    w.window->showFullScreen();
    w.layoutNow();
    const QRect before = w.window->geometry();

    w.split->setCollapsed(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return w.second->isHidden(); }));
    w.layoutNow();
    EXPECT_EQ(w.window->geometry(), before);
}
