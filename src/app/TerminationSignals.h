#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGHUP (logout, shutdown) into a Qt signal on the main
// thread. The handler only writes the signal's number into a pipe; everything
// else happens when the event loop reads it.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one object per process.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return notifier_ != nullptr; }

signals:
    void received(int signalNumber);

private:
    QSocketNotifier* notifier_ = nullptr;
};

// SIGPIPE is ignored, so that writing to a closed pipe or socket (standard
// output included) fails with EPIPE instead of ending the program.
void ignoreBrokenPipes();
