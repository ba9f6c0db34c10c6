#include "platform/FileWorker.h"

#include "platform/Scheduling.h"

#include <QThreadPool>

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

// Posted from the one file thread, continuations reach the main thread in
// the order their work ended.
void deliver(std::function<void()> continuation)
{
    platform::runOnMainDetail(nullptr, std::move(continuation));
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
