#include "window/EditorStatusBar.h"
#include "window/LayoutSettings.h"

#include "platform/Settings.h"
#include "theme/Icons.h"
#include "theme/WindowStyle.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace {


constexpr qreal kHiddenOpacity = 0.4;
constexpr int kFontSize = 11;
constexpr int kIconSize = 14;

bool setting(const QString& key, bool defaultValue)
{
    return platform::Settings::instance().boolValue(key, defaultValue);
}

void flip(const QString& key, bool defaultValue)
{
    platform::Settings::instance().setValue(key, !setting(key, defaultValue));
}

// A symbol the icon set may not have yet falls back to a text glyph.
QToolButton* makeButton(const QString& symbol, const QString& fallback, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setProperty("symbol", symbol);
    button->setText(fallback);
    if (symbolIconPath(symbol).isEmpty())
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

void showState(QToolButton* button, bool on)
{
    // The active group's colour: the current group still follows the
    // button's previous enabled state here.
    QColor tint = button->palette().color(QPalette::Active, QPalette::WindowText);
    tint.setAlphaF(on ? 1.0f : static_cast<float>(kHiddenOpacity));
    const QString symbol = button->property("symbol").toString();
    if (!symbolIconPath(symbol).isEmpty()) {
        button->setIcon(symbolIcon(symbol, tint));
    } else {
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, tint);
        button->setPalette(p);
    }
}

} // namespace

EditorStatusBar::EditorStatusBar(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    QFont small = font();
    small.setPointSize(kFontSize);
    setFont(small);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    sidebar_ = makeButton(QStringLiteral("rectangle.leadingthird.inset.filled"), QStringLiteral("◧"), this);
    bottom_ = makeButton(QStringLiteral("rectangle.bottomthird.inset.filled"), QStringLiteral("⬓"), this);
    swap_ = makeButton(QStringLiteral("arrow.left.arrow.right"), QStringLiteral("⇄"), this);
    right_ = makeButton(QStringLiteral("doc.richtext"), QStringLiteral("▤"), this);
    sidebar_->setObjectName(QStringLiteral("sidebarToggle"));
    bottom_->setObjectName(QStringLiteral("bottomPanelToggle"));
    swap_->setObjectName(QStringLiteral("pdfSideToggle"));
    right_->setObjectName(QStringLiteral("rightPanelToggle"));
    for (QToolButton* b : {sidebar_, bottom_, swap_, right_})
        row->addWidget(b);
    row->addStretch(1);

    connect(sidebar_, &QToolButton::clicked, this, [] { flip(LayoutSettings::sidebarVisible, true); });
    connect(bottom_, &QToolButton::clicked, this, [] { flip(LayoutSettings::bottomPanelVisible, true); });
    connect(swap_, &QToolButton::clicked, this, [] { flip(LayoutSettings::pdfOnLeft, false); });
    connect(right_, &QToolButton::clicked, this, [] { flip(LayoutSettings::rightPanelVisible, true); });
    connect(&platform::Settings::instance(), &platform::Settings::changed, this, [this](const QString& key) {
        if (key == LayoutSettings::bottomPanelVisible || key == LayoutSettings::sidebarVisible || key == LayoutSettings::rightPanelVisible || key == LayoutSettings::pdfOnLeft)
            refresh();
    });
    // The symbols are drawn in the bar's text colour, which follows the appearance.
    windowstyle::followPalette(this, [this] { refresh(); });
}

void EditorStatusBar::refresh()
{
    const bool sidebar = setting(LayoutSettings::sidebarVisible, true);
    const bool bottom = setting(LayoutSettings::bottomPanelVisible, true);
    const bool right = setting(LayoutSettings::rightPanelVisible, true);
    const bool onLeft = setting(LayoutSettings::pdfOnLeft, false);

    showState(sidebar_, sidebar);
    sidebar_->setToolTip(sidebar ? tr("Hide sidebar") : tr("Show sidebar"));
    showState(bottom_, bottom);
    bottom_->setToolTip(bottom ? tr("Hide bottom panel (Ctrl+Shift+Y)") : tr("Show bottom panel (Ctrl+Shift+Y)"));
    swap_->setEnabled(right);
    showState(swap_, right);
    if (!right)
        swap_->setToolTip(tr("Show the PDF / AI panel to move it"));
    else
        swap_->setToolTip(onLeft ? tr("Move the PDF / AI panel back to the right") : tr("Move the PDF / AI panel to the left"));
    showState(right_, right);
    right_->setToolTip(right ? tr("Hide PDF / AI panel (Ctrl+Alt+P)") : tr("Show PDF / AI panel (Ctrl+Alt+P)"));
}
