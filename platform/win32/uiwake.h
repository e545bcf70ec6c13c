// Inside the Windows seam: how the user-interface thread is woken.
//
// Other threads wake it in two ways at once: a message posted to a hidden
// wake window, so that any message loop (ours in ProcessMessages, Qt's in the
// application, a bare GetMessage loop) runs the handed-over routines; and an
// event, which the user-interface thread waits on inside WaitFor together
// with the messages that other threads send it.
#pragma once

namespace kplat::detail {

// On the user-interface thread: waits until another thread wakes it
// (WakeUiLoop, SignalUiWaiters), delivering the messages sent to this
// thread's windows meanwhile. Posted messages stay queued for the loop.
void WaitForUiWake();

// Any thread: ends a WaitForUiWake that is running or about to run.
void SignalUiWaiters();

} // namespace kplat::detail
