#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

// The fixed signal colours, the foreground levels, the caption font and the
// small building blocks of the window chrome, shared by the layout's
// headers, panels and diff view.
namespace windowstyle {

inline QColor orange() { return QColor(255, 149, 0); }
inline QColor green() { return QColor(52, 199, 89); }
inline QColor red() { return QColor(255, 59, 48); }

// The appearance is dark when the window colour of the palette is.
inline bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

inline QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

inline QColor withAlpha(QColor c, float alpha)
{
    c.setAlphaF(alpha);
    return c;
}

// Contrast of two opaque colours as readers perceive it: 1 (none) to 21
// (black on white), from their relative luminances.
inline double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](float v) {
            return v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        const QColor rgb = c.toRgb();
        return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour with alpha as it shows over an opaque background.
inline QColor composite(const QColor& top, const QColor& background)
{
    const float a = top.alphaF();
    const QColor t = top.toRgb();
    const QColor b = background.toRgb();
    return QColor::fromRgbF(t.redF() * a + b.redF() * (1 - a), t.greenF() * a + b.greenF() * (1 - a),
                            t.blueF() * a + b.blueF() * (1 - a));
}

// Text that still reads at 4.5:1 on its background however the palette is
// coloured.
inline constexpr double kMinimumTextContrast = 4.5;

// The palette's text faded toward its background by alpha, made only as
// faint as keeps it readable there.
inline QColor fadedText(const QPalette& palette, float alpha, QPalette::ColorRole text = QPalette::WindowText,
                        QPalette::ColorRole background = QPalette::Window)
{
    QColor c = palette.color(text);
    const QColor behind = palette.color(background);
    for (float a = alpha; a < 1.0f; a += 0.05f) {
        c.setAlphaF(a);
        if (contrastRatio(composite(c, behind), behind) >= kMinimumTextContrast)
            return c;
    }
    c.setAlphaF(1.0f);
    return c;
}

// A signal colour (red, orange) as text on background: moved toward the
// palette's text colour only as far as it takes to read at the minimum.
inline QColor readableOn(const QColor& signal, const QColor& background, const QColor& text,
                         double minimum = kMinimumTextContrast)
{
    const QColor from = signal.toRgb();
    const QColor to = text.toRgb();
    for (int step = 0; step <= 20; ++step) {
        const float t = step / 20.0f;
        const QColor mixed = QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                                              from.blueF() + (to.blueF() - from.blueF()) * t);
        if (contrastRatio(mixed, background) >= minimum)
            return mixed;
    }
    return to;
}

// Secondary and tertiary text: the window text faded, so they follow the
// appearance.
inline QColor secondary(const QPalette& palette)
{
    return fadedText(palette, 0.55f);
}

inline QColor tertiary(const QPalette& palette)
{
    return fadedText(palette, 0.3f);
}

// The small font of captions and compact controls.
inline QFont captionFont(QFont base)
{
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    base.setPointSizeF(qMax<qreal>(size - 2.0, 8.0));
    return base;
}

// Sets both text roles: a label on a text background (Base) draws with
// Text, one on a window background with WindowText.
inline void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget->setPalette(p);
}

// Runs apply now and again whenever the widget's palette changes, so colours
// taken from the palette follow the window's light or dark appearance.
inline void followPalette(QWidget* widget, std::function<void()> apply)
{
    class Follower : public QObject {
    public:
        Follower(QWidget* owner, std::function<void()> fn)
            : QObject(owner)
            , apply_(std::move(fn))
        {
            owner->installEventFilter(this);
        }

        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::PaletteChange && !applying_) {
                applying_ = true;
                apply_();
                applying_ = false;
            }
            return QObject::eventFilter(watched, event);
        }

    private:
        std::function<void()> apply_;
        bool applying_ = false;
    };
    apply();
    new Follower(widget, std::move(apply));
}

// Text in a faded tone (secondary, tertiary) of the surrounding text colour,
// kept in step with the appearance. A label on a window background draws
// with WindowText, one on a text background (Base) with Text; each is faded
// against its own background.
inline void followTextTone(QWidget* widget, QColor (*tone)(const QPalette&))
{
    followPalette(widget, [widget, tone] {
        const QWidget* around = widget->parentWidget();
        const QPalette surrounding = around ? around->palette() : QPalette();
        QPalette onBase = surrounding;
        onBase.setColor(QPalette::Window, surrounding.color(QPalette::Base));
        onBase.setColor(QPalette::WindowText, surrounding.color(QPalette::Text));
        QPalette p = widget->palette();
        p.setColor(QPalette::WindowText, tone(surrounding));
        p.setColor(QPalette::Text, tone(onBase));
        widget->setPalette(p);
    });
}

// A column without margins or spacing: regions stack edge to edge.
inline QVBoxLayout* flatColumn(QWidget* owner)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

// The thin line between two regions stacked one above the other.
inline QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace windowstyle
