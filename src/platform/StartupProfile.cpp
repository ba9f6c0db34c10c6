#include "platform/StartupProfile.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <deque>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace platform::startup {

namespace {

struct Pending {
    QPointer<QObject> context;
    bool hasContext = false;
    std::function<void()> fn;
};

struct State {
    bool watching = false;
    bool shown = false;
    std::deque<Pending> pending;
    QPointer<QObject> filter;
};

State& state()
{
    static State s;
    return s;
}

// The process's start, from /proc/self/stat (field 22, in clock ticks since
// boot), against the same clock.
double processStartMs()
{
    static const double start = [] {
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return -1.0;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // fields[0] is field 3 (state), so field 22 is fields[19].
        if (fields.size() < 20)
            return -1.0;
        return fields[19].toDouble() * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }();
    return start;
}

double bootClockMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

FILE* profileStream()
{
    static FILE* stream = [] () -> FILE* {
        const QByteArray target = qgetenv("QUIREPAD_STARTUP_PROFILE");
        if (target.isEmpty())
            return nullptr;
        if (target == "-")
            return stderr;
        return std::fopen(target.constData(), "a");
    }();
    return stream;
}

void runNext()
{
    State& s = state();
    while (!s.pending.empty()) {
        Pending next = std::move(s.pending.front());
        s.pending.pop_front();
        if (next.hasContext && !next.context)
            continue;
        next.fn();
        break;
    }
    if (!s.pending.empty())
        QTimer::singleShot(0, qApp, &runNext);
    else
        mark("deferred start-up work done");
}

void frameShown()
{
    State& s = state();
    if (s.shown)
        return;
    s.shown = true;
    mark("first frame");
    if (!s.pending.empty())
        QTimer::singleShot(0, qApp, &runNext);
}

// Sees the window's first exposure; the paint that the exposure causes runs
// before the next turn, so the frame is shown by then.
class ExposeWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed()) {
                window->removeEventFilter(this);
                QTimer::singleShot(0, qApp, &frameShown);
                deleteLater();
            }
        }
        return false;
    }
};

// Installs the watcher once the widget has its native window.
class ShowWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* widget = static_cast<QWidget*>(watched);
            if (QWindow* handle = widget->windowHandle()) {
                widget->removeEventFilter(this);
                handle->installEventFilter(new ExposeWatcher(handle));
                deleteLater();
            }
        }
        return false;
    }
};

} // namespace

double sinceProcessStart()
{
    const double start = processStartMs();
    return start < 0 ? 0.0 : bootClockMs() - start;
}

void mark(const char* stage)
{
    FILE* out = profileStream();
    if (!out)
        return;
    // The process's CPU time and page faults so far: on a loaded machine
    // they say more about the cost of a stage than the clock does.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::fprintf(out, "%.1f %s (cpu %.1f ms, %ld page faults)\n", sinceProcessStart(), stage, cpuMs,
                 usage.ru_minflt + usage.ru_majflt);
    std::fflush(out);
}

void deferUntilFirstFrame()
{
    state().watching = true;
}

void watchFirstFrame(QWidget* window)
{
    State& s = state();
    if (s.filter || s.shown)
        return;
    s.watching = true;
    if (window->windowHandle() && window->isVisible()) {
        s.filter = new ExposeWatcher(window->windowHandle());
        window->windowHandle()->installEventFilter(s.filter);
    } else {
        s.filter = new ShowWatcher(window);
        window->installEventFilter(s.filter);
    }
}

bool firstFrameShown()
{
    return state().shown;
}

void afterFirstFrame(QObject* context, std::function<void()> fn)
{
    State& s = state();
    if (!s.watching || s.shown) {
        fn();
        return;
    }
    s.pending.push_back({context, context != nullptr, std::move(fn)});
}

void resetForTesting()
{
    State& s = state();
    s.watching = false;
    s.shown = false;
    s.pending.clear();
    delete s.filter.data();
}

} // namespace platform::startup
