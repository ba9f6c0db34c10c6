#include "app/MainWindow.h"

#include <QCloseEvent>

MainWindow::MainWindow(const ContentFactory& makeContent, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("quirepad"));
    resize(kDefaultWidth, kDefaultHeight);
    QWidget* content = makeContent ? makeContent(this) : nullptr;
    setCentralWidget(content ? content : new QWidget(this));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (canClose_ && !canClose_()) {
        event->ignore();
        return;
    }
    event->accept();
    emit closing();
}
