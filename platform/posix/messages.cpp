// Notification windows on POSIX: a window is a procedure registered under a
// handle that is never reused; posted messages wait in one queue in posting
// order and run on the user-interface thread.
#include "platform/messages.h"

#include "platform/posix/uiloop.h"
#include "platform/uithread.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace kplat {

namespace {

struct Window {
    TWndMethod method;
};

struct PostedMessage {
    std::uintptr_t window;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

struct WindowRegistry {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<Window>> windows; // in allocation order
    std::deque<PostedMessage> posted;
    std::uintptr_t next = 0x10000;
};

WindowRegistry& Windows() {
    // Never destroyed: threads may post while the process exits.
    static auto* registry = new WindowRegistry;
    return *registry;
}

std::uintptr_t Key(HWND wnd) {
    return reinterpret_cast<std::uintptr_t>(wnd);
}

} // namespace

HWND AllocateHWnd(TWndMethod method) {
    detail::PrepareUiWake();
    WindowRegistry& registry = Windows();
    std::lock_guard guard(registry.lock);
    const std::uintptr_t key = registry.next;
    registry.next += 2;
    registry.windows.emplace(key, std::make_shared<Window>(Window{std::move(method)}));
    return reinterpret_cast<HWND>(key);
}

void DeallocateHWnd(HWND wnd) {
    WindowRegistry& registry = Windows();
    std::lock_guard guard(registry.lock);
    if (registry.windows.erase(Key(wnd)) == 0)
        return;
    std::erase_if(registry.posted, [&](const PostedMessage& m) { return m.window == Key(wnd); });
}

void ProcessMessages() {
    if (!IsUiThread())
        return;
    detail::ProcessLoopEvents();
    detail::RunUiQueues();
}

void BroadcastDeviceChange() {
    WindowRegistry& registry = Windows();
    {
        std::lock_guard guard(registry.lock);
        for (const auto& entry : registry.windows)
            registry.posted.push_back(
                PostedMessage{entry.first, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0});
    }
    detail::WakeUiLoop();
}

namespace detail {

bool RunPostedMessages() {
    WindowRegistry& registry = Windows();
    bool ran = false;
    for (;;) {
        std::shared_ptr<Window> window;
        TMessage message{};
        {
            std::lock_guard guard(registry.lock);
            if (registry.posted.empty())
                return ran;
            const PostedMessage posted = registry.posted.front();
            registry.posted.pop_front();
            auto it = registry.windows.find(posted.window);
            if (it == registry.windows.end())
                continue; // the window went before its message was dispatched
            window = it->second;
            message = TMessage{posted.msg, posted.wParam, posted.lParam, 0};
        }
        // Outside the lock: the procedure may post, allocate or deallocate.
        if (window->method)
            window->method(message);
        ran = true;
    }
}

} // namespace detail
} // namespace kplat

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    kplat::WindowRegistry& registry = kplat::Windows();
    {
        std::lock_guard guard(registry.lock);
        if (hWnd == HWND_BROADCAST) {
            for (const auto& entry : registry.windows)
                registry.posted.push_back(kplat::PostedMessage{entry.first, Msg, wParam, lParam});
        } else {
            if (registry.windows.find(kplat::Key(hWnd)) == registry.windows.end()) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            registry.posted.push_back(kplat::PostedMessage{kplat::Key(hWnd), Msg, wParam, lParam});
        }
    }
    kplat::detail::WakeUiLoop();
    return TRUE;
}

LRESULT WINAPI DefWindowProcW(HWND, UINT, WPARAM, LPARAM) {
    // Our windows have no default behaviour for any message.
    return 0;
}
