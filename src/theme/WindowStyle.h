#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QPalette>
#include <QEvent>
#include <QVBoxLayout>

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

// Secondary and tertiary text: the window text faded, so they follow the
// appearance.
inline QColor secondary(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    return c;
}

inline QColor tertiary(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.3f);
    return c;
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
// kept in step with the appearance.
inline void followTextTone(QWidget* widget, QColor (*tone)(const QPalette&))
{
    followPalette(widget, [widget, tone] {
        const QWidget* around = widget->parentWidget();
        setTextColor(widget, tone(around ? around->palette() : QPalette()));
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
