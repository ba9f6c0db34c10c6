// A bare Qt Widgets window the size of the main window, with a menu bar, a
// text field and a label: what loading Qt, starting QApplication, the first
// font and one frame cost on this machine, without any of the app. bench_app
// launches it beside the app; it writes the same start-up profile lines
// (QUIREPAD_STARTUP_PROFILE) and quits after its first frame.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

double processStartMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() < 20 ? 0 : fields[19].toDouble() * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void mark(const char* stage)
{
    static FILE* out = [] () -> FILE* {
        const QByteArray target = qgetenv("QUIREPAD_STARTUP_PROFILE");
        if (target.isEmpty() || target == "-")
            return stderr;
        return std::fopen(target.constData(), "a");
    }();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::fprintf(out, "%.1f %s (cpu %.1f ms, %ld page faults)\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6 - processStartMs(), stage,
                 cpuMs, usage.ru_minflt + usage.ru_majflt);
    std::fflush(out);
}

class FirstExpose : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            watched->removeEventFilter(this);
            // The paint the exposure causes has run by the next turn.
            QTimer::singleShot(0, qApp, [] {
                mark("first frame");
                QTimer::singleShot(100, qApp, &QCoreApplication::quit);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    mark("main");
    QApplication application(argc, argv);
    mark("application object");
    QMainWindow window;
    window.resize(1200, 800);
    window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Open…"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addWidget(new QLineEdit);
    column->addWidget(new QLabel(QStringLiteral("Outline")), 1);
    window.setCentralWidget(content);
    window.show();
    mark("main window shown");
    FirstExpose watcher;
    window.windowHandle()->installEventFilter(&watcher);
    return QApplication::exec();
}
