// The user-interface thread on Windows: which thread it is, and waking it to
// run the routines that other threads hand over.
//
// A wake is a message posted to a hidden message-only window of the
// user-interface thread, so whichever loop dispatches that thread's messages
// (ours, Qt's, a plain GetMessage loop) runs the routines; the same wake sets
// an event that WaitFor waits on while the thread keeps taking sent messages.
#include "platform/win32/uiloop.h"
#include "platform/messages.h"
#include "platform/uithread.h"
#include "platform/win32/uiwake.h"

#include <atomic>
#include <exception>
#include <utility>

namespace kplat {

namespace {

// Static initialisation runs on the process's initial thread, which is the
// user-interface thread of the program (and the one Qt's application object
// lives on).
const DWORD gUiThreadId = GetCurrentThreadId();

constexpr const wchar_t* kWakeClassName = L"TKestrineWakeWindow";

std::atomic<HWND> gWakeWnd{nullptr};
// A wake message is on its way: later wakes need not post another.
std::atomic<bool> gWakePending{false};

thread_local int tDispatchDepth = 0;
thread_local std::exception_ptr tProcError;

UINT WakeMessage() {
    static const UINT message = RegisterWindowMessageW(L"Kestrine.UiWake");
    return message;
}

HANDLE UiWakeEvent() {
    // Auto-reset: a wake that comes before the wait is kept for it.
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

LRESULT CALLBACK WakeWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WakeMessage())
        return DefWindowProcW(wnd, msg, wParam, lParam);
    // Cleared before running, so a routine queued after the run posts anew.
    gWakePending.store(false);
    detail::RunHandOvers();
    return 0;
}

HWND CreateWakeWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = WakeWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWakeClassName;
    RegisterClassW(&wc); // fails harmlessly when already registered
    return CreateWindowExW(0, kWakeClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                           nullptr);
}

} // namespace

bool IsUiThread() {
    return GetCurrentThreadId() == gUiThreadId;
}

namespace detail {

void PrepareUiWake() {
    if (!IsUiThread() || gWakeWnd.load())
        return;
    const HWND wnd = CreateWakeWindow();
    if (!wnd)
        return;
    gWakeWnd.store(wnd);
    // Routines queued before the window existed may have gone unannounced.
    gWakePending.store(false);
    WakeUiLoop();
}

void WakeUiLoop() {
    SignalUiWaiters();
    if (gWakePending.exchange(true))
        return;
    // Before the wake window exists, a thread message still reaches our own
    // loop (ProcessMessages), and WaitFor waits on the event.
    const HWND wnd = gWakeWnd.load();
    const BOOL posted = wnd ? PostMessageW(wnd, WakeMessage(), 0, 0)
                            : PostThreadMessageW(gUiThreadId, WakeMessage(), 0, 0);
    if (!posted)
        gWakePending.store(false);
}

void SignalUiWaiters() {
    SetEvent(UiWakeEvent());
}

void WaitForUiWake() {
    const HANDLE event = UiWakeEvent();
    const DWORD result =
        MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    if (result == WAIT_OBJECT_0 + 1) {
        // Delivers the messages other threads send to our windows; posted
        // ones stay queued for the loop.
        MSG msg;
        DispatchScope scope;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        scope.RethrowProcError();
    }
}

bool IsWakeThreadMessage(const MSG& msg) {
    if (msg.hwnd != nullptr || msg.message != WakeMessage())
        return false;
    gWakePending.store(false);
    return true;
}

DispatchScope::DispatchScope() {
    ++tDispatchDepth;
}

DispatchScope::~DispatchScope() {
    --tDispatchDepth;
}

void DispatchScope::RethrowProcError() {
    if (std::exception_ptr error = std::exchange(tProcError, nullptr))
        std::rethrow_exception(error);
}

void KeepProcError(std::exception_ptr error) {
    // Window procedures are called back through the system, which cannot
    // carry a C++ exception: our own loop takes it and rethrows it once the
    // system call has returned. A loop that is not ours has nobody to give
    // it to.
    if (tDispatchDepth == 0 || tProcError)
        std::terminate();
    tProcError = std::move(error);
}

} // namespace detail
} // namespace kplat
