// Inside the platform seam: ending another thread's alertable wait.
//
// Telling a thread to end (TThread::Terminate) must not wait for the longest
// wait of its body: an alert ends the alertable SleepEx that the thread is in,
// or the next one it enters, which then returns WAIT_IO_COMPLETION as for a
// queued asynchronous procedure call on Windows (which is what it is there).
#pragma once

#include <memory>

namespace kplat::detail {

// The alert of one thread; kept by whoever may alert it, valid after the
// thread has ended (alerting it then does nothing).
struct ThreadAlert;

// The calling thread's alert.
std::shared_ptr<ThreadAlert> CurrentThreadAlert();

// Ends the alertable wait that the alert's thread is in, or its next one.
// Any thread.
void AlertThread(ThreadAlert& Alert);

} // namespace kplat::detail
