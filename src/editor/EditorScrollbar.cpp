#include "editor/EditorScrollbar.h"

#include "theme/Theme.h"
#include "theme/WindowStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTrackAlpha = 0.06;
constexpr double kKnobAlpha = 0.26;
constexpr double kDraggedKnobAlpha = 0.42;
constexpr double kCaretAlpha = 0.9;

void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& colour)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, colour);
}

// A vertical bar with round ends, snapped to whole points: a plain rectangle
// between two half-discs, so that only the small ends are antialiased (one
// antialiased path the height of the track costs as much as the rest of a
// keystroke's repaint).
void fillPill(QPainter& p, const QRectF& bar, const QColor& colour)
{
    const QRectF r(QPointF(bar.left(), std::round(bar.top())), QPointF(bar.right(), std::round(bar.bottom())));
    const double d = r.width();
    if (r.height() <= d) {
        fillRounded(p, r, d * 0.5, colour);
        return;
    }
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawChord(QRectF(r.left(), r.top(), d, d), 0, 180 * 16);
    p.drawChord(QRectF(r.left(), r.bottom() - d, d, d), 180 * 16, 180 * 16);
    p.restore();
    p.fillRect(QRectF(r.left(), r.top() + d * 0.5, d, r.height() - d), colour);
}

} // namespace

EditorScrollbarView::EditorScrollbarView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void EditorScrollbarView::setTextView(QPlainTextEdit* view)
{
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    view_ = view;
    resetCaretCache();
    if (view) {
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QScrollBar* bar = view->verticalScrollBar();
        connections_ << connect(bar, &QScrollBar::valueChanged, this, [this] { update(); });
        connections_ << connect(bar, &QScrollBar::rangeChanged, this, [this] { update(); });
        // An edit can move the caret's line without moving its offset.
        connections_ << connect(view, &QPlainTextEdit::textChanged, this, &EditorScrollbarView::resetCaretCache);
        connections_ << connect(view, &QPlainTextEdit::cursorPositionChanged, this,
                                &EditorScrollbarView::resetCaretCache);
        connections_ << connect(view, &QPlainTextEdit::selectionChanged, this, &EditorScrollbarView::resetCaretCache);
    }
    update();
}

void EditorScrollbarView::resetCaretCache()
{
    // Typing within a line leaves the caret's mark where it is: no repaint.
    const std::optional<double> before = cachedCaretY_;
    const bool known = cachedCaretLocation_.has_value();
    cachedCaretLocation_.reset();
    cachedCaretY_.reset();
    if (!known || caretY() != before)
        update();
}

std::optional<EditorScrollbarView::Metrics> EditorScrollbarView::scrollMetrics() const
{
    if (!view_)
        return std::nullopt;
    const QScrollBar* bar = view_->verticalScrollBar();
    Metrics m;
    m.visH = bar->pageStep();
    m.contentH = bar->maximum() + bar->pageStep();
    m.offset = bar->value();
    if (m.contentH <= 1)
        return std::nullopt;
    return m;
}

QRectF EditorScrollbarView::trackRect() const
{
    return {(width() - kKnobWidth) * 0.5, kTrackInset, kKnobWidth, std::max(height() - 2 * kTrackInset, 0.0)};
}

std::optional<QRectF> EditorScrollbarView::knobRect(const Metrics& m) const
{
    if (m.contentH - m.visH <= 0.5)
        return std::nullopt; // the text fits
    const QRectF track = trackRect();
    double top = track.top() + std::clamp(std::max(m.offset, 0.0) / m.contentH, 0.0, 1.0) * track.height();
    double height = std::min(m.visH / m.contentH * track.height(), track.height());
    if (height < kMinKnobHeight) {
        // The knob grows around its middle.
        top -= (kMinKnobHeight - height) * 0.5;
        height = kMinKnobHeight;
    }
    top = std::max(track.top(), std::min(track.bottom() - height, top));
    return QRectF(track.x(), top, kKnobWidth, height);
}

std::optional<double> EditorScrollbarView::caretY() const
{
    if (!view_)
        return std::nullopt;
    const QTextCursor cursor = view_->textCursor();
    const int caret = std::min(view_->document()->characterCount() - 1, cursor.selectionStart());
    if (cachedCaretLocation_ == caret)
        return cachedCaretY_;
    cachedCaretLocation_ = caret;
    cachedCaretY_.reset();
    const QTextBlock block = view_->document()->findBlock(caret);
    if (!block.isValid())
        return std::nullopt;
    int within = 0;
    // A block whose layout an edit has just cleared, or that was laid out
    // before the view's width changed, is laid out again (as its next paint
    // would), so that the caret's line within it is known.
    if (block.isVisible())
        view_->document()->documentLayout()->blockBoundingRect(block);
    if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0) {
        const QTextLine line = layout->lineForTextPosition(caret - block.position());
        if (line.isValid())
            within = line.lineNumber();
    }
    cachedCaretY_ = double(block.firstLineNumber() + within);
    return cachedCaretY_;
}

void EditorScrollbarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = windowstyle::isDark(palette());
    p.fillRect(rect(), resolvedThemeColor(ThemeColorID::editorBg, dark));
    const auto metrics = scrollMetrics();
    if (!metrics)
        return;
    const int white = dark ? 255 : 0;
    const QRectF track = trackRect();
    QColor grey(white, white, white);
    grey.setAlphaF(float(kTrackAlpha));
    fillPill(p, track, grey);
    if (const auto knob = knobRect(*metrics)) {
        grey.setAlphaF(float(isDragging() ? kDraggedKnobAlpha : kKnobAlpha));
        fillPill(p, *knob, grey);
    }
    if (const auto y = caretY()) {
        const double f = std::clamp(*y / metrics->contentH, 0.0, 1.0);
        QColor accent = resolvedThemeColor(ThemeColorID::foldAccent, dark);
        accent.setAlphaF(float(kCaretAlpha));
        fillRounded(p, QRectF(1, std::round(track.top() + f * track.height() - 1), width() - 2, 2), 1, accent);
    }
}

void EditorScrollbarView::mousePressEvent(QMouseEvent* event)
{
    const auto metrics = scrollMetrics();
    if (!metrics || event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->position();
    const auto knob = knobRect(*metrics);
    if (knob && knob->contains(p)) {
        dragOffset_ = p.y() - knob->top(); // the text does not move
        update();
        return;
    }
    // A click in the track brings the knob's middle under the pointer, and a
    // drag that follows keeps that grip.
    dragOffset_ = knob ? knob->height() * 0.5 : kMinKnobHeight * 0.5;
    scrollToKnobTop(p.y() - *dragOffset_, *metrics);
    update();
}

void EditorScrollbarView::mouseMoveEvent(QMouseEvent* event)
{
    const auto metrics = scrollMetrics();
    if (metrics && dragOffset_)
        scrollToKnobTop(event->position().y() - *dragOffset_, *metrics);
}

void EditorScrollbarView::mouseReleaseEvent(QMouseEvent*)
{
    dragOffset_.reset();
    update();
}

void EditorScrollbarView::wheelEvent(QWheelEvent* event)
{
    if (view_)
        QCoreApplication::sendEvent(view_->verticalScrollBar(), event);
}

void EditorScrollbarView::scrollToKnobTop(double y, const Metrics& m)
{
    const QRectF track = trackRect();
    if (track.height() <= 0)
        return;
    // A knob shorter than its minimum is drawn grown around its middle; undo
    // that shift so the knob lands where it was put (under the pointer).
    const double naturalHeight = std::min(m.visH / m.contentH * track.height(), track.height());
    const double top = y + std::max(kMinKnobHeight - naturalHeight, 0.0) * 0.5;
    const double target = std::clamp(m.contentH * (top - track.top()) / track.height(), 0.0,
                                     std::max(m.contentH - m.visH, 0.0));
    view_->verticalScrollBar()->setValue(int(std::lround(target)));
    update();
}
