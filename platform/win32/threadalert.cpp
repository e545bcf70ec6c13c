// Alerting a thread on Windows: an empty asynchronous procedure call queued to
// it ends its alertable wait with WAIT_IO_COMPLETION, or its next one.
//
// The thread's handle is duplicated by the thread itself when its body
// starts and kept with the alert, so the thread object (and its identifier)
// cannot be reused by another thread while someone may still alert it.
#include "platform/threadalert.h"

#include <windows.h>

namespace kplat::detail {

struct ThreadAlert {
    HANDLE thread = nullptr;
    ThreadAlert() = default;
    ThreadAlert(const ThreadAlert&) = delete;
    ThreadAlert& operator=(const ThreadAlert&) = delete;
    ~ThreadAlert() {
        if (thread)
            CloseHandle(thread);
    }
};

namespace {

void CALLBACK EndWaitOnly(ULONG_PTR) {}

} // namespace

std::shared_ptr<ThreadAlert> CurrentThreadAlert() {
    auto alert = std::make_shared<ThreadAlert>();
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, GetCurrentThread(), self, &alert->thread, THREAD_SET_CONTEXT, FALSE,
                         0))
        alert->thread = nullptr;
    return alert;
}

void AlertThread(ThreadAlert& Alert) {
    if (Alert.thread)
        QueueUserAPC(&EndWaitOnly, Alert.thread, 0);
}

} // namespace kplat::detail
