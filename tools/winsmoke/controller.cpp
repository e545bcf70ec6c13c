// The HID device controller over the system's own services: it binds them,
// posts itself the first notification, scans when that is dispatched, hands
// devices out with their read threads, answers HidVersion, and releases
// everything when destroyed, leaving a held device to its holder.
#include "tools/winsmoke/smoke.h"

#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"
#include "platform/services/hidservices.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace smoke {

namespace {

struct Observer {
    int Changes = 0;
    int Arrivals = 0;
    int Removals = 0;
    int Enumerated = 0;
    int Identified = 0;
    int Data = 0;
    int DataErrors = 0;
    int OffUiThread = 0; // deliveries seen on another thread
    int Unplugs = 0;

    void DeviceChange(TObject*) { ++Changes; }
    void Arrival(THidDevice*) { ++Arrivals; }
    void Removal(THidDevice*) { ++Removals; }
    // Inside the walk the device is accessible: its strings and capabilities
    // come from the system's HID class services.
    bool Enumerate(THidDevice* dev, std::int32_t idx) {
        ++Enumerated;
        const HIDD_ATTRIBUTES& a = dev->Attributes();
        const HIDP_CAPS caps = dev->Caps();
        Note("device " + std::to_string(idx) + ": " + Hex(a.VendorID) + ":" + Hex(a.ProductID) +
             " \"" + Narrow(dev->ProductName()) + "\", usage " + Hex(caps.UsagePage) + "/" +
             Hex(caps.Usage) + ", input report " + std::to_string(caps.InputReportByteLength) +
             " bytes, " + Narrow(dev->PnPInfo()->DevicePath()));
        if (a.Size == sizeof(HIDD_ATTRIBUTES) && caps.UsagePage != 0)
            ++Identified;
        return true;
    }
    void DeviceData(THidDevice*, BYTE, const void*, WORD) { ++Data; }
    void DeviceDataError(THidDevice*, DWORD) {
        ++DataErrors;
        if (!kplat::IsUiThread())
            ++OffUiThread;
    }
    void Unplug(THidDevice*) { ++Unplugs; }
};

constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The HID interfaces the system lists right now, counted directly.
int PresentInterfaces() {
    HDEVINFO set = SetupDiGetClassDevsW(&kHidInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    for (;;) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kHidInterfaceClass,
                                         static_cast<DWORD>(count), &data))
            break;
        ++count;
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

// The count once the system has settled: Wine's bus driver announces its
// devices a few seconds after the prefix starts.
int SettledInterfaces() {
    if (!BindSetupServices())
        return -1;
    int last = PresentInterfaces();
    for (int stable = 0, round = 0; stable < 4 && round < 40; ++round) {
        Sleep(500);
        const int now = PresentInterfaces();
        stable = now == last ? stable + 1 : 0;
        last = now;
    }
    UnbindSetupServices();
    return last;
}

// Our notification windows that the calling thread owns.
int NotificationWindows() {
    int count = 0;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND wnd, LPARAM counter) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(wnd, name, 64);
            if (std::wstring(name) == L"TKestrineUtilWindow")
                ++*reinterpret_cast<int*>(counter);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

bool FirstNotificationQueued() {
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_NOREMOVE) &&
           msg.wParam == DBT_DEVNODES_CHANGED && msg.lParam == -1;
}

// HID.dll's version block (empty when it has none).
std::vector<BYTE> HidVersionBlock() {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(L"HID.dll", &handle);
    if (size == 0)
        return {};
    std::vector<BYTE> block(size);
    GetFileVersionInfoW(L"HID.dll", 0, size, block.data());
    return block;
}

// The string table that HID.dll's Translation lists first, as eight hex
// digits ("" when it lists none).
std::wstring FirstListedTable(const std::vector<BYTE>& block) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (block.empty() ||
        !VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || !value ||
        length < 4)
        return {};
    WORD pair[2];
    std::memcpy(pair, value, sizeof pair);
    const DWORD key = (DWORD{pair[0]} << 16) | pair[1];
    std::wstring name;
    for (int shift = 28; shift >= 0; shift -= 4)
        name += L"0123456789ABCDEF"[(key >> shift) & 0xF];
    return name;
}

// HID.dll's FileVersion in one string table ("" when it has none there).
WideString HidFileVersion(const std::vector<BYTE>& block, const std::wstring& table) {
    LPVOID value = nullptr;
    UINT length = 0;
    const std::wstring path = L"StringFileInfo\\" + table + L"\\FileVersion";
    if (block.empty() || !VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value)
        return {};
    return static_cast<const WCHAR*>(value);
}

// A checked-out device with a data handler reads on its own thread over the
// system's overlapped I/O; checking it in stops the thread, which cancels its
// pending read itself.
void CheckReadThread(THidDeviceController& controller, Observer& observer, int present) {
    THidDevice* dev = nullptr;
    if (!Check(controller.CheckOutByIndex(dev, 0) && dev, "CheckOutByIndex(0)"))
        return;
    dev->SetOnDataError(MakeMethod(&observer, &Observer::DeviceDataError));
    dev->SetOnData(MakeMethod(&observer, &Observer::DeviceData));
    Note(std::string("read-write access: ") + (dev->HasReadWriteAccess() ? "yes" : "no"));
    PumpUntil([] { return false; }, 500);
    controller.CheckIn(dev);
    Note("reports read: " + std::to_string(observer.Data) +
         ", read errors: " + std::to_string(observer.DataErrors));
    Check(dev == nullptr && controller.NumCheckedOutDevices() == 0 &&
              controller.NumCheckedInDevices() == present,
          "CheckIn stops the read thread and takes the device back");
}

} // namespace

void CheckController() {
    Section("controller");
    const bool hidLoadedBefore = GetModuleHandleW(L"hid.dll") != nullptr;
    const int windowsBefore = NotificationWindows();

    const int present = SettledInterfaces();
    Note("HID interfaces present: " + std::to_string(present));

    auto* controller = new THidDeviceController(nullptr);
    Check(HidServicesBound(), "creating the controller binds the HID class services");
    Check(controller->HidGuid() == kHidInterfaceClass, "HidGuid from HidD_GetHidGuid");
    Check(NotificationWindows() == windowsBefore + 1, "it made its hidden notification window");
    Check(FirstNotificationQueued(),
          "it posted its first notification (WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, -1)");

    // The handlers are assigned as a form loads them, so assigning
    // OnDeviceChange scans nothing yet: the first scan is the one that the
    // posted notification starts.
    Observer observer;
    controller->BeginLoading();
    controller->SetOnArrival(MakeMethod(&observer, &Observer::Arrival));
    controller->SetOnRemoval(MakeMethod(&observer, &Observer::Removal));
    controller->SetOnEnumerate(MakeMethod(&observer, &Observer::Enumerate));
    controller->SetOnDeviceChange(MakeMethod(&observer, &Observer::DeviceChange));
    controller->Loaded();
    Check(observer.Changes == 0 && observer.Arrivals == 0 && controller->NumCheckedInDevices() == 0,
          "no scan before the message loop dispatches");

    kplat::ProcessMessages();
    Check(observer.Changes == 1, "the first notification's scan fires OnDeviceChange once");
    Check(observer.Arrivals == present && observer.Removals == 0 &&
              controller->NumCheckedInDevices() == present &&
              controller->NumCheckedOutDevices() == 0 && controller->NumUnpluggedDevices() == 0,
          "the first scan collects the " + std::to_string(present) +
              " interface(s) present, each reported by OnArrival");
    kplat::ProcessMessages();
    Check(observer.Changes == 1, "nothing more is pending after the first scan");

    // The system's own announcement, sent to every top-level window: the
    // scan finds the same interfaces again (matched by instance number), so
    // nothing arrives, nothing is removed and nothing changed.
    SendDeviceChangeBroadcast(0);
    Check(observer.Changes == 1 && observer.Arrivals == present && observer.Removals == 0 &&
              controller->NumCheckedInDevices() == present,
          "a device-change broadcast with nothing changed fires no event");

    Check(controller->Enumerate() == present && observer.Enumerated == present &&
              observer.Identified == present,
          "Enumerate hands out every device collected, identified through HID.dll");
    if (present > 0)
        CheckReadThread(*controller, observer, present);

    const WideString version = controller->HidVersion();
    const std::vector<BYTE> block = HidVersionBlock();
    const std::wstring listed = FirstListedTable(block);
    Note("HidVersion: \"" + Narrow(version) + "\"; HID.dll's Translation lists " +
         (listed.empty() ? std::string("no table") : Narrow(listed)) + " first");
    Check(!listed.empty() && !version.empty() && version == HidFileVersion(block, listed),
          "HidVersion answers with HID.dll's FileVersion from the table its Translation lists "
          "first");

    // The holder keeps its device past the controller: destroying the
    // controller unplugs it, closing the handle that its read thread has a
    // read pending on.
    THidDevice* held = nullptr;
    if (present > 0 && controller->CheckOutByIndex(held, 0) && held) {
        held->SetOnUnplug(MakeMethod(&observer, &Observer::Unplug));
        held->SetOnDataError(MakeMethod(&observer, &Observer::DeviceDataError));
        held->SetOnData(MakeMethod(&observer, &Observer::DeviceData));
        PumpUntil([] { return false; }, 300);
        observer.DataErrors = 0;
    }

    delete controller;
    if (held) {
        Check(observer.Unplugs == 1 && !held->IsPluggedIn(),
              "destroying the controller unplugs the held device; its OnUnplug fires once");
        Check(HidServicesBound() && HidP_GetCaps != nullptr,
              "the HID class services stay bound while the holder keeps it");
        // The read thread's failing cycles hand their errors over one by one.
        Check(PumpUntil([&] { return observer.DataErrors >= 3; }, 10000) &&
                  observer.OffUiThread == 0,
              "its read thread then reports OnDataError again and again, on the "
              "user-interface thread");
        delete held; // stops the thread while it hands errors over
        const int errorsAtRelease = observer.DataErrors;
        PumpUntil([] { return false; }, 300);
        Check(observer.DataErrors == errorsAtRelease,
              "the holder releases it: its read thread is stopped, nothing more is handed over");
    }
    Check(!HidServicesBound() && SetupDiGetClassDevsW == nullptr && HidD_GetAttributes == nullptr,
          "destroying the controller (and releasing the held device) releases both services");
    Check(NotificationWindows() == windowsBefore, "and its notification window");
    if (!hidLoadedBefore)
        Check(GetModuleHandleW(L"hid.dll") == nullptr, "HID.dll is unloaded again");
}

} // namespace smoke
