// Inside the platform seam: the queue of routines handed over to the
// user-interface thread. The queue is the same everywhere; each system's
// message loop wakes the user-interface thread to run it.
#pragma once

#include <functional>
#include <thread>

namespace kplat::detail {

// From a thread other than the user-interface thread: queues routine and
// waits until the user-interface thread has run it; rethrows its exception.
void HandOverAndWait(const std::function<void()>& routine);

// On the user-interface thread: runs the routines waiting so far, including
// those queued meanwhile; answers whether any ran.
bool RunHandOvers();

// On the user-interface thread: waits until done() answers true, running the
// routines handed over meanwhile (first those already waiting).
void WaitRunningHandOvers(const std::function<bool()>& done);

// On the user-interface thread: whether a routine handed over by the thread
// Owner is running now, the caller being inside it (perhaps deeply). Owner
// waits for that routine, so waiting for Owner there would never end.
bool IsRunningHandOverOf(std::thread::id Owner);

// On the user-interface thread, while a routine handed over by Owner runs:
// keeps Action to run right after that routine has returned and Owner has
// been let go. False, and Action dropped, when no such routine runs.
bool AfterHandOverOf(std::thread::id Owner, std::function<void()> Action);

// Makes WaitRunningHandOvers look at its condition again (a thread ended).
void NotifyUiWaiters();

// On the user-interface thread (elsewhere it does nothing): makes sure its
// message loop can be woken by other threads.
void PrepareUiWake();

// Asks the user-interface thread's message loop to run the waiting messages
// and routines soon. Any thread.
void WakeUiLoop();

} // namespace kplat::detail
