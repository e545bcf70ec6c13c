// The queue of routines handed over to the user-interface thread.
#include "platform/uithread.h"

#ifdef _WIN32
#include "platform/win32/uiwake.h"
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace kplat::detail {

namespace {

struct HandOver {
    const std::function<void()>* routine;
    std::thread::id owner; // the thread that handed it over and waits
    bool done = false;
    std::exception_ptr error;
};

// A hand-over that the user-interface thread is running now, and what is to
// run once its owner has been let go.
struct RunningHandOver {
    std::thread::id owner;
    std::vector<std::function<void()>> after;
};

// The hand-overs running now, innermost last: a routine may wait for another
// thread, which runs that thread's hand-overs within it. User-interface
// thread only, so unlocked; never destroyed, like the queue.
std::vector<RunningHandOver*>& Running() {
    static auto* running = new std::vector<RunningHandOver*>;
    return *running;
}

RunningHandOver* RunningOf(std::thread::id owner) {
    std::vector<RunningHandOver*>& running = Running();
    const auto frame = std::find_if(running.begin(), running.end(),
                                    [&](const RunningHandOver* r) { return r->owner == owner; });
    return frame == running.end() ? nullptr : *frame;
}

struct HandOverQueue {
    std::mutex lock;
    std::condition_variable uiWake;   // the user-interface thread waits here
    std::condition_variable doneWake; // handing threads wait here
    std::deque<HandOver*> items;
};

HandOverQueue& Queue() {
    // Never destroyed: threads may hand over while the process exits.
    static auto* queue = new HandOverQueue;
    return *queue;
}

HandOver* TakeNext(HandOverQueue& queue) {
    std::lock_guard guard(queue.lock);
    if (queue.items.empty())
        return nullptr;
    HandOver* item = queue.items.front();
    queue.items.pop_front();
    return item;
}

} // namespace

void HandOverAndWait(const std::function<void()>& routine) {
    HandOverQueue& queue = Queue();
    HandOver item{&routine, std::this_thread::get_id(), false, nullptr};
    {
        std::lock_guard guard(queue.lock);
        queue.items.push_back(&item);
    }
    queue.uiWake.notify_all();
    WakeUiLoop();
    {
        std::unique_lock guard(queue.lock);
        queue.doneWake.wait(guard, [&] { return item.done; });
    }
    if (item.error)
        std::rethrow_exception(item.error);
}

bool RunHandOvers() {
    HandOverQueue& queue = Queue();
    bool ran = false;
    while (HandOver* item = TakeNext(queue)) {
        RunningHandOver running{item->owner, {}};
        Running().push_back(&running);
        try {
            (*item->routine)();
        } catch (...) {
            item->error = std::current_exception();
        }
        Running().pop_back();
        {
            std::lock_guard guard(queue.lock);
            item->done = true; // the handing thread may free item from here on
        }
        queue.doneWake.notify_all();
        for (const std::function<void()>& action : running.after)
            action();
        ran = true;
    }
    return ran;
}

bool IsRunningHandOverOf(std::thread::id Owner) {
    return RunningOf(Owner) != nullptr;
}

bool AfterHandOverOf(std::thread::id Owner, std::function<void()> Action) {
    RunningHandOver* running = RunningOf(Owner);
    if (!running)
        return false;
    running->after.push_back(std::move(Action));
    return true;
}

void WaitRunningHandOvers(const std::function<bool()>& done) {
    HandOverQueue& queue = Queue();
    for (;;) {
        RunHandOvers();
        std::unique_lock guard(queue.lock);
        if (!queue.items.empty())
            continue;
        if (done())
            return;
#ifdef _WIN32
        // Messages that other threads send to this thread's windows must
        // still be answered while it waits, or a sender would hang.
        guard.unlock();
        WaitForUiWake();
#else
        queue.uiWake.wait(guard, [&] { return !queue.items.empty() || done(); });
#endif
    }
}

void NotifyUiWaiters() {
    HandOverQueue& queue = Queue();
    {
        // Taking the lock orders this after a waiter's test of its condition.
        std::lock_guard guard(queue.lock);
    }
    queue.uiWake.notify_all();
#ifdef _WIN32
    SignalUiWaiters();
#endif
}

} // namespace kplat::detail
