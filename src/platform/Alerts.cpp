#include "platform/Alerts.h"
#include "platform/Scheduling.h"
#include "platform/ServiceSlot.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace platform {

namespace {

// Button titles are plain text: an "&" in one ("Keep Editor & Build") is
// shown as itself, not taken as the mark of an access key, which would
// underline the space after it and show as "Keep Editor _Build".
QString buttonText(const QString& title)
{
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The window an alert belongs to: the active one, or else the first window
// on screen (a notice told while the main window is still appearing, before
// it is active, such as the restore's). A box with no window of its own is a
// window among others, and the main window shown after it covers it.
QWidget* alertParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w->isVisible() && w->isWindow() && !qobject_cast<QMessageBox*>(w) && w->windowType() != Qt::Popup
            && w->windowType() != Qt::ToolTip)
            return w;
    }
    return nullptr;
}

// Keys that reach a question in its first moments were meant for what the
// user was typing in: they go there (a shortcut of that window is triggered,
// and acts on what the question holds up once it has ended), and the question
// takes keys only after that.
class EarlyKeys : public QObject {
public:
    EarlyKeys(QMessageBox& box, QWidget* typingIn)
        : box_(box)
        , typingIn_(typingIn)
    {
        qApp->installEventFilter(this);
    }
    ~EarlyKeys() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &box_ && event->type() == QEvent::Show && shownAt_ < 0)
            shownAt_ = Clock::nowMs();
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || (widget != &box_ && !box_.isAncestorOf(widget)))
            return false;
        if (shownAt_ >= 0 && Clock::nowMs() - shownAt_ >= kAlertKeyGraceMs)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (type == QEvent::ShortcutOverride) {
            // Taken here, so that no shortcut of the question's own acts.
            event->accept();
            return true;
        }
        if (type == QEvent::KeyPress && triggerShortcut(*key))
            return true;
        if (typingIn_) {
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                           key->nativeModifiers(), key->text(), key->isAutoRepeat(), static_cast<quint16>(key->count()));
            QCoreApplication::sendEvent(typingIn_, &copy);
        }
        return true;
    }

private:
    bool triggerShortcut(const QKeyEvent& key)
    {
        if (!typingIn_ || (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0)
            return false;
        const QKeySequence pressed(key.keyCombination());
        const QList<QAction*> actions = typingIn_->window()->findChildren<QAction*>();
        for (QAction* action : actions) {
            if (action->isEnabled() && action->shortcuts().contains(pressed)) {
                QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
                return true;
            }
        }
        return false;
    }

    QMessageBox& box_;
    QPointer<QWidget> typingIn_;
    qint64 shownAt_ = -1;
};

} // namespace

int MessageBoxAlertPresenter::run(const AlertRequest& alert)
{
    QPointer<QWidget> typingIn = QApplication::focusWidget();
    QMessageBox box(alertParent());
    EarlyKeys earlyKeys(box, typingIn);
    box.setIcon(alert.style == AlertRequest::Style::Warning ? QMessageBox::Warning : QMessageBox::Information);
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    box.setWindowModality(Qt::ApplicationModal);
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    QList<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // ActionRole keeps our order; the last button named "Cancel" answers Escape.
        QPushButton* b = box.addButton(buttonText(titles[i]), QMessageBox::ActionRole);
        buttons.append(b);
        if (i == alert.defaultButton.value_or(0))
            box.setDefaultButton(b);
        if (titles[i] == QLatin1String("Cancel"))
            box.setEscapeButton(b);
    }
    box.exec();
    const qsizetype index = buttons.indexOf(box.clickedButton());
    if (index < 0) {
        // Closed without a button: the cancel button when there is one.
        const qsizetype cancel = titles.indexOf(QStringLiteral("Cancel"));
        return kAlertFirstButton + static_cast<int>(cancel >= 0 ? cancel : titles.size() - 1);
    }
    return kAlertFirstButton + static_cast<int>(index);
}

void MessageBoxAlertPresenter::notify(const AlertRequest& alert)
{
    auto* box = new QMessageBox(alertParent());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown beside the window, never raised over the keyboard focus: keys
    // typed while it appears still reach the editor.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowModality(Qt::NonModal);
    box->setIcon(alert.style == AlertRequest::Style::Warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
    box->setStandardButtons(QMessageBox::Ok);
    // On the next turn: a window that is appearing now is on screen by then,
    // and the notice goes over it.
    QTimer::singleShot(0, box, [box] {
        box->show();
        box->raise();
    });
}

int ScriptedAlertPresenter::run(const AlertRequest& alert)
{
    shown.append(alert);
    if (answers_.isEmpty())
        return kAlertFirstButton;
    return answers_.takeFirst();
}

using AlertSlot = ServiceSlot<AlertPresenter, MessageBoxAlertPresenter>;

AlertPresenter& alerts()
{
    return *AlertSlot::current();
}

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter)
{
    AlertSlot::install(std::move(presenter));
}

namespace {
std::atomic<bool> gAlertsSuppressed{false};
} // namespace

void setAlertsSuppressed(bool suppressed)
{
    gAlertsSuppressed = suppressed;
}

bool alertsSuppressed()
{
    return gAlertsSuppressed;
}

int runAlert(const AlertRequest& alert)
{
    if (gAlertsSuppressed)
        return kAlertUnanswered;
    // Hold a reference so a presenter swapped during the alert stays alive.
    std::shared_ptr<AlertPresenter> p = AlertSlot::current();
    return p->run(alert);
}

void showNotice(const AlertRequest& alert)
{
    if (gAlertsSuppressed)
        return;
    std::shared_ptr<AlertPresenter> p = AlertSlot::current();
    p->notify(alert);
}

} // namespace platform
