#pragma once

#include "pdf/PDFTarget.h"

#include <QRectF>
#include <QWidget>

#include <chrono>

// The yellow box that marks the place of a forward jump for a moment.
namespace JumpHighlight {

inline constexpr std::chrono::milliseconds kVisibleFor{1200};
inline constexpr std::chrono::milliseconds kFadeFor{300};
// How far above the target the jump puts the top of the view, in points.
inline constexpr double kJumpMargin = 40;

// The marked rectangle on the page, in points from its top-left corner. The
// target's y is the baseline of its box, which reaches up by the box's height;
// the box is at least 60 x 14 points, with 4 points of margin across and 2 above
// and below, and kept on the page.
QRectF rectOnPage(const PDFTarget& target, double pageHeight);

} // namespace JumpHighlight

// The overlay itself: a child of the view's viewport that stays where it was
// put while the pages scroll underneath, then fades and removes itself.
class JumpHighlightOverlay : public QWidget {
    Q_OBJECT
public:
    JumpHighlightOverlay(const QRect& frame, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void fadeOut();
    double opacity_ = 1.0;
};
