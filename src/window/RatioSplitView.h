#pragma once

#include <QSplitter>

#include <functional>
#include <optional>

// A two-pane splitter whose divider starts at a fraction of its length,
// applied once at the first layout that has a real size; afterwards the panes
// keep their proportions while the window is resized (the splitter's own
// behaviour). One pane, the leading or the trailing one, can be collapsed and
// expanded from state without resizing the window: the other pane takes or
// gives the room, and an expanded pane comes back at the share it had. The divider is thin, is not drawn while
// a pane is collapsed, and cannot be dragged closer than fixed margins to
// either edge, so dragging never collapses a pane.
class RatioSplitView : public QSplitter {
    Q_OBJECT
public:
    // Runs a collapse or expand change: the hook receives the change and
    // decides when (or whether) to run it, e.g. inside an animation.
    using Transition = std::function<void(std::function<void()>)>;

    struct Options {
        double ratio = 0.75;                 // first pane's share of the length
        bool isVertical = false;             // true: stacked (first on top); false: side by side
        bool collapsed = false;              // the collapsible pane starts hidden
        bool collapseLeading = false;        // which pane collapses: first (true) or second
        Transition aroundTransition;         // optional
    };

    // Nearest a dragged divider comes to the leading and the trailing edge.
    static constexpr int kMinLeadingDistance = 100;
    static constexpr int kMinTrailingDistance = 80;
    static constexpr int kHandleWidth = 1;

    RatioSplitView(QWidget* first, QWidget* second, const Options& options, QWidget* parent = nullptr);

    // Requests the collapsed state. A change is applied on a later turn of the
    // event loop (through the transition hook when one is set); the same value
    // again only re-hides a collapsed pane that was shown meanwhile.
    void setCollapsed(bool collapsed);
    bool collapsedRequested() const { return lastCollapsed_; }
    void setAroundTransition(Transition aroundTransition) { options_.aroundTransition = std::move(aroundTransition); }

    bool hasAppliedInitialPosition() const { return hasAppliedInitialPosition_; }
    // Index (0 or 1) of the pane that must stay hidden, if any.
    std::optional<int> collapsedPaneIndex() const { return collapsedIndex_; }
    // Index (0 or 1) of the pane that can collapse.
    int collapsibleIndex() const { return options_.collapseLeading ? 0 : 1; }

    // The divider position a drag to proposed ends at.
    int constrainedDividerPosition(int proposed) const;

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    int length() const;
    void applyInitialRatioIfNeeded();
    void rehideCollapsedPaneIfNeeded();
    bool hasHiddenPane() const;
    void applyCollapse(bool collapsed, const Options& options);

    Options options_;
    bool hasAppliedInitialPosition_ = false;
    std::optional<int> collapsedIndex_;
    bool lastCollapsed_ = false;
    // The panes' lengths when the pane last collapsed.
    std::optional<QList<int>> sizesBeforeCollapse_;
};
