// The queue of routines handed over to the user-interface thread.
#include "platform/uithread.h"

#ifdef _WIN32
#include "platform/win32/uiwake.h"
#endif

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace kplat::detail {

namespace {

struct HandOver {
    const std::function<void()>* routine;
    bool done = false;
    std::exception_ptr error;
};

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
    HandOver item{&routine, false, nullptr};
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
        try {
            (*item->routine)();
        } catch (...) {
            item->error = std::current_exception();
        }
        {
            std::lock_guard guard(queue.lock);
            item->done = true; // the handing thread may free item from here on
        }
        queue.doneWake.notify_all();
        ran = true;
    }
    return ran;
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
