// The thread class and the hand-over to the user-interface thread.
#include "platform/thread.h"

#include "platform/messages.h"
#include "platform/threadalert.h"
#include "platform/uithread.h"
#include "platform/win32api.h"

namespace kplat {

TThread::TThread(bool CreateSuspended) : FCreateSuspended(CreateSuspended) {}

TThread::~TThread() {
    if (Started() && !Finished()) {
        Terminate();
        WaitFor();
    }
    std::lock_guard guard(FLock);
    if (FHandle.joinable()) {
        if (FHandle.get_id() == std::this_thread::get_id())
            FHandle.detach();
        else
            FHandle.join();
    }
}

void TThread::AfterConstruction() {
    if (!FCreateSuspended)
        Start();
}

void TThread::Start() {
    std::lock_guard guard(FLock);
    if (FStarted.load(std::memory_order_acquire))
        return;
    FStarted.store(true, std::memory_order_release);
    detail::PrepareUiWake(); // the body's hand-overs must reach the loop
    FHandle = std::thread([this] { Run(); });
}

// The flag first: a body that takes its alert after this still sees the
// flag before its next wait, one that took it before is woken here.
void TThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
    std::shared_ptr<detail::ThreadAlert> alert;
    {
        std::lock_guard guard(FAlertLock);
        alert = FAlert;
    }
    if (alert)
        detail::AlertThread(*alert);
}

void TThread::Run() {
    {
        std::lock_guard guard(FAlertLock);
        FAlert = detail::CurrentThreadAlert();
    }
    FThreadID.store(GetCurrentThreadId(), std::memory_order_release);
    try {
        Execute();
    } catch (...) {
        std::lock_guard guard(FErrorLock);
        FFatalException = std::current_exception();
    }
    const bool freeSelf = FreeOnTerminate();
    FFinished.store(true, std::memory_order_release);
    detail::NotifyUiWaiters();
    if (freeSelf) {
        {
            // Start() may still be storing the handle.
            std::lock_guard guard(FLock);
            FHandle.detach();
        }
        delete this;
    }
}

DWORD TThread::WaitFor() {
    if (!Started())
        return ReturnValue();
    {
        std::lock_guard guard(FLock);
        if (FHandle.get_id() == std::this_thread::get_id())
            return ReturnValue(); // waiting for oneself would never end
    }
    // On the user-interface thread the body may be waiting for a hand-over:
    // keep running them until it has ended.
    if (IsUiThread())
        detail::WaitRunningHandOvers([this] { return Finished(); });
    std::lock_guard guard(FLock);
    if (FHandle.joinable())
        FHandle.join();
    return ReturnValue();
}

std::thread::id TThread::SystemId() const {
    std::lock_guard guard(FLock);
    return FHandle.get_id();
}

bool TThread::InHandOver() const {
    if (!Started() || !IsUiThread())
        return false;
    const std::thread::id id = SystemId();
    return id != std::thread::id() && detail::IsRunningHandOverOf(id);
}

void TThread::FreeWhenEnded(TThread* Thread) {
    if (!Thread)
        return;
    if (Thread->InHandOver() && detail::AfterHandOverOf(Thread->SystemId(), [Thread] {
            Thread->WaitFor();
            delete Thread;
        }))
        return;
    Thread->WaitFor();
    delete Thread;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard guard(FErrorLock);
    return FFatalException;
}

void TThread::Synchronize(const std::function<void()>& routine) {
    kplat::Synchronize(routine);
}

void Synchronize(const std::function<void()>& routine) {
    if (IsUiThread()) {
        detail::PrepareUiWake();
        routine();
    } else {
        detail::HandOverAndWait(routine);
    }
}

bool CheckSynchronize() {
    if (!IsUiThread())
        return false;
    detail::PrepareUiWake();
    return detail::RunHandOvers();
}

} // namespace kplat
