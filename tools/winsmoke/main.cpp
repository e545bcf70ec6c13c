// kestrine-smoke: runs the Windows side of the platform seam and the HID
// layer against the system's own services (HID.dll, SetupApi.dll, user32,
// the version resource) and prints one line per check. Exit code 0 only when
// every check passed.
#include "tools/winsmoke/smoke.h"

#include "platform/trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace smoke {

namespace {

int gPassed = 0;
int gFailed = 0;
std::atomic<const char*> gSection{"start"};

// A hand-over or a wait that never ends is a failure, not a hang.
constexpr DWORD kWatchdogMs = 300000;

void StartWatchdog() {
    std::thread([] {
        Sleep(kWatchdogMs);
        std::printf("FAIL  timed out in section \"%s\"\n", gSection.load());
        std::fflush(stdout);
        ExitProcess(3);
    }).detach();
}

} // namespace

bool Check(bool ok, const std::string& what) {
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    ++(ok ? gPassed : gFailed);
    return ok;
}

void Note(const std::string& text) {
    std::printf("      %s\n", text.c_str());
    std::fflush(stdout);
}

void Section(const char* name) {
    gSection.store(name);
    std::printf("-- %s\n", name);
    std::fflush(stdout);
}

std::string Narrow(const WCHAR* text) {
    if (!text)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

std::string Narrow(const WideString& text) {
    return Narrow(text.c_str());
}

std::string Hex(unsigned long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llX", value);
    return buffer;
}

void SendDeviceChangeBroadcast(LPARAM lParam) {
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, lParam,
                            SMTO_ABORTIFHUNG, 10000, &answer);
        sent.store(true);
    });
    // Other processes' windows may be slow to answer while the system is
    // busy; ours must keep answering until the sender is done with all.
    PumpUntil([&] { return sent.load(); }, kWatchdogMs);
    sender.join();
}

} // namespace smoke

int main() {
    using namespace smoke;
    kplat::TraceToStderr(); // records only with KESTRINE_TRACE=1
    StartWatchdog();
    CheckSystem();
    CheckBinding();
    CheckNotificationWindow();
    CheckHandOver();
    CheckVersionResource();
    CheckController();
    std::printf("%d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
