// The smoke program's checks: each prints one line, and the program ends
// with the count of passed and failed checks.
#pragma once

#include "platform/messages.h"
#include "platform/win32types.h"

#include <string>

namespace smoke {

// Records and prints one check; answers ok.
bool Check(bool ok, const std::string& what);
// Prints a line of information (no check).
void Note(const std::string& text);
// Names the section running, for the watchdog's message.
void Section(const char* name);

std::string Narrow(const WCHAR* text);
std::string Narrow(const WideString& text);
std::string Hex(unsigned long long value);

// The sections, in running order.
void CheckSystem();
void CheckBinding();
void CheckNotificationWindow();
void CheckHandOver();
void CheckVersionResource();
void CheckController();

// Sends WM_DEVICECHANGE / DBT_DEVNODES_CHANGED / lParam to every top-level
// window from another thread, as the system announces a device change, while
// this thread keeps running its messages; returns once the send is over.
void SendDeviceChangeBroadcast(LPARAM lParam);

// Runs ProcessMessages until done() answers true or timeoutMs passes, waiting
// for messages in between; answers done().
template <class Done> bool PumpUntil(Done done, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        kplat::ProcessMessages();
        if (done())
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        const DWORD left = static_cast<DWORD>(end - now);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, left < 50 ? left : 50, QS_ALLINPUT);
    }
}

} // namespace smoke
