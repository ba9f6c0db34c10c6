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
#include <QSplitterHandle>

#include <algorithm>
#include <cmath>

namespace {

const QString kRehideLogLine = QStringLiteral("[Layout] a collapsed split pane was shown again; re-hid it");

// Late adjustments of the layout after a pane came or went are undone on this
// many later turns.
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

// Where the other split views of the window stand: each with the length of
// its collapsible pane. A panel shown or hidden beside one of them resizes it;
// its own panel keeps its length and the pane that always stays (the editor's
// side) takes or gives the room.
HeldPositions collapsiblePaneLengthsOfOtherSplitViews(const RatioSplitView* self)
{
    HeldPositions held;
    for (RatioSplitView* other : self->window()->findChildren<RatioSplitView*>()) {
        if (other == self || other->orientation() != self->orientation() || !bothPanesShown(other))
            continue;
        held.append({other, extentAlong(other->orientation(), other->widget(other->collapsibleIndex())->size())});
    }
    return held;
}

// Gives the collapsible pane of each split view its length back.
void restoreCollapsiblePaneLengths(const HeldPositions& held)
{
    for (const auto& [splitter, length] : held) {
        auto* view = qobject_cast<RatioSplitView*>(splitter.data());
        if (!view || !bothPanesShown(view))
            continue;
        const QList<int> sizes = view->sizes();
        const int total = sizes[0] + sizes[1];
        const int index = view->collapsibleIndex();
        if (sizes[index] != length)
            moveDivider(view, index == 0 ? length : total - length);
    }
}

// The layout settles over a few turns after a pane comes or goes; the held
// lengths are put back on each of them.
void scheduleLengthReapply(int passes, HeldPositions held)
{
    if (passes <= 0 || held.isEmpty())
        return;
    platform::runOnMainLater([passes, held] {
        restoreCollapsiblePaneLengths(held);
        scheduleLengthReapply(passes - 1, held);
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

    // The window keeps its size: the room of the pane that goes or comes is
    // taken from or given to the remaining pane.
    const HeldPositions held = collapsiblePaneLengthsOfOtherSplitViews(this);
    if (collapsed) {
        const QList<int> before = sizes();
        if (before[0] + before[1] > 0)
            sizesBeforeCollapse_ = before;
        pane->hide();
        collapsedIndex_ = collapsibleIndex;
        refresh();
        layoutNow(window());
    } else {
        collapsedIndex_.reset();
        pane->show();
        refresh();
        layoutNow(window());
        // The divider comes back where it stood (at the same share of a
        // length that changed meanwhile); a split that started collapsed
        // opens at its initial ratio.
        const QList<int> now = sizes();
        const int total = now[0] + now[1];
        if (sizesBeforeCollapse_ && (*sizesBeforeCollapse_)[0] + (*sizesBeforeCollapse_)[1] == total) {
            setSizes(*sizesBeforeCollapse_);
        } else if (total > 0) {
            const double share = sizesBeforeCollapse_
                ? double((*sizesBeforeCollapse_)[0]) / ((*sizesBeforeCollapse_)[0] + (*sizesBeforeCollapse_)[1])
                : options.ratio;
            moveDivider(this, static_cast<int>(std::lround(length() * share)));
        }
        hasAppliedInitialPosition_ = true;
    }
    restoreCollapsiblePaneLengths(held);
    layoutNow(window());

    remaining->update();
    update();
    scheduleLengthReapply(kReapplyPasses, held);
}
