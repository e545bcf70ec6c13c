// The thread class on Windows: routines handed over to the user-interface
// thread run from any message loop and inside WaitFor, and WaitFor keeps
// answering the messages that other threads send meanwhile.
#include "tools/winsmoke/smoke.h"

#include "platform/thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace smoke {

namespace {

// Runs a given body on its own thread; it is constructed with true and is started only by an
// explicit Start.
class BodyThread : public kplat::TThread {
public:
    explicit BodyThread(std::function<void()> body) : TThread(true), FBody(std::move(body)) {}
    // Terminate then WaitFor, so the body, which captures the caller's locals by reference, has
    // finished before those locals go away.
    ~BodyThread() override {
        Terminate();
        WaitFor();
    }
    BodyThread(const BodyThread&) = delete;
    BodyThread& operator=(const BodyThread&) = delete;

protected:
    void Execute() override { FBody(); }

private:
    std::function<void()> FBody;
};

void CheckWaitForRunsHandOvers() {
    // All fifty hand-overs have to run during the single WaitFor call below for ran to reach
    // kRoutines.
    constexpr int kRoutines = 50;
    int ran = 0;
    bool allOnUi = true;
    BodyThread thread([&] {
        for (int i = 0; i < kRoutines; ++i)
            kplat::Synchronize([&] {
                ++ran;
                allOnUi = allOnUi && kplat::IsUiThread();
            });
    });
    thread.Start();
    thread.WaitFor();
    Check(ran == kRoutines && allOnUi,
          "WaitFor on the user-interface thread runs the routines the thread hands over");
}

void CheckPlainLoopRunsHandOvers() {
    // Any loop that dispatches the thread's messages runs them, as Qt's does.
    std::atomic<bool> ran{false};
    BodyThread thread([&] { kplat::Synchronize([&] { ran.store(true); }); });
    thread.Start();
    MSG msg;
    // GetMessageW waits for the next message; the loop stops once the dispatched routine has set
    // ran, or when GetMessageW returns 0 or -1.
    while (!ran.load() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    thread.WaitFor();
    Check(ran.load(), "a plain GetMessage/DispatchMessage loop runs a handed-over routine");
}

void CheckWaitForAnswersSentMessages() {
    // A private message number; the reply 42 only marks that the answer came from this handler.
    constexpr UINT kAsk = WM_USER + 6;
    bool answeredOnUi = false;
    const HWND wnd = kplat::AllocateHWnd([&](kplat::TMessage& m) {
        if (m.Msg == kAsk) {
            answeredOnUi = kplat::IsUiThread();
            m.Result = 42;
        }
    });
    LRESULT answer = 0;
    bool synchronized = false;
    BodyThread thread([&] {
        // SendMessageW blocks the worker until the user-interface thread, sitting in WaitFor,
        // handles the message.
        answer = SendMessageW(wnd, kAsk, 0, 0);
        kplat::Synchronize([&] { synchronized = true; });
    });
    thread.Start();
    thread.WaitFor();
    Check(answer == 42 && answeredOnUi && synchronized,
          "WaitFor answers a message that the thread sends to a user-interface window");
    // Freed only after WaitFor, once the thread can no longer send to it.
    kplat::DeallocateHWnd(wnd);
}

} // namespace

void CheckHandOver() {
    Section("thread hand-over");
    CheckWaitForRunsHandOvers();
    CheckPlainLoopRunsHandOvers();
    CheckWaitForAnswersSentMessages();
}

} // namespace smoke
