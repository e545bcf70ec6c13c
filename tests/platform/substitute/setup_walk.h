// Walks the HID interfaces with the five setup calls exactly as the
// controller's device collection does: the class set with DIGCF_PRESENT |
// DIGCF_DEVICEINTERFACE, one enumeration per member index, a size query
// without a buffer, a zero-filled detail buffer of the required size whose
// cbSize is the fixed part, the detail query, then the set released.
#pragma once

#include "platform/setupapitypes.h"
#include "platform/win32api.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kestrine::test {
using namespace kplat;

struct SetupCalls {
    PFN_SetupDiGetClassDevsW getClassDevs;
    PFN_SetupDiEnumDeviceInterfaces enumInterfaces;
    PFN_SetupDiGetDeviceInterfaceDetailW getDetail;
    PFN_SetupDiDestroyDeviceInfoList destroy;
};

struct FoundInterface {
    DWORD devInst;
    WideString path;
    bool operator==(const FoundInterface&) const = default;
};

// What the scan does with each interface while the set is open (reading its
// registry properties, opening the device).
using PerInterface =
    std::function<void(HDEVINFO set, SP_DEVINFO_DATA& devInfo, const WideString& path)>;

// Collects (instance number, path) of every interface; the checks on the way
// report through GoogleTest. At most 64 members are walked.
inline std::vector<FoundInterface> WalkLikeAScan(const SetupCalls& calls, const GUID& hidGuid,
                                                 const PerInterface& perInterface = {}) {
    std::vector<FoundInterface> found;
    HDEVINFO set =
        calls.getClassDevs(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    for (DWORD index = 0; index < 64; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!calls.enumInterfaces(set, nullptr, &hidGuid, index, &interfaceData)) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            break;
        }
        DWORD required = 0;
        SP_DEVINFO_DATA devInfo{};
        devInfo.cbSize = sizeof devInfo;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(calls.getDetail(set, &interfaceData, nullptr, 0, &required, &devInfo));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_NE(required, 0u);
        if (required == 0)
            continue;
        std::vector<BYTE> buffer(required, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        const BOOL ok = calls.getDetail(set, &interfaceData, detail, required, nullptr, &devInfo);
        EXPECT_TRUE(ok);
        if (!ok)
            continue;
        found.push_back(FoundInterface{devInfo.DevInst, WideString(detail->DevicePath)});
        if (perInterface)
            perInterface(set, devInfo, found.back().path);
    }
    EXPECT_TRUE(calls.destroy(set));
    return found;
}

} // namespace kestrine::test
