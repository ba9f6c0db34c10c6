#include "window/RatioSplitView.h"

#include "documents/AppLog.h"
#include "platform/Scheduling.h"

#include <QCoreApplication>
#include <QLayout>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QPair>
#include <QPointer>
#include <QScreen>
#include <QSplitterHandle>

#include <algorithm>
#include <cmath>

namespace {

const QString kRehideLogLine = QStringLiteral("[Layout] a collapsed split pane was shown again; re-hid it");

// Late adjustments after a window resize are undone on this many later turns.
constexpr int kReapplyPasses = 3;

using HeldPositions = QList<QPair<QPointer<QSplitter>, int>>;

int extentAlong(Qt::Orientation orientation, const QSize& size)
{
    return orientation == Qt::Horizontal ? size.width() : size.height();
}

bool bothPanesShown(const QSplitter* splitter)
{
    return splitter->count() == 2 && !splitter->widget(0)->isHidden() && !splitter->widget(1)->isHidden();
}

// Puts divider 0 at pos: the first pane gets pos, the second the rest.
void moveDivider(QSplitter* splitter, int pos)
{
    const QList<int> sizes = splitter->sizes();
    if (sizes.size() != 2)
        return;
    const int total = sizes[0] + sizes[1];
    const int first = std::clamp(pos, 0, std::max(total, 0));
    splitter->setSizes({first, total - first});
}

// Runs pending layout requests now, so geometry read right after is current.
void layoutNow(QWidget* root)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (root->layout())
        root->layout()->activate();
}

// Other two-pane splitters of the same orientation in the window with both
// panes shown, with their first pane's length, in depth-first order.
HeldPositions dividerPositionsOfOtherSplitViews(const QSplitter* self)
{
    HeldPositions positions;
    for (QSplitter* other : self->window()->findChildren<QSplitter*>()) {
        if (other == self || other->orientation() != self->orientation() || !bothPanesShown(other))
            continue;
        positions.append({other, extentAlong(other->orientation(), other->widget(0)->size())});
    }
    return positions;
}

void scheduleDividerReapply(int passes, HeldPositions held)
{
    if (passes <= 0)
        return;
    platform::runOnMainLater([passes, held] {
        for (const auto& [splitter, pos] : held) {
            if (!splitter || !bothPanesShown(splitter))
                continue;
            const int current = extentAlong(splitter->orientation(), splitter->widget(0)->size());
            if (current != pos)
                moveDivider(splitter, pos);
        }
        scheduleDividerReapply(passes - 1, held);
    });
}

// A thin divider: drawn as a line, grabbed on a wider band (the splitter
// handle's own margins), and dragged only within the split view's limits.
class RatioSplitHandle : public QSplitterHandle {
public:
    RatioSplitHandle(Qt::Orientation orientation, RatioSplitView* parent)
        : QSplitterHandle(orientation, parent)
        , view_(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), palette().color(QPalette::Mid));
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        pressed_ = true;
        grabOffset_ = pick(event->position().toPoint());
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!pressed_)
            return;
        const int proposed = pick(view_->mapFromGlobal(event->globalPosition().toPoint())) - grabOffset_;
        moveSplitter(view_->constrainedDividerPosition(proposed));
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            pressed_ = false;
    }

private:
    int pick(const QPoint& p) const { return orientation() == Qt::Horizontal ? p.x() : p.y(); }

    RatioSplitView* view_;
    bool pressed_ = false;
    int grabOffset_ = 0;
};

} // namespace

RatioSplitView::RatioSplitView(QWidget* first, QWidget* second, const Options& options, QWidget* parent)
    : QSplitter(options.isVertical ? Qt::Vertical : Qt::Horizontal, parent)
    , options_(options)
{
    setHandleWidth(kHandleWidth);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    addWidget(first);
    addWidget(second);
    const int collapsible = options.collapseLeading ? 0 : 1;
    widget(collapsible)->setHidden(options.collapsed);
    if (options.collapsed)
        collapsedIndex_ = collapsible;
    lastCollapsed_ = options.collapsed;
}

QSplitterHandle* RatioSplitView::createHandle()
{
    return new RatioSplitHandle(orientation(), this);
}

int RatioSplitView::length() const
{
    return extentAlong(orientation(), size());
}

int RatioSplitView::constrainedDividerPosition(int proposed) const
{
    const int maxPos = length() - kMinTrailingDistance;
    return std::max(std::min(proposed, maxPos), kMinLeadingDistance);
}

void RatioSplitView::resizeEvent(QResizeEvent* event)
{
    rehideCollapsedPaneIfNeeded();
    QSplitter::resizeEvent(event);
    applyInitialRatioIfNeeded();
}

bool RatioSplitView::event(QEvent* event)
{
    // Showing a pane asks the splitter for a new layout: that is the moment a
    // collapsed pane shown by someone else is caught.
    if (event->type() != QEvent::LayoutRequest)
        return QSplitter::event(event);
    rehideCollapsedPaneIfNeeded();
    const bool handled = QSplitter::event(event);
    applyInitialRatioIfNeeded();
    return handled;
}

void RatioSplitView::applyInitialRatioIfNeeded()
{
    if (hasHiddenPane() || hasAppliedInitialPosition_ || count() != 2)
        return;
    if (!isVisible() || width() <= 0 || height() <= 0)
        return;
    hasAppliedInitialPosition_ = true;
    moveDivider(this, static_cast<int>(std::lround(length() * options_.ratio)));
}

void RatioSplitView::rehideCollapsedPaneIfNeeded()
{
    if (!collapsedIndex_ || *collapsedIndex_ >= count())
        return;
    QWidget* pane = widget(*collapsedIndex_);
    if (pane->isHidden())
        return;
    pane->hide();
    appLog(kRehideLogLine);
}

bool RatioSplitView::hasHiddenPane() const
{
    return count() == 2 && (widget(0)->isHidden() || widget(1)->isHidden());
}

void RatioSplitView::setCollapsed(bool collapsed)
{
    if (count() != 2)
        return;
    if (lastCollapsed_ == collapsed) {
        rehideCollapsedPaneIfNeeded();
        return;
    }
    lastCollapsed_ = collapsed;
    // Never resize inside the caller's own update: the change runs on a later
    // turn, with the options as they stand now.
    const Options options = options_;
    QPointer<RatioSplitView> self(this);
    platform::runOnMainLater([self, collapsed, options] {
        if (!self)
            return;
        auto change = [self, collapsed, options] {
            if (self)
                self->applyCollapse(collapsed, options);
        };
        if (options.aroundTransition)
            options.aroundTransition(change);
        else
            change();
    }, this);
}

void RatioSplitView::applyCollapse(bool collapsed, const Options& options)
{
    if (count() != 2)
        return;
    const int collapsibleIndex = options.collapseLeading ? 0 : 1;
    QWidget* pane = widget(collapsibleIndex);
    QWidget* remaining = widget(1 - collapsibleIndex);
    if (pane->isHidden() == collapsed)
        return;

    HeldPositions held;
    if (collapsed) {
        const HeldPositions snapshot = options.resizesWindowOnCollapse ? dividerPositionsOfOtherSplitViews(this) : HeldPositions {};
        const int fullLength = length();
        const int remainingLength = extentAlong(orientation(), remaining->size());
        pane->hide();
        collapsedIndex_ = collapsibleIndex;
        refresh();
        if (options.resizesWindowOnCollapse && remainingLength > 1) {
            const int shrink = fullLength - remainingLength;
            if (shrink > 1)
                resizeWindowAlongSplit(-shrink, options.collapseLeading);
        }
        layoutNow(window());
        for (const auto& [splitter, pos] : snapshot) {
            if (splitter)
                moveDivider(splitter, pos);
        }
        held = snapshot;
    } else {
        if (options.resizesWindowOnCollapse)
            fitWindowToVisibleScreen();
        collapsedIndex_.reset();
        pane->show();
        refresh();
        layoutNow(window());
        if (!options.resizesWindowOnCollapse) {
            if (length() > 0)
                moveDivider(this, static_cast<int>(std::lround(length() * options.ratio)));
        } else {
            for (RatioSplitView* view : collectVisibleRatioSplitViews()) {
                if (view->length() <= 0)
                    continue;
                const int pos = static_cast<int>(std::lround(view->length() * view->initialRatio()));
                moveDivider(view, pos);
                layoutNow(window());
                held.append({view, pos});
            }
        }
    }

    remaining->update();
    update();
    if (options.resizesWindowOnCollapse && !held.isEmpty())
        scheduleDividerReapply(kReapplyPasses, held);
}

QList<RatioSplitView*> RatioSplitView::collectVisibleRatioSplitViews() const
{
    QList<RatioSplitView*> views;
    QWidget* root = window();
    if (auto* self = qobject_cast<RatioSplitView*>(root); self && self->orientation() == orientation() && bothPanesShown(self))
        views.append(self);
    for (RatioSplitView* view : root->findChildren<RatioSplitView*>()) {
        if (view->orientation() == orientation() && bothPanesShown(view))
            views.append(view);
    }
    return views;
}

void RatioSplitView::resizeWindowAlongSplit(int amount, bool collapseLeading)
{
    QWidget* win = window();
    if (amount == 0 || win->isFullScreen())
        return;
    QRect frame = win->geometry();
    const int extent = extentAlong(orientation(), frame.size());
    const int minimum = extentAlong(orientation(), win->minimumSize());
    const int room = minimum > 1 ? extent - minimum : extent - 1;
    const int shrink = room <= 0 ? 0 : std::min(room, std::abs(amount));
    if (shrink <= 0)
        return;
    // Keep the edge on the remaining pane's side where it is.
    if (orientation() == Qt::Horizontal) {
        frame.setWidth(frame.width() - shrink);
        if (collapseLeading)
            frame.moveLeft(frame.left() + shrink);
    } else {
        frame.setHeight(frame.height() - shrink);
        if (collapseLeading)
            frame.moveTop(frame.top() + shrink);
    }
    win->setGeometry(frame);
}

void RatioSplitView::fitWindowToVisibleScreen()
{
    QWidget* win = window();
    if (win->isFullScreen() || !win->screen())
        return;
    // The screen's available area holds the whole frame, title bar included.
    const QRect frame = win->frameGeometry();
    const QRect client = win->geometry();
    const QMargins decoration(client.left() - frame.left(), client.top() - frame.top(),
                              frame.right() - client.right(), frame.bottom() - client.bottom());
    const QRect target = win->screen()->availableGeometry().marginsRemoved(decoration);
    if (client != target)
        win->setGeometry(target);
}
