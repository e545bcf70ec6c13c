// THidDeviceController's scan: collecting the interfaces present, then the
// removal, duplicate and arrival passes, and the counters set from the list.
#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"
#include "hid/HidDeviceControllerWalk.h"
#include "platform/services/hidservices.h"
#include "platform/trace.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <unordered_set>

// The fresh devices of one scan that are not in the list (yet): released
// with the scan, and the list settled, if a handler's exception ends it.
class THidDeviceController::TScanState {
public:
    explicit TScanState(THidDeviceController& Controller) : FController(Controller) {}
    ~TScanState() {
        for (THidDevice* device : Fresh)
            if (device)
                FController.DiscardFresh(device);
        if (!FFinished)
            FController.SettleAfterFailedScan();
    }
    TScanState(const TScanState&) = delete;
    TScanState& operator=(const TScanState&) = delete;

    void Finished() { FFinished = true; }

    std::vector<THidDevice*> Fresh;

private:
    THidDeviceController& FController;
    bool FFinished = false;
};

// --- The scan ---

void THidDeviceController::DeviceChange() {
    TWalk walk(*this);
    const std::uint64_t scan = ++FScanCount;
    bool changed = FLParam == -1;
    TScanState state(*this);
    CollectDevices(state.Fresh);
    RemovalPass(state.Fresh, changed);
    DuplicatePass(state.Fresh);
    ArrivalPass(state.Fresh, scan, changed);
    FCounts.Recount(FList);
    state.Finished();
    if (changed)
        DoDeviceChange();
}

void THidDeviceController::CollectDevices(std::vector<THidDevice*>& NewList) {
    if (!HidServicesBound())
        return;
    if (!SetupDiGetClassDevsW || !SetupDiEnumDeviceInterfaces ||
        !SetupDiGetDeviceInterfaceDetailW || !SetupDiDestroyDeviceInfoList)
        return; // another binder holds the HID services without the setup ones
    HDEVINFO set =
        SetupDiGetClassDevsW(&FHidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return;
    for (DWORD member = 0;; ++member) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &FHidGuid, member, &interfaceData))
            break;
        // A member whose detail cannot be had is passed over, not retried.
        CollectInterface(set, interfaceData, NewList);
    }
    SetupDiDestroyDeviceInfoList(set);
}

void THidDeviceController::CollectInterface(HDEVINFO PnPHandle, SP_DEVICE_INTERFACE_DATA& Interface,
                                            std::vector<THidDevice*>& NewList) {
    SP_DEVINFO_DATA devData{};
    devData.cbSize = sizeof devData;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(PnPHandle, &Interface, nullptr, 0, &required, &devData);
    if (required == 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return;

    // The fixed part's size is the record's own: 6 bytes on 32-bit Windows
    // (packed), 8 where the record is padded. The buffer always holds it.
    constexpr DWORD kFixedPart = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    const std::size_t bytes = std::max<std::size_t>(required, kFixedPart);
    std::vector<DWORD> buffer((bytes + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    detail->cbSize = kFixedPart;
    if (!SetupDiGetDeviceInterfaceDetailW(PnPHandle, &Interface, detail, required, nullptr,
                                          &devData))
        return;

    // The path runs to its zero, within what the service may have written.
    constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    const std::size_t pathUnits =
        required > kPathOffset ? (required - kPathOffset) / sizeof(WCHAR) : 0;
    const WCHAR* path = detail->DevicePath;
    const WideString devicePath(path, std::find(path, path + pathUnits, WCHAR{0}));

    // A device that cannot be opened or identified raises no event; each
    // later scan tries it again. Only the trace tells why.
    try {
        std::unique_ptr<THidDevice> device(THidDevice::CreateForController(
            std::make_unique<THidPnPInfo>(PnPHandle, devData, devicePath.c_str()), this));
        NewList.push_back(device.get());
        device.release();
    } catch (const std::exception& e) {
        KPLAT_TRACE("hid", "scan skips \"%s\" (instance %lu): %s",
                    kplat::TraceText(devicePath).c_str(),
                    static_cast<unsigned long>(devData.DevInst), e.what());
    }
}

void THidDeviceController::RemovalPass(const std::vector<THidDevice*>& NewList, bool& Changed) {
    std::unordered_set<DWORD> present;
    for (const THidDevice* device : NewList)
        present.insert(device->PnPInfo()->DeviceID());

    // Handlers may check vanished devices in, which releases them and
    // shortens the list: each known device is looked up again before every
    // use, and one that left the list is passed over.
    const std::vector<THidDevice*> known = FList;
    for (std::size_t k = known.size(); k-- > 0;) {
        THidDevice* device = known[k];
        std::size_t at = IndexOf(device, k);
        if (at == npos)
            continue;
        if (device->IsPluggedIn() && present.count(device->PnPInfo()->DeviceID()) != 0)
            continue;
        Changed = true;
        TraceScanDecision("vanished", device);
        device->DoUnplug();
        if ((at = IndexOf(device, at)) == npos)
            continue;
        DoRemoval(device, at);
        if ((at = IndexOf(device, at)) == npos)
            continue;
        // Decided after OnRemoval: a handler that checked it out keeps it.
        if (!device->IsCheckedOut())
            DetachAndRelease(device, at);
    }
}

void THidDeviceController::DuplicatePass(std::vector<THidDevice*>& NewList) {
    std::unordered_set<DWORD> known;
    for (const THidDevice* device : FList)
        if (device->IsPluggedIn())
            known.insert(device->PnPInfo()->DeviceID());
    for (THidDevice*& device : NewList) {
        if (known.count(device->PnPInfo()->DeviceID()) == 0)
            continue;
        DiscardFresh(device);
        device = nullptr;
    }
}

void THidDeviceController::ArrivalPass(std::vector<THidDevice*>& NewList, std::uint64_t Scan,
                                       bool& Changed) {
    for (THidDevice*& slot : NewList) {
        if (!slot)
            continue;
        THidDevice* device = slot;
        slot = nullptr;
        // A handler's own scan may have listed this device meanwhile.
        if (FScanCount != Scan) {
            const DWORD id = device->PnPInfo()->DeviceID();
            const bool listed = std::any_of(FList.begin(), FList.end(), [&](THidDevice* d) {
                return d->IsPluggedIn() && d->PnPInfo()->DeviceID() == id;
            });
            if (listed) {
                DiscardFresh(device);
                continue;
            }
        }
        FList.push_back(device);
        Changed = true;
        TraceScanDecision("arrived", device);
        DoArrival(device, FList.size() - 1);
    }
}

void THidDeviceController::TraceScanDecision(const char* What, const THidDevice* HidDev) {
    KPLAT_TRACE("hid", "scan: \"%s\" (instance %lu) %s%s",
                kplat::TraceText(HidDev->PnPInfo()->DevicePath()).c_str(),
                static_cast<unsigned long>(HidDev->PnPInfo()->DeviceID()), What,
                HidDev->IsCheckedOut() ? ", checked out" : "");
}

void THidDeviceController::DoArrival(THidDevice* HidDev, std::size_t Idx) {
    const THidPlugEvent handler = FArrivalEvent;
    if (!handler.Assigned())
        return;
    TAccessScope access(*this, HidDev, Idx, false);
    handler(HidDev);
}

void THidDeviceController::DoRemoval(THidDevice* HidDev, std::size_t Idx) {
    const THidPlugEvent handler = FRemovalEvent;
    if (!handler.Assigned())
        return;
    TAccessScope access(*this, HidDev, Idx, false);
    handler(HidDev);
}

void THidDeviceController::DoDeviceChange() {
    const TNotifyEvent handler = FDeviceChangeEvent;
    if (handler.Assigned())
        handler(this);
}

// An unplugged device in the list is checked out, so the checked-out count
// leaves the unplugged ones out.
void THidDeviceController::TCounts::Recount(const std::vector<THidDevice*>& List) {
    FCount = {};
    std::int32_t checkedOut = 0;
    for (const THidDevice* device : List) {
        if (device->IsCheckedOut())
            ++checkedOut;
        else
            ++FCount[CheckedIn];
        if (!device->IsPluggedIn())
            ++FCount[Unplugged];
    }
    FCount[CheckedOut] = checkedOut - FCount[Unplugged];
}

void THidDeviceController::SettleAfterFailedScan() {
    for (std::size_t i = FList.size(); i-- > 0;) {
        THidDevice* device = FList[i];
        if (device->IsPluggedIn() || device->IsCheckedOut())
            continue;
        DetachAndRelease(device, i);
    }
    FCounts.Recount(FList);
}
