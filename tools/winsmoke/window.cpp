// The hidden notification window: a real top-level window whose procedure
// gets the messages posted to it, the system's broadcasts among them.
#include "tools/winsmoke/smoke.h"

#include <stdexcept>
#include <thread>
#include <vector>

namespace smoke {

namespace {

// One recorded call of the window procedure: the message, both parameters, and whether
// kplat::IsUiThread reported the user-interface thread at that moment.
struct Seen {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool onUiThread;
};

// Holds the procedure given to AllocateHWnd and keeps every message it receives in arrival order,
// so the checks can filter by message number afterwards.
class Recorder {
public:
    HWND Allocate() {
        // The lambda captures this, so the Recorder must outlive its window; each check
        // deallocates the window before the Recorder leaves scope.
        FWnd = kplat::AllocateHWnd([this](kplat::TMessage& m) { Take(m); });
        return FWnd;
    }
    // Returns copies of the matching entries in arrival order, or an empty vector when none
    // arrived.
    std::vector<Seen> Of(UINT msg) const {
        std::vector<Seen> found;
        for (const Seen& s : FSeen)
            if (s.msg == msg)
                found.push_back(s);
        return found;
    }
    void Clear() { FSeen.clear(); }

    // Message number that makes Take throw, used to see how an exception leaves the procedure.
    static constexpr UINT kThrow = WM_USER + 5;

private:
    void Take(kplat::TMessage& m) {
        // Recorded before the throw, so the throwing message also shows up in FSeen.
        FSeen.push_back(Seen{m.Msg, m.WParam, m.LParam, kplat::IsUiThread()});
        if (m.Msg == kThrow)
            throw std::runtime_error("thrown by the window procedure");
        // All other messages get the default handling, so the window still answers the system
        // normally.
        m.Result = DefWindowProcW(FWnd, m.Msg, m.WParam, m.LParam);
    }

    HWND FWnd = nullptr;
    std::vector<Seen> FSeen;
};

void CheckShape(HWND wnd) {
    Check(GetAncestor(wnd, GA_PARENT) == GetDesktopWindow(),
          "it is a top-level window (its parent is the desktop, not the message-only root)");
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_EXSTYLE));
    Check((style & WS_POPUP) && !(style & WS_VISIBLE) && (exStyle & WS_EX_TOOLWINDOW),
          "hidden tool-window popup (style " + Hex(style) + ", extended " + Hex(exStyle) + ")");
    RECT r{};
    GetWindowRect(wnd, &r);
    // Zero width and height: right equals left and bottom equals top.
    Check(r.right == r.left && r.bottom == r.top, "zero size");
    Check(GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId(),
          "it belongs to the user-interface thread");
}

void CheckPosted(Recorder& rec, HWND wnd) {
    PostMessageW(wnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, -1);
    std::thread other([wnd] {
        for (WPARAM i = 0; i < 3; ++i)
            PostMessageW(wnd, WM_USER + 1, i, 0);
    });
    // Joining makes sure all three posts are queued before anything is checked or pumped.
    other.join();
    // Posting only queues; nothing should be recorded until ProcessMessages dispatches.
    Check(rec.Of(WM_DEVICECHANGE).empty(), "nothing runs before the messages are processed");
    kplat::ProcessMessages();
    const auto changes = rec.Of(WM_DEVICECHANGE);
    Check(changes.size() == 1 && changes[0].wParam == DBT_DEVNODES_CHANGED &&
              changes[0].lParam == -1 && changes[0].onUiThread,
          "a posted WM_DEVICECHANGE / DBT_DEVNODES_CHANGED / -1 reaches the procedure once, on "
          "the user-interface thread");
    const auto others = rec.Of(WM_USER + 1);
    Check(others.size() == 3 && others[0].wParam == 0 && others[1].wParam == 1 &&
              others[2].wParam == 2,
          "messages posted from another thread arrive in posting order");
    // Cleared so the next check sees only its own messages.
    rec.Clear();
}

void CheckBroadcasts(Recorder& rec) {
    // The way the system announces a device change: sent to every top-level
    // window. A message-only window would never see it. The lParam marks our
    // own broadcast among any that the system sends meanwhile.
    constexpr LPARAM kMark = 0x4B53;
    SendDeviceChangeBroadcast(kMark);
    int ours = 0;
    std::string seen;
    for (const Seen& s : rec.Of(WM_DEVICECHANGE)) {
        // Every WM_DEVICECHANGE seen is kept as text, so a failure message shows what arrived
        // instead.
        seen += " " + Hex(s.wParam) + "/" + Hex(static_cast<ULONG_PTR>(s.lParam));
        if (s.wParam == DBT_DEVNODES_CHANGED && s.lParam == kMark)
            ++ours;
    }
    // Requiring exactly one catches both a missed broadcast and a duplicate delivery.
    Check(ours == 1, "a WM_DEVICECHANGE broadcast to the top-level windows reaches it once" +
                         (ours == 1 ? std::string() : " (seen:" + seen + ")"));
    rec.Clear();

    // Here ProcessMessages runs before counting, while the broadcast above is counted as soon as
    // the call returns.
    kplat::BroadcastDeviceChange();
    kplat::ProcessMessages();
    Check(rec.Of(WM_DEVICECHANGE).size() == 1, "BroadcastDeviceChange reaches it");
    rec.Clear();
}

void CheckThrowingProcedure(Recorder& rec, HWND wnd) {
    PostMessageW(wnd, Recorder::kThrow, 0, 0);
    // Queued behind the throwing message, to show the queue stays usable after the exception.
    PostMessageW(wnd, WM_USER + 2, 0, 0);
    bool caught = false;
    try {
        kplat::ProcessMessages();
    } catch (const std::runtime_error&) {
        caught = true;
    }
    Check(caught, "an exception of the procedure reaches the caller of ProcessMessages");
    // A second pump gives any message left waiting after the exception its turn; WM_USER + 2 must
    // be counted once across both calls.
    kplat::ProcessMessages();
    Check(rec.Of(WM_USER + 2).size() == 1, "the messages after it still run");
    rec.Clear();
}

void CheckDeallocation() {
    // A fresh Recorder per window, so these messages never mix with the main window's entries.
    Recorder rec;
    HWND wnd = rec.Allocate();
    PostMessageW(wnd, WM_USER + 3, 0, 0);
    // Deallocated while WM_USER + 3 is still queued; the pump afterwards must deliver nothing for
    // it.
    kplat::DeallocateHWnd(wnd);
    kplat::ProcessMessages();
    Check(rec.Of(WM_USER + 3).empty() && !IsWindow(wnd),
          "DeallocateHWnd destroys the window and drops its waiting messages");

    // From another thread: the window goes once its own thread runs again.
    Recorder other;
    wnd = other.Allocate();
    PostMessageW(wnd, WM_USER + 3, 0, 0);
    // Deallocating from a thread that does not own the window, then pumping on the owner's thread
    // before checking.
    std::thread([wnd] { kplat::DeallocateHWnd(wnd); }).join();
    kplat::ProcessMessages();
    Check(other.Of(WM_USER + 3).empty() && !IsWindow(wnd),
          "DeallocateHWnd from another thread drops the waiting messages and the window goes");
}

} // namespace

void CheckNotificationWindow() {
    Section("notification window");
    Recorder rec;
    const HWND wnd = rec.Allocate();
    // Stops the remaining checks when there is no window, adding GetLastError to the failure text.
    if (!Check(wnd != nullptr && IsWindow(wnd),
               "AllocateHWnd makes a window" +
                   (wnd ? std::string() : " (error " + std::to_string(GetLastError()) + ")")))
        return;
    CheckShape(wnd);
    CheckPosted(rec, wnd);
    CheckBroadcasts(rec);
    CheckThrowingProcedure(rec, wnd);
    // Deallocated before rec goes out of scope, since the procedure refers to rec.
    kplat::DeallocateHWnd(wnd);
    CheckDeallocation();
}

} // namespace smoke
