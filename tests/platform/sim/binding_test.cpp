// The substitute modules bound through the service binding, and the
// simulated devices walked with the bound setup calls exactly as a scan
// walks them.
#include "platform/services/hidservices.h"
#include "platform/setupapitypes.h"
#include "platform/version/versioninfo.h"
#include "tests/platform/sim/sim_fixture.h"
#include "tests/platform/substitute/setup_walk.h"

#include <gtest/gtest.h>

using kestrine::test::FoundInterface;
using kestrine::test::kReadWrite;
using kplat::sim::Kestrine256Interface;
using kplat::sim::SimAccess;
using kplat::sim::SimDeviceId;
using kplat::sim::SimDeviceModel;

namespace {

class BindingTest : public kestrine::test::SimBusTest {
protected:
    void TearDown() override {
        // An unbind is owed only when the setup bind succeeded, since binds and unbinds are
        // counted. Both unbinds come before the bus is released, because the modules go away with
        // the bus.
        if (FSetupBound)
            UnbindSetupServices();
        UnbindHidServices();
        SimBusTest::TearDown();
    }

    // Short-circuits: when the setup bind fails, HID is not bound, and FSetupBound records that no
    // setup unbind is owed.
    bool BindBoth() {
        FSetupBound = BindSetupServices();
        return FSetupBound && BindHidServices();
    }

    bool FSetupBound = false;
};

// Every entry the binding fills, with its name.
std::vector<std::pair<const char*, const void*>> BoundEntries() {
    // Generic, so it takes every entry's pointer type. Each pointer becomes a const void* so that
    // one null test covers all of them.
    auto entry = [](const char* name, auto pointer) {
        return std::pair<const char*, const void*>{name, reinterpret_cast<const void*>(pointer)};
    };
    return {
        entry("HidD_Hello", HidD_Hello),
        entry("HidD_GetHidGuid", HidD_GetHidGuid),
        entry("HidD_GetPreparsedData", HidD_GetPreparsedData),
        entry("HidD_FreePreparsedData", HidD_FreePreparsedData),
        entry("HidD_GetConfiguration", HidD_GetConfiguration),
        entry("HidD_SetConfiguration", HidD_SetConfiguration),
        entry("HidD_FlushQueue", HidD_FlushQueue),
        entry("HidD_GetFeature", HidD_GetFeature),
        entry("HidD_SetFeature", HidD_SetFeature),
        entry("HidD_GetNumInputBuffers", HidD_GetNumInputBuffers),
        entry("HidD_SetNumInputBuffers", HidD_SetNumInputBuffers),
        entry("HidD_GetAttributes", HidD_GetAttributes),
        entry("HidD_GetManufacturerString", HidD_GetManufacturerString),
        entry("HidD_GetProductString", HidD_GetProductString),
        entry("HidD_GetSerialNumberString", HidD_GetSerialNumberString),
        entry("HidD_GetPhysicalDescriptor", HidD_GetPhysicalDescriptor),
        entry("HidD_GetIndexedString", HidD_GetIndexedString),
        entry("HidD_GetInputReport", HidD_GetInputReport),
        entry("HidD_SetOutputReport", HidD_SetOutputReport),
        entry("HidP_GetCaps", HidP_GetCaps),
        entry("HidP_GetLinkCollectionNodes", HidP_GetLinkCollectionNodes),
        entry("HidP_GetSpecificButtonCaps", HidP_GetSpecificButtonCaps),
        entry("HidP_GetButtonCaps", HidP_GetButtonCaps),
        entry("HidP_GetSpecificValueCaps", HidP_GetSpecificValueCaps),
        entry("HidP_GetValueCaps", HidP_GetValueCaps),
        entry("HidP_GetData", HidP_GetData),
        entry("HidP_SetData", HidP_SetData),
        entry("HidP_MaxDataListLength", HidP_MaxDataListLength),
        entry("HidP_GetUsages", HidP_GetUsages),
        entry("HidP_SetUsages", HidP_SetUsages),
        entry("HidP_UnsetUsages", HidP_UnsetUsages),
        entry("HidP_GetUsagesEx", HidP_GetUsagesEx),
        entry("HidP_GetUsageValue", HidP_GetUsageValue),
        entry("HidP_GetScaledUsageValue", HidP_GetScaledUsageValue),
        entry("HidP_SetUsageValue", HidP_SetUsageValue),
        entry("HidP_SetScaledUsageValue", HidP_SetScaledUsageValue),
        entry("HidP_GetUsageValueArray", HidP_GetUsageValueArray),
        entry("HidP_SetUsageValueArray", HidP_SetUsageValueArray),
        entry("HidP_MaxUsageListLength", HidP_MaxUsageListLength),
        entry("HidP_UsageListDifference", HidP_UsageListDifference),
        entry("HidP_TranslateUsagesToI8042ScanCodes", HidP_TranslateUsagesToI8042ScanCodes),
        entry("HidP_GetButtons", HidP_GetButtons),
        entry("HidP_SetButtons", HidP_SetButtons),
        entry("HidP_UnsetButtons", HidP_UnsetButtons),
        entry("HidP_GetButtonsEx", HidP_GetButtonsEx),
        entry("HidP_MaxButtonListLength", HidP_MaxButtonListLength),
        entry("HidP_GetExtendedAttributes", HidP_GetExtendedAttributes),
        entry("HidP_InitializeReportForID", HidP_InitializeReportForID),
        entry("SetupDiGetClassDevsW", SetupDiGetClassDevsW),
        entry("SetupDiEnumDeviceInterfaces", SetupDiEnumDeviceInterfaces),
        entry("SetupDiGetDeviceInterfaceDetailW", SetupDiGetDeviceInterfaceDetailW),
        entry("SetupDiGetDeviceRegistryPropertyW", SetupDiGetDeviceRegistryPropertyW),
        entry("SetupDiDestroyDeviceInfoList", SetupDiDestroyDeviceInfoList),
    };
}

// A text property read as the plug-and-play information reads it: a
// 2048-byte buffer whose first unit is 0, the result not tested.
WideString ReadTextProperty(HDEVINFO set, SP_DEVINFO_DATA& devInfo, DWORD code) {
    // Filled with 0xFFFF but with a zero first unit, so a call that writes nothing gives an empty
    // text. 1024 two-byte units make the 2048 bytes passed below.
    std::vector<WCHAR> buffer(1024, 0xFFFF);
    buffer[0] = 0;
    DWORD type = 0, required = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &devInfo, code, &type,
                                      reinterpret_cast<PBYTE>(buffer.data()), 2048, &required);
    WideString text;
    // Takes units up to the first zero. If there is no zero at all, every one of the 1024 units is
    // taken.
    for (WCHAR unit : buffer) {
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

TEST_F(BindingTest, BothSubstituteModulesBindWithEveryEntry) {
    ASSERT_TRUE(BindBoth());
    EXPECT_TRUE(HidServicesBound());
    // The name is streamed on failure, so a null entry is reported by its export name.
    for (const auto& [name, pointer] : BoundEntries())
        EXPECT_NE(pointer, nullptr) << name;
}

TEST_F(BindingTest, ScanWalkFindsOpensAndIdentifiesTheSimulatedDevices) {
    // Three devices in plug order: one opens read-write, one opens query-only with vendor 0x04F2,
    // and one cannot be opened at all.
    const SimDeviceId interfaceId = bus->Plug(Kestrine256Interface());
    SimDeviceModel keyboard = Kestrine256Interface();
    keyboard.VendorID = 0x04F2;
    keyboard.Product = u"Clavier";
    keyboard.Access = SimAccess::QueryOnly;
    const SimDeviceId queryOnlyId = bus->Plug(keyboard);
    SimDeviceModel locked = Kestrine256Interface();
    locked.Access = SimAccess::Unopenable;
    const SimDeviceId unopenableId = bus->Plug(locked);
    ASSERT_TRUE(BindBoth());

    GUID hidGuid{};
    // The interface GUID comes through the bound entry, so the walk below looks for whatever class
    // the module reports.
    HidD_GetHidGuid(&hidGuid);

    struct Made {
        DWORD devInst;
        WideString classDescr;
        bool readWrite;
        bool opened;
        USHORT vendorId;
    };
    std::vector<Made> made;
    // Built from the bound entries, so the walk goes through the binding instead of calling the
    // substitute functions directly.
    const kestrine::test::SetupCalls bound{SetupDiGetClassDevsW, SetupDiEnumDeviceInterfaces,
                                           SetupDiGetDeviceInterfaceDetailW,
                                           SetupDiDestroyDeviceInfoList};
    const auto found = kestrine::test::WalkLikeAScan(
        bound, hidGuid, [&](HDEVINFO set, SP_DEVINFO_DATA& devInfo, const WideString& path) {
            // The plug-and-play information, then the device made for it:
            // read-write open, else query-only, then its attributes.
            Made m{devInfo.DevInst, ReadTextProperty(set, devInfo, SPDRP_CLASS), true, false, 0};
            // Read-write is tried first. When it fails, access 0 opens for queries only, and
            // readWrite records the fallback.
            HANDLE h = OpenPath(path, kReadWrite);
            if (h == INVALID_HANDLE_VALUE) {
                m.readWrite = false;
                h = OpenPath(path, 0);
            }
            if (h != INVALID_HANDLE_VALUE) {
                HIDD_ATTRIBUTES attributes{};
                // 12 is the byte size of HIDD_ATTRIBUTES: a 4-byte Size and three 2-byte fields,
                // padded to 4-byte alignment.
                attributes.Size = 12;
                m.opened = HidD_GetAttributes(h, &attributes) != FALSE;
                m.vendorId = attributes.VendorID;
                CloseHandle(h);
            }
            made.push_back(m);
        });

    // The walk reports the interfaces in plug order, each with its own path.
    EXPECT_EQ(found, (std::vector<FoundInterface>{{interfaceId, bus->DevicePath(interfaceId)},
                                                  {queryOnlyId, bus->DevicePath(queryOnlyId)},
                                                  {unopenableId, bus->DevicePath(unopenableId)}}));
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].classDescr, u"HIDClass");
    EXPECT_TRUE(made[0].readWrite && made[0].opened);
    // The default model's vendor ID. The query-only device reports the 0x04F2 set on its model.
    EXPECT_EQ(made[0].vendorId, 0x1234);
    EXPECT_FALSE(made[1].readWrite);
    EXPECT_TRUE(made[1].opened);
    EXPECT_EQ(made[1].vendorId, 0x04F2);
    // The unopenable device never got a handle, so vendorId keeps its initial 0.
    EXPECT_FALSE(made[2].opened);

    // The interface, identified and sized through the bound entries.
    HANDLE h = Open(interfaceId, kReadWrite);
    // 254 wide units are the 508 bytes passed as the buffer length.
    std::vector<WCHAR> product(254, 0);
    ASSERT_TRUE(HidD_GetProductString(h, product.data(), 508));
    EXPECT_NE(WideString(product.data()).find(u"Quivane"), WideString::npos);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(h, &preparsed));
    HIDP_CAPS caps{};
    EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    // 65 bytes: a report ID byte followed by 64 data bytes, the same layout InterfaceReport
    // builds.
    EXPECT_EQ(caps.InputReportByteLength, 65);
    EXPECT_EQ(caps.OutputReportByteLength, 65);
    EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
    CloseHandle(h);
}

TEST_F(BindingTest, HidModuleAnswersItsFileVersion) {
    const DWORD size = GetFileVersionInfoSizeW(u"HID.dll", nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    // The size reported above must be allocated first, because the block is then filled into it.
    ASSERT_TRUE(GetFileVersionInfoW(u"HID.dll", 0xFFFFFFFF, size, block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), u"StringFileInfo\\040904E4\\FileVersion", &value, &length));
    // The value comes back as the module's version text, read from the string table the query path
    // names.
    EXPECT_EQ(WideString(static_cast<const WCHAR*>(value)), u"10.0.0.1");
}

TEST_F(BindingTest, ReleasedBusTakesTheModulesAway) {
    // With the bus released, neither library is available: both binds fail, and HID.dll has no
    // version resource.
    kplat::sim::ReleaseSimulatedBus();
    EXPECT_FALSE(BindSetupServices());
    EXPECT_FALSE(BindHidServices());
    EXPECT_FALSE(HidServicesBound());
    EXPECT_EQ(GetFileVersionInfoSizeW(u"HID.dll", nullptr), 0u);
    // The bus pointer must be renewed, because the fixture's TearDown and the binds that follow
    // use it.
    bus = &kplat::sim::UseSimulatedBus();
    EXPECT_TRUE(BindBoth());
}

} // namespace
