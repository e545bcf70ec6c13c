// A thread object with a terminate flag that its body polls, that can be
// started, waited for, and that hands routines to the user-interface thread
// (see platform/messages.h for which thread that is).
//
// The hand-over queue is our own: the user-interface thread runs the routines
// between its messages (Qt event loop, ProcessMessages), in CheckSynchronize,
// and inside WaitFor, so a thread waiting for a routine and the
// user-interface thread waiting for that thread never block each other.
#pragma once

#include "platform/win32types.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kplat {

namespace detail {
struct ThreadAlert;
}

class TThread {
public:
    // The system thread is made by Start(): a C++ base cannot run the body
    // before the derived object exists. Create<T>(...) constructs and then
    // starts unless created suspended, as the thread class of the original
    // design does after construction.
    explicit TThread(bool CreateSuspended);
    // Terminates and waits for the body if it is still running. The derived
    // part is gone by then, so a derived class should stop the thread in its
    // own destructor (Terminate(); WaitFor();) when its body uses its members
    // or may not have been entered yet (the call of Execute itself needs the
    // derived object).
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    template <class T, class... Args> static T* Create(Args&&... args) {
        T* thread = new T(std::forward<Args>(args)...);
        thread->AfterConstruction();
        return thread;
    }
    void AfterConstruction();

    // Starts the body; does nothing once started.
    void Start();
    // Sets the terminate flag; the body decides when to end. An alertable
    // wait (SleepEx) that the body is in, or the next one it enters, ends at
    // once with WAIT_IO_COMPLETION, so a body that tests the flag after each
    // wait ends without waiting out its longest wait.
    void Terminate();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // Whether the body has ended.
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    bool Started() const { return FStarted.load(std::memory_order_acquire); }

    // Waits until the body has ended and returns ReturnValue. On the
    // user-interface thread it keeps running the routines that threads hand
    // over meanwhile (the routines first, so a hand-over pending when the
    // wait starts runs before the wait ends). Returns at once for a thread
    // never started, or when called from the thread itself. Must not be
    // called from inside a routine that this thread handed over: the thread
    // waits for that routine (see InHandOver and FreeWhenEnded).
    DWORD WaitFor();

    // On the user-interface thread: whether a routine that this thread handed
    // over is running now, the caller being inside it.
    bool InHandOver() const;

    // On the user-interface thread: deletes Thread once its body has ended,
    // waiting for that as WaitFor does. Called from inside a routine that
    // Thread handed over, where that wait would never end, it returns at once
    // and Thread is waited for and deleted right after the routine has
    // returned (so the caller should have terminated it).
    static void FreeWhenEnded(TThread* Thread);

    // When set, the object deletes itself after its body ends; it must then
    // have been made with new and must not be waited for or deleted by others.
    bool FreeOnTerminate() const { return FFreeOnTerminate.load(std::memory_order_acquire); }
    void SetFreeOnTerminate(bool value) {
        FFreeOnTerminate.store(value, std::memory_order_release);
    }

    DWORD ReturnValue() const { return FReturnValue.load(std::memory_order_acquire); }
    // The exception that ended the body, if any.
    std::exception_ptr FatalException() const;
    // The system thread identifier (GetCurrentThreadId inside the body).
    DWORD ThreadID() const { return FThreadID.load(std::memory_order_acquire); }

    // Runs routine on the user-interface thread while this thread waits; on
    // the user-interface thread itself it runs at once. An exception thrown by
    // the routine is rethrown here.
    void Synchronize(const std::function<void()>& routine);

protected:
    virtual void Execute() = 0;
    void SetReturnValue(DWORD value) { FReturnValue.store(value, std::memory_order_release); }

private:
    void Run();
    std::thread::id SystemId() const;

    bool FCreateSuspended;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<DWORD> FReturnValue{0};
    std::atomic<DWORD> FThreadID{0};
    mutable std::mutex FErrorLock; // guards FFatalException
    std::exception_ptr FFatalException;
    mutable std::mutex FLock; // guards FHandle: start, join, detach
    std::thread FHandle;
    std::mutex FAlertLock; // guards FAlert, set by the body when it starts
    std::shared_ptr<detail::ThreadAlert> FAlert;
};

// Runs routine on the user-interface thread while the caller waits (at once
// when called there). Rethrows the routine's exception in the caller.
void Synchronize(const std::function<void()>& routine);

// On the user-interface thread: runs the routines handed over so far and
// answers whether any ran. Elsewhere it does nothing.
bool CheckSynchronize();

} // namespace kplat
