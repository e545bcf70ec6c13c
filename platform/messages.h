// Notification windows and the user-interface thread's message loop.
//
// A window made by AllocateHWnd belongs to the user-interface thread: its
// procedure runs there, for each message posted to it, in posting order.
// A message posted to a window that is deallocated before the message is
// dispatched is dropped. On POSIX the loop runs over QtCore: messages are
// dispatched whenever the user-interface thread's Qt event loop runs, and by
// ProcessMessages.
//
// The user-interface thread is the thread of QCoreApplication::instance()
// (tests create a QCoreApplication), or the process's initial thread while
// no application object exists. On Windows the windows are real hidden
// top-level windows, so the system's own broadcasts reach them.
#pragma once

#include "platform/win32api.h"

#include <functional>

namespace kplat {

struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

using TWndMethod = std::function<void(TMessage&)>;

// A hidden notification window whose procedure is method.
HWND AllocateHWnd(TWndMethod method);
// Destroys the window; its waiting messages are dropped. Any thread.
void DeallocateHWnd(HWND wnd);

// On the user-interface thread: runs every message and every handed-over
// routine (TThread::Synchronize) that is waiting, including those queued
// meanwhile. Elsewhere it does nothing.
void ProcessMessages();

// Posts WM_DEVICECHANGE / DBT_DEVNODES_CHANGED (lParam 0) to every live
// notification window, as the system broadcasts a device change. Any thread.
void BroadcastDeviceChange();

// Whether the calling thread is the user-interface thread.
bool IsUiThread();

} // namespace kplat
