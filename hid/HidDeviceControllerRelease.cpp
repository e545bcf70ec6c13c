// THidDeviceController's releases of devices: the list lookups, detaching a
// device from the list, releases deferred to the end of the outermost walk,
// and the releases when the controller itself goes.
#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"
#include "hid/HidDeviceControllerWalk.h"

#include <algorithm>

std::size_t THidDeviceController::IndexOf(const THidDevice* HidDev, std::size_t Hint) const {
    if (Hint < FList.size() && FList[Hint] == HidDev)
        return Hint;
    const auto entry = std::find(FList.begin(), FList.end(), HidDev);
    return entry == FList.end() ? npos : static_cast<std::size_t>(entry - FList.begin());
}

bool THidDeviceController::IsPendingRelease(const THidDevice* HidDev) const {
    return std::find(FPendingRelease.begin(), FPendingRelease.end(), HidDev) !=
           FPendingRelease.end();
}

void THidDeviceController::ReleaseDevice(THidDevice* HidDev) {
    if (HidDev->FDestroying)
        return; // its holder is releasing it: once is all
    if (FWalkDepth > 0) {
        FPendingRelease.push_back(HidDev);
        return;
    }
    delete HidDev;
}

void THidDeviceController::Detach(THidDevice* HidDev, std::size_t Idx) {
    if (Idx != npos)
        FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(Idx));
    HidDev->FMyController = nullptr;
}

void THidDeviceController::DetachAndRelease(THidDevice* HidDev, std::size_t Idx) {
    Detach(HidDev, Idx);
    ReleaseDevice(HidDev);
}

void THidDeviceController::DiscardFresh(THidDevice* HidDev) {
    Detach(HidDev, npos);
    delete HidDev;
}

void THidDeviceController::ReleasePending() {
    // A released device has no read thread left and no controller, so its
    // destruction calls no handler; the loop only guards against one anyway.
    while (!FPendingRelease.empty()) {
        std::vector<THidDevice*> batch;
        batch.swap(FPendingRelease);
        for (THidDevice* device : batch)
            delete device;
    }
}

void THidDeviceController::CloseAllHandles(THidDevice* HidDev) {
    HidDev->CloseFile();
    HidDev->CloseFileEx(omhRead);
    HidDev->CloseFileEx(omhWrite);
}

// Each device in its turn, as the list stands when the walk reaches it: an
// unplug handler may check in or release devices further down, which leaves
// the list (a check-in of a present one returns it to the free devices,
// released here in their turn). A device is detached before its unplug step,
// so a check-in from its own handler touches no list.
void THidDeviceController::ReleaseDevicesOnDestroy() {
    TWalk walk(*this); // check-ins from unplug handlers free their devices after the loop
    while (!FList.empty()) {
        THidDevice* device = FList.front();
        Detach(device, 0);
        if (device->FDestroying)
            continue; // its holder is releasing it
        if (device->IsCheckedOut()) {
            // Left to its holder: it keeps the services it still uses, and
            // is not touched after its unplug step.
            if (FHoldsHid && !device->FHoldsHidServices) {
                device->FHoldsHidServices = true;
                HoldHidServices();
            }
            device->DoUnplug();
        } else {
            delete device;
        }
    }
}

// The list never holds a destroyed device: a present device leaves a fresh,
// checked-in one for the same interface at its index, an unplugged one takes
// its entry out.
void THidDeviceController::DeviceDestroyed(TDeviceKey, THidDevice* HidDev,
                                           const THidDataEvent& KeptData,
                                           const THidPlugEvent& KeptUnplug) {
    const std::size_t index = IndexOf(HidDev, 0);
    if (index == npos)
        return;

    if (!HidDev->IsPluggedIn()) {
        Detach(HidDev, index);
        FCounts.Move(TCounts::Unplugged, TCounts::None);
        return;
    }
    // A holder releasing its device from a handler while the controller is
    // destroyed: the walk has not reached it, and nothing is to replace it.
    if (ComponentState().Contains(csDestroying)) {
        Detach(HidDev, index);
        return;
    }

    const TCounts::TState counted =
        HidDev->IsCheckedOut() ? TCounts::CheckedOut : TCounts::CheckedIn;
    THidDevice* replacement = nullptr;
    try {
        replacement = THidDevice::CreateForController(std::move(HidDev->FPnPInfo), this);
    } catch (...) {
        // The interface can no longer be opened or identified although it
        // still counts as present. No exception may leave the device's
        // destructor: the entry goes, and the count that held it with it.
        Detach(HidDev, index);
        FCounts.Move(counted, TCounts::None);
        return;
    }
    replacement->SetOnData(KeptData);
    replacement->FUnplug = KeptUnplug;
    replacement->SetThreadSleepTime(HidDev->ThreadSleepTime());
    FList[index] = replacement;
    FCounts.Move(counted, TCounts::CheckedIn);
}
