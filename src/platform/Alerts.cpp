#include "platform/Alerts.h"
#include "platform/ServiceSlot.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>

namespace platform {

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
        QPushButton* b = box.addButton(titles[i], QMessageBox::ActionRole);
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

} // namespace platform
