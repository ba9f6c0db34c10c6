#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <optional>

class QPlainTextEdit;

// The editor's own, always visible scrollbar: a thin rounded track, a knob
// that follows the visible part of the text and a marker at the caret's line.
// Dragging the knob or clicking in the track scrolls the text; the wheel over
// it scrolls as over the text. The text view's own scrollbar is hidden.
//
// The text view scrolls by screen lines, so the metrics count screen lines.
class EditorScrollbarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 12;
    static constexpr double kKnobWidth = 6;
    static constexpr double kTrackInset = 3;
    static constexpr double kMinKnobHeight = 28;

    explicit EditorScrollbarView(QWidget* parent = nullptr);

    void setTextView(QPlainTextEdit* view);
    QPlainTextEdit* textView() const { return view_; }

    struct Metrics {
        double contentH = 0; // all screen lines
        double visH = 0;     // the lines that fit in the view
        double offset = 0;   // the first visible line
    };
    std::optional<Metrics> scrollMetrics() const;
    QRectF trackRect() const;
    std::optional<QRectF> knobRect(const Metrics& metrics) const;
    // The caret's screen line; cached for the caret offset until reset.
    std::optional<double> caretY() const;
    // Forgets the cached caret line (text and selection changes call it) and
    // repaints when the caret's mark moved.
    void resetCaretCache();
    bool isDragging() const { return dragOffset_.has_value(); }

    QSize sizeHint() const override { return {kWidth, 100}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void scrollToKnobTop(double y, const Metrics& metrics);

    QPointer<QPlainTextEdit> view_;
    QList<QMetaObject::Connection> connections_;
    mutable std::optional<double> cachedCaretY_;
    mutable std::optional<int> cachedCaretLocation_;
    std::optional<double> dragOffset_;
};
