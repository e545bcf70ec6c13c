// Notification windows, the user-interface thread's message loop, and the
// thread class with its hand-over to the user-interface thread. The test
// program's QCoreApplication makes the initial thread the user-interface one.
#include "platform/messages.h"
#include "platform/thread.h"
#include "platform/win32api.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kplat::TMessage;

namespace {

// Long enough never to expire in a passing run.
constexpr int kSafetyMs = 20000;

// Runs the Qt event loop until quit() or the safety timeout.
class EventLoop {
public:
    // The single-shot timer ends Run after kSafetyMs even if Quit never comes, so a lost message
    // fails the checks instead of hanging.
    EventLoop() { QTimer::singleShot(kSafetyMs, &loop_, &QEventLoop::quit); }
    void Run() { loop_.exec(); }
    void Quit() { loop_.quit(); }

private:
    QEventLoop loop_;
};

// ---- notification windows ----

TEST(Messages, PostedMessagesArriveInPostingOrderOnTheUserInterfaceThread) {
    // Two threads each post 2000 messages under their own message number; interleaving is free,
    // but each sender's wParams must arrive in order and every call must run on the user-interface
    // thread.
    std::vector<TMessage> seen;
    bool allOnUi = true;
    HWND wnd = kplat::AllocateHWnd([&](TMessage& m) {
        seen.push_back(m);
        allOnUi = allOnUi && kplat::IsUiThread();
    });
    ASSERT_NE(wnd, nullptr);
    constexpr WPARAM kEach = 2000;
    // lParam -1 marks this thread's messages and 0 the main thread's, checked below.
    std::thread poster([&] {
        for (WPARAM i = 0; i < kEach; ++i)
            PostMessageW(wnd, WM_USER + 1, i, -1);
    });
    for (WPARAM i = 0; i < kEach; ++i)
        EXPECT_TRUE(PostMessageW(wnd, WM_USER + 2, i, 0));
    poster.join();
    // The poster is joined first, so all 4000 messages are queued when ProcessMessages runs them.
    kplat::ProcessMessages();

    ASSERT_EQ(seen.size(), 2 * kEach);
    // next[from] is the next wParam expected from each sender; e.g. after 0 and 1 from the poster,
    // its next must be 2.
    WPARAM next[2] = {0, 0};
    for (const TMessage& m : seen) {
        const int from = m.Msg == WM_USER + 1 ? 0 : 1;
        EXPECT_EQ(m.WParam, next[from]++);
        EXPECT_EQ(m.LParam, from == 0 ? -1 : 0);
    }
    EXPECT_TRUE(allOnUi);
    kplat::DeallocateHWnd(wnd);
}

// A plain QEventLoop, without ProcessMessages, dispatches messages posted from another thread; the
// third call quits it.
TEST(Messages, TheQtEventLoopDispatchesMessagesPostedFromAnotherThread) {
    EventLoop loop;
    int calls = 0;
    HWND wnd = kplat::AllocateHWnd([&](TMessage&) {
        if (++calls == 3)
            loop.Quit();
    });
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            PostMessageW(wnd, WM_USER, 0, 0);
    });
    loop.Run();
    poster.join();
    EXPECT_EQ(calls, 3);
    kplat::DeallocateHWnd(wnd);
}

// A message queued for a window that is then deallocated is dropped, and posting to the freed
// handle fails with ERROR_INVALID_WINDOW_HANDLE.
TEST(Messages, AWindowDeallocatedBeforeDispatchGetsNothing) {
    int calls = 0;
    HWND wnd = kplat::AllocateHWnd([&](TMessage&) { ++calls; });
    EXPECT_TRUE(PostMessageW(wnd, WM_USER, 0, 0));
    kplat::DeallocateHWnd(wnd);
    kplat::ProcessMessages();
    EXPECT_EQ(calls, 0);
    // Cleared so the check below shows PostMessageW set the error.
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(wnd, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Messages, AProcedureMayPostAndMayDeallocateItsOwnWindow) {
    std::vector<WPARAM> seen;
    HWND wnd = nullptr;
    // wnd is assigned before any post, so the procedure, capturing it by reference, sees the real
    // handle.
    wnd = kplat::AllocateHWnd([&](TMessage& m) {
        seen.push_back(m.WParam);
        if (m.WParam == 1)
            PostMessageW(wnd, WM_USER, 2, 0); // runs in the same ProcessMessages
        if (m.WParam == 2)
            kplat::DeallocateHWnd(wnd);
    });
    PostMessageW(wnd, WM_USER, 1, 0);
    kplat::ProcessMessages();
    // The procedure freed its window while handling 2, so 3 is never delivered and seen stays {1,
    // 2}.
    PostMessageW(wnd, WM_USER, 3, 0);
    kplat::ProcessMessages();
    EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2}));
}

// BroadcastDeviceChange, called from another thread, reaches every live window with
// WM_DEVICECHANGE and DBT_DEVNODES_CHANGED; c was freed first and gets nothing.
TEST(Messages, DeviceChangeBroadcastReachesEveryLiveWindowFromAnyThread) {
    std::vector<TMessage> first, second, dead;
    HWND a = kplat::AllocateHWnd([&](TMessage& m) { first.push_back(m); });
    HWND b = kplat::AllocateHWnd([&](TMessage& m) {
        second.push_back(m);
        // Result from DefWindowProcW is checked below to be 0 for this message.
        m.Result = DefWindowProcW(b, m.Msg, m.WParam, m.LParam);
    });
    HWND c = kplat::AllocateHWnd([&](TMessage& m) { dead.push_back(m); });
    kplat::DeallocateHWnd(c);
    std::thread(kplat::BroadcastDeviceChange).join();
    kplat::ProcessMessages();

    for (const auto* got : {&first, &second}) {
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ(got->front().Msg, WM_DEVICECHANGE);
        EXPECT_EQ(got->front().WParam, DBT_DEVNODES_CHANGED);
    }
    EXPECT_TRUE(dead.empty());
    EXPECT_EQ(second.front().Result, 0);
    kplat::DeallocateHWnd(a);
    kplat::DeallocateHWnd(b);
}

// ---- thread class ----

// A thread whose body is a function; it stops itself before its members go.
class FnThread : public kplat::TThread {
public:
    // Suspended by default so a test can set up before Start.
    explicit FnThread(std::function<void(FnThread&)> body, bool suspended = true)
        : TThread(suspended), body_(std::move(body)) {}
    // Stops and waits here, before body_ is destroyed; the base destructor runs only after the
    // members are gone, too late for a body that still calls body_.
    ~FnThread() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(FnThread&)> body_;
};

// The body runs off the user-interface thread; Synchronize runs the routine on the user-interface
// thread, here while it sits in WaitFor, and returns only afterwards, so callerSawIt sees value 1.
TEST(Thread, SynchronizeRunsTheRoutineOnTheUserInterfaceThreadWhileTheCallerWaits) {
    int value = 0;
    bool onUi = false;
    bool callerSawIt = false;
    bool callerOnUi = true;
    FnThread thread([&](FnThread& self) {
        callerOnUi = kplat::IsUiThread();
        self.Synchronize([&] {
            value = 1;
            onUi = kplat::IsUiThread();
        });
        callerSawIt = value == 1;
    });
    thread.Start();
    thread.WaitFor();
    EXPECT_FALSE(callerOnUi);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(onUi);
    EXPECT_TRUE(callerSawIt);
    EXPECT_TRUE(thread.Finished());
}

// Called on the user-interface thread, Synchronize runs the routine straight away instead of
// queuing it.
TEST(Thread, SynchronizeOnTheUserInterfaceThreadRunsAtOnce) {
    bool ran = false;
    kplat::Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// An exception thrown by the routine on the user-interface thread comes back out of Synchronize in
// the body's thread.
TEST(Thread, SynchronizeRethrowsTheRoutinesExceptionInTheCaller) {
    bool caught = false;
    FnThread thread([&](FnThread& self) {
        try {
            self.Synchronize([] { throw std::runtime_error("routine failed"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(caught);
}

// The user-interface thread is only in WaitFor here, so WaitFor itself must run all 5000
// hand-overs for the body to end.
TEST(Thread, WaitForRunsThousandsOfHandOversWithoutDeadlock) {
    constexpr int kRoutines = 5000;
    int ran = 0; // touched on the user-interface thread only
    FnThread thread([&](FnThread& self) {
        for (int i = 0; i < kRoutines; ++i)
            self.Synchronize([&] { ++ran; });
    });
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(ran, kRoutines);
}

// Equality of ran and made means each hand-over the body made ran exactly once, including the one
// pending when Terminate came.
TEST(Thread, StoppingAThreadThatKeepsHandingOverRunsEveryHandOver) {
    int ran = 0;
    std::atomic<int> made{0};
    FnThread thread([&](FnThread& self) {
        while (!self.Terminated()) {
            self.Synchronize([&] { ++ran; });
            ++made;
        }
    });
    thread.Start();
    // ran is touched only on this thread, inside the routines ProcessMessages runs.
    while (ran < 1000)
        kplat::ProcessMessages();
    thread.Terminate();
    thread.WaitFor();
    EXPECT_EQ(ran, made.load());
}

// The routine is left waiting until WaitFor starts, which then runs it before the thread counts as
// finished.
TEST(Thread, AHandOverPendingWhenWaitForStartsRunsBeforeTheThreadEnds) {
    std::atomic<bool> handing{false};
    bool ran = false;
    bool finishedWhenRun = true;
    FnThread thread([&](FnThread& self) {
        handing = true;
        self.Synchronize([&] {
            ran = true;
            finishedWhenRun = self.Finished();
        });
    });
    thread.Start();
    while (!handing)
        std::this_thread::sleep_for(1ms);
    // Gives the hand-over time to be queued; nothing on this thread runs it before WaitFor.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran); // nobody has run it yet
    thread.WaitFor();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(finishedWhenRun);
    EXPECT_TRUE(thread.Finished());
}

// A plain QEventLoop also runs queued hand-overs; the routine itself quits the loop.
TEST(Thread, TheQtEventLoopRunsHandOvers) {
    EventLoop loop;
    bool ran = false;
    FnThread thread([&](FnThread& self) {
        self.Synchronize([&] {
            ran = true;
            loop.Quit();
        });
    });
    thread.Start();
    loop.Run();
    EXPECT_TRUE(ran);
    thread.WaitFor();
}

// outer waits for inner off the user-interface thread; seen is 1 only if that wait returned after
// inner's body stored 1.
TEST(Thread, ThreadsCanWaitForEachOther) {
    std::atomic<int> order{0};
    FnThread inner([&](FnThread&) {
        std::this_thread::sleep_for(20ms);
        order = 1;
    });
    int seen = -1;
    FnThread outer([&](FnThread&) {
        inner.WaitFor();
        seen = order;
    });
    inner.Start();
    outer.Start();
    outer.WaitFor();
    EXPECT_EQ(seen, 1);
}

// Telling a thread to end wakes the alertable wait it is in, or enters next,
// with WAIT_IO_COMPLETION; a wait that ran out would give 0.
TEST(Thread, TerminateEndsTheBodysAlertableWait) {
    for (const bool waitingFirst : {true, false}) {
        SCOPED_TRACE(waitingFirst ? "terminated while waiting" : "terminated before waiting");
        std::atomic<bool> ready{false};
        std::atomic<DWORD> woken{0};
        FnThread thread([&](FnThread& self) {
            ready = true;
            // With waitingFirst false the body spins until terminated, so its SleepEx starts after
            // Terminate and must still return at once with WAIT_IO_COMPLETION.
            if (!waitingFirst)
                while (!self.Terminated())
                    std::this_thread::sleep_for(1ms);
            woken = SleepEx(kSafetyMs, TRUE);
        });
        thread.Start();
        while (!ready)
            std::this_thread::sleep_for(1ms);
        if (waitingFirst)
            std::this_thread::sleep_for(20ms); // in its wait by now, or soon
        thread.Terminate();
        thread.WaitFor();
        EXPECT_EQ(woken.load(), static_cast<DWORD>(WAIT_IO_COMPLETION));
    }
}

// Set by CountedThread's destructor and polled from the user-interface thread's timer.
std::atomic<bool> gFreedFromItsHandOver{false};

class CountedThread : public FnThread {
public:
    using FnThread::FnThread;
    ~CountedThread() override { gFreedFromItsHandOver = true; }
};

// Inside a routine that a thread handed over, waiting for that thread would
// never end: FreeWhenEnded returns, and the thread is waited for and freed
// once the routine has returned.
TEST(Thread, FreeWhenEndedFromTheThreadsOwnHandOverFreesItAfterTheRoutine) {
    gFreedFromItsHandOver = false;
    bool insideSeen = false;
    bool freedInside = true;
    std::atomic<bool> done{false};
    auto* thread = new CountedThread([&](FnThread& self) {
        self.Synchronize([&] {
            // InHandOver is true inside the routine the thread handed over and false from outside,
            // as checked before Start.
            insideSeen = self.InHandOver();
            self.Terminate();
            // Waiting for the thread here would never end, since it is blocked in this
            // Synchronize; freedInside false shows the delete is deferred.
            kplat::TThread::FreeWhenEnded(&self);
            freedInside = gFreedFromItsHandOver;
        });
        // The body continues once the routine returns, so done is set before the thread ends and
        // is freed.
        done = true;
    });
    EXPECT_FALSE(thread->InHandOver());
    thread->Start();
    EventLoop loop;
    // Polls every 5 ms for the destructor flag and quits the loop once the deferred free has run;
    // the loop's safety timer bounds the wait.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (gFreedFromItsHandOver)
            loop.Quit();
    });
    poll.start(5);
    loop.Run();
    EXPECT_TRUE(insideSeen);
    EXPECT_FALSE(freedInside);
    EXPECT_TRUE(done);
    EXPECT_TRUE(gFreedFromItsHandOver);
}

std::atomic<bool> gLoopStarted{false};
std::atomic<bool> gLoopEnded{false};

// Leaves stopping to the base destructor; its body uses nothing of its own.
class LoopThread : public kplat::TThread {
public:
    LoopThread() : TThread(true) {}

protected:
    void Execute() override {
        gLoopStarted = true;
        while (!Terminated())
            std::this_thread::sleep_for(1ms);
        gLoopEnded = true;
    }
};

TEST(Thread, DestroyingARunningThreadTerminatesAndWaitsForIt) {
    // Both: a repeated run must again wait for its own body to start.
    gLoopStarted = false;
    gLoopEnded = false;
    auto* thread = new LoopThread;
    thread->Start();
    // The body must be running: before that, the derived part the thread is
    // about to call into would already be gone.
    while (!gLoopStarted)
        std::this_thread::sleep_for(1ms);
    // The base destructor terminates the thread and waits for it, so gLoopEnded is set before
    // delete returns.
    delete thread;
    EXPECT_TRUE(gLoopEnded);
}

std::atomic<bool> gFreed{false};

class SelfFreeingThread : public kplat::TThread {
public:
    explicit SelfFreeingThread(bool suspended) : TThread(suspended) {}
    ~SelfFreeingThread() override { gFreed = true; }

protected:
    void Execute() override { SetReturnValue(7); }
};

// With FreeOnTerminate set the thread deletes itself once Execute ends; the loop waits up to
// kSafetyMs for its destructor's flag.
TEST(Thread, FreeOnTerminateDeletesTheObjectWhenTheBodyEnds) {
    gFreed = false;
    auto* thread = new SelfFreeingThread(true);
    // FreeOnTerminate starts out false.
    EXPECT_FALSE(thread->FreeOnTerminate());
    thread->SetFreeOnTerminate(true);
    thread->Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSafetyMs);
    while (!gFreed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(gFreed);
}

// Create starts the thread unless its last argument is true; an exception escaping the body is
// kept in FatalException instead of leaving the thread.
TEST(Thread, CreateStartsUnlessSuspendedAndTheBodysResultIsKept) {
    std::atomic<bool> ran{false};
    std::unique_ptr<FnThread> running(
        kplat::TThread::Create<FnThread>([&](FnThread&) { ran = true; }, false));
    running->WaitFor();
    EXPECT_TRUE(ran);

    std::unique_ptr<FnThread> suspended(
        kplat::TThread::Create<FnThread>([](FnThread&) { throw std::runtime_error("x"); }, true));
    EXPECT_FALSE(suspended->Started());
    EXPECT_EQ(suspended->WaitFor(), 0u); // never started: returns at once
    suspended->Start();
    suspended->WaitFor();
    EXPECT_NE(suspended->FatalException(), nullptr);
    // ThreadID is the body's thread, not the one that created the object.
    EXPECT_NE(suspended->ThreadID(), GetCurrentThreadId());
}

} // namespace
