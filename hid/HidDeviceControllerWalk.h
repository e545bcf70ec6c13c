// Inside the device controller: the walks that defer releases and the access
// scopes of handler calls, shared by the controller's sources. Not for use
// outside hid/.
#pragma once

#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"

// Held by every operation that calls code outside the controller while it
// keeps device references: releases during it are deferred to the end of the
// outermost one.
class THidDeviceController::TWalk {
public:
    explicit TWalk(THidDeviceController& Controller) : FController(Controller) {
        ++FController.FWalkDepth;
    }
    ~TWalk() {
        if (--FController.FWalkDepth == 0)
            FController.ReleasePending();
    }
    TWalk(const TWalk&) = delete;
    TWalk& operator=(const TWalk&) = delete;

private:
    THidDeviceController& FController;
};

// Makes a device accessible (FIsEnumerated) for one handler or callback call.
// Afterwards, if the device is still listed, the previous state comes back
// and, when that leaves a free device inaccessible and the caller asks for
// it, its handles are closed. A device that left the list during the call is
// not touched again.
class THidDeviceController::TAccessScope {
public:
    TAccessScope(THidDeviceController& Controller, THidDevice* Device, std::size_t Idx,
                 bool CloseFreeDevice)
        : FController(Controller), FDevice(Device), FIdx(Idx), FClose(CloseFreeDevice),
          FWasEnumerated(Device->FIsEnumerated.load()) {
        FDevice->FIsEnumerated = true;
    }
    ~TAccessScope() {
        if (FController.IndexOf(FDevice, FIdx) == npos)
            return;
        FDevice->FIsEnumerated = FWasEnumerated;
        // An outer event on the same device still uses its handles.
        if (FClose && !FWasEnumerated && !FDevice->IsCheckedOut())
            CloseAllHandles(FDevice);
    }
    TAccessScope(const TAccessScope&) = delete;
    TAccessScope& operator=(const TAccessScope&) = delete;

    void SetClose(bool Close) { FClose = Close; }

private:
    THidDeviceController& FController;
    THidDevice* FDevice;
    std::size_t FIdx;
    bool FClose;
    bool FWasEnumerated;
};
