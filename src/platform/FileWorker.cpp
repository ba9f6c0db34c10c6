#include "platform/FileWorker.h"

#include "platform/Scheduling.h"

#include <QMutex>
#include <QThreadPool>

#include <deque>
#include <optional>

namespace FileWorker {

namespace {

bool inlineRuns = false;
thread_local bool isFileThread = false;

QThreadPool& thread()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(); // lives as long as the process
        p->setMaxThreadCount(1);
        // Kept while idle: a save should not pay for starting a thread.
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

} // namespace

bool runsInline()
{
    return inlineRuns;
}

void start(std::function<void()> work)
{
    thread().start([work = std::move(work)] {
        isFileThread = true;
        work();
    });
}

namespace {

// Continuations whose work has ended, in the order it ended. Each is run by
// the event loop, or by finishPendingWork() when no loop runs any more.
QMutex& deliveredMutex()
{
    static QMutex mutex;
    return mutex;
}
std::deque<std::function<void()>>& delivered()
{
    static std::deque<std::function<void()>> queue;
    return queue;
}

std::optional<std::function<void()>> takeDelivered()
{
    QMutexLocker lock(&deliveredMutex());
    if (delivered().empty())
        return std::nullopt;
    std::function<void()> next = std::move(delivered().front());
    delivered().pop_front();
    return next;
}

} // namespace

// Posted from the one file thread, continuations reach the main thread in
// the order their work ended.
void deliver(std::function<void()> continuation)
{
    {
        QMutexLocker lock(&deliveredMutex());
        delivered().push_back(std::move(continuation));
    }
    platform::runOnMainDetail(nullptr, [] {
        if (std::optional<std::function<void()>> next = takeDelivered())
            (*next)();
    });
}

void finishPendingWork()
{
    // Bounded: a continuation may start further work (a write after the
    // check that decided it), but nothing goes on for ever.
    constexpr int kRounds = 16;
    for (int round = 0; round < kRounds; ++round) {
        waitUntilIdle();
        bool ran = false;
        while (std::optional<std::function<void()>> next = takeDelivered()) {
            (*next)();
            ran = true;
        }
        if (!ran)
            return;
    }
}

bool onFileThread()
{
    return isFileThread;
}

void waitUntilIdle()
{
    thread().waitForDone();
}

InlineScope::InlineScope(bool inlineRuns)
    : before_(FileWorker::inlineRuns)
{
    FileWorker::inlineRuns = inlineRuns;
}

InlineScope::~InlineScope()
{
    inlineRuns = before_;
}

} // namespace FileWorker
