#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// The thread that reads and writes the tabs' files. Work runs there one piece
// at a time, in the order it was asked for, so two writes of a file never
// interleave and a read asked after a write sees what it wrote. What a piece
// finds goes back to the main thread, where its continuation runs from the
// event loop; the window goes on meanwhile (typing, painting, timers), so a
// continuation finds the tabs as they are by then, not as they were.
namespace FileWorker {

// Runs work on the file thread, then done(result) on the main thread, unless
// context is gone by then. Under an InlineScope both run at once, in the
// caller.
template <typename Result>
void run(QObject* context, std::function<Result()> work, std::function<void(Result)> done);

// Blocks until the file thread is idle; continuations wait for the event
// loop (or are dropped with their context). For teardown: a write under way
// must not be cut short by the end of the process.
void waitUntilIdle();
// At the end of the process, once the event loop has stopped: waits for the
// work under way and runs the continuations of what has ended, so that a
// write that ends now is known (its tab marked saved, the stored session
// told) before the process exits.
void finishPendingWork();

// While one lives, run() does its work and its continuation at once on the
// calling thread: for a save the window waits for anyway (the Save of a
// close question), and for tests that look at a save's result right after
// asking for it.
class InlineScope {
public:
    explicit InlineScope(bool inlineRuns = true);
    ~InlineScope();
    InlineScope(const InlineScope&) = delete;
    InlineScope& operator=(const InlineScope&) = delete;

private:
    bool before_;
};

// Whether the calling thread is the file thread (for tests that hold its
// writes and not the session writer's).
bool onFileThread();

// --- Implementation details

bool runsInline();
void start(std::function<void()> work);
void deliver(std::function<void()> continuation);

template <typename Result>
void run(QObject* context, std::function<Result()> work, std::function<void(Result)> done)
{
    if (runsInline()) {
        Result result = work();
        done(std::move(result));
        return;
    }
    QPointer<QObject> guard(context);
    start([work = std::move(work), done = std::move(done), guard]() mutable {
        auto result = std::make_shared<Result>(work());
        // Kept out of the work's own closure: the continuation (and what it
        // holds) is always let go on the main thread.
        deliver([result, done = std::move(done), guard]() mutable {
            if (!guard.isNull())
                done(std::move(*result));
        });
    });
}

} // namespace FileWorker
