// Notification windows on Windows: real hidden top-level windows (tool
// window, popup, zero size; not message-only), so the device-change messages
// that the system broadcasts to top-level windows reach them. Their
// procedure hands every message to the window's method.
#include "platform/messages.h"

#include "platform/uithread.h"
#include "platform/win32/uiloop.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kplat {

namespace {

constexpr const wchar_t* kClassName = L"TKestrineUtilWindow";

struct Window {
    TWndMethod method;
};

struct WindowRegistry {
    std::mutex lock;
    std::map<HWND, std::shared_ptr<Window>> windows;
};

WindowRegistry& Windows() {
    // Never destroyed: threads may post while the process exits.
    static auto* registry = new WindowRegistry;
    return *registry;
}

std::shared_ptr<Window> FindUtilWindow(HWND wnd) {
    WindowRegistry& registry = Windows();
    std::lock_guard guard(registry.lock);
    const auto it = registry.windows.find(wnd);
    return it == registry.windows.end() ? nullptr : it->second;
}

// Asks the owning thread to destroy a window deallocated elsewhere: only that
// thread may.
UINT DestroyRequestMessage() {
    static const UINT message = RegisterWindowMessageW(L"Kestrine.DeallocateHWnd");
    return message;
}

LRESULT CALLBACK UtilWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const std::shared_ptr<Window> window = FindUtilWindow(wnd);
    if (!window) {
        if (msg == DestroyRequestMessage()) {
            DestroyWindow(wnd);
            return 0;
        }
        // Creation messages, and messages that reach a deallocated window.
        return DefWindowProcW(wnd, msg, wParam, lParam);
    }
    TMessage message{msg, wParam, lParam, 0};
    try {
        // The copy keeps the method alive if it deallocates its own window.
        if (window->method)
            window->method(message);
    } catch (...) {
        detail::KeepProcError(std::current_exception());
    }
    return message.Result;
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

void RegisterUtilClass() {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = UtilWndProc;
        wc.hInstance = Instance();
        wc.lpszClassName = kClassName;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    (void)registered;
}

} // namespace

// The window belongs to the calling thread, as every window does on Windows;
// the HID layer makes its windows on the user-interface thread.
HWND AllocateHWnd(TWndMethod method) {
    detail::PrepareUiWake();
    RegisterUtilClass();
    const HWND wnd = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, Instance(), nullptr);
    if (!wnd)
        return nullptr;
    WindowRegistry& registry = Windows();
    std::lock_guard guard(registry.lock);
    registry.windows[wnd] = std::make_shared<Window>(Window{std::move(method)});
    return wnd;
}

void DeallocateHWnd(HWND wnd) {
    std::shared_ptr<Window> window;
    {
        WindowRegistry& registry = Windows();
        std::lock_guard guard(registry.lock);
        const auto it = registry.windows.find(wnd);
        if (it == registry.windows.end())
            return;
        window = std::move(it->second);
        registry.windows.erase(it);
    }
    // From here on the procedure no longer reaches the method, so messages
    // still waiting for the window are dropped.
    if (GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId())
        DestroyWindow(wnd);
    else
        PostMessageW(wnd, DestroyRequestMessage(), 0, 0);
}

void ProcessMessages() {
    if (!IsUiThread())
        return;
    detail::PrepareUiWake();
    for (;;) {
        bool ran = false;
        MSG msg;
        for (;;) {
            detail::DispatchScope scope;
            const BOOL got = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
            scope.RethrowProcError(); // a sent message's procedure threw
            if (!got)
                break;
            if (msg.message == WM_QUIT) {
                // The quit request belongs to the program's main loop.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            ran = true;
            if (detail::IsWakeThreadMessage(msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            scope.RethrowProcError();
        }
        if (detail::RunHandOvers())
            ran = true;
        if (!ran)
            return;
    }
}

void BroadcastDeviceChange() {
    std::vector<HWND> targets;
    {
        WindowRegistry& registry = Windows();
        std::lock_guard guard(registry.lock);
        for (const auto& entry : registry.windows)
            targets.push_back(entry.first);
    }
    for (const HWND wnd : targets)
        PostMessageW(wnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

} // namespace kplat
