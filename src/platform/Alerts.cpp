#include "platform/Alerts.h"
#include "platform/ServiceSlot.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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

} // namespace

int MessageBoxAlertPresenter::run(const AlertRequest& alert)
{
    QMessageBox box(QApplication::activeWindow());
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
        if (i == 0)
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
    auto* box = new QMessageBox(QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown beside the window, never raised over the keyboard focus: keys
    // typed while it appears still reach the editor.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowModality(Qt::NonModal);
    box->setIcon(alert.style == AlertRequest::Style::Warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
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
