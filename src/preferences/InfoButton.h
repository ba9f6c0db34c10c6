#pragma once

#include <QToolButton>

class QFrame;
class QHBoxLayout;

// A small "info.circle" button that explains a setting: pressing it shows the
// text in a popover under the button, pressing it again (or clicking
// elsewhere) hides it; hovering shows the same text as a tool tip.
class InfoButton : public QToolButton {
    Q_OBJECT
public:
    explicit InfoButton(const QString& text, QWidget* parent = nullptr);

    QString text() const { return text_; }
    bool isShowing() const;

private:
    void toggle();

    QString text_;
    QFrame* popover_ = nullptr;
};

// A setting's title followed by its InfoButton, 4 px apart, vertically centred.
QWidget* titleWithExplanation(const QString& title, const QString& explanation);
