// THidPnPInfo: the 28 properties read from the device-setup services, over
// the simulated bus's setup walk, and the readers' buffer rules through a
// stand-in registry-property entry where the bus cannot shape the buffer.
#include "tests/hid/hid_test_support.h"

#include "platform/substitute/devicesource.h"

#include <map>

using namespace kestrine::test;

namespace {

using kplat::MultiTextProperty;
using kplat::NumberProperty;
using kplat::RegistryProperty;
using kplat::TextProperty;

class PnPInfoTest : public SimHidTest {
protected:
    std::unique_ptr<THidPnPInfo> InfoFor(SimDeviceModel model) {
        return MakePnPInfo(Plug(std::move(model)));
    }
    // With neither default nor explicit properties, the bus can report only the id and the path.
    static SimDeviceModel Bare() {
        SimDeviceModel model = kplat::sim::Kestrine256Interface();
        model.DefaultProperties = false;
        model.Properties.clear();
        return model;
    }
};

TEST_F(PnPInfoTest, DeviceWithoutPropertiesHasOnlyIdAndPath) {
    const SimDeviceId id = Plug(Bare());
    auto info = MakePnPInfo(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->DeviceID(), id);
    EXPECT_EQ(info->DevicePath(), bus->DevicePath(id));
    EXPECT_FALSE(info->DevicePath().empty());

    // Each unset text property must read as empty; Narrow makes any leftover readable in the
    // failure message.
    for (const WideString* text :
         {&info->ClassDescr(), &info->ClassGUID(), &info->DeviceDescr(), &info->Driver(),
          &info->FriendlyName(), &info->Mfg(), &info->Address(), &info->BusType(),
          &info->Characteristics(), &info->EnumeratorName(), &info->LocationInfo(),
          &info->PhysDevObjName(), &info->SecuritySDS(), &info->Service(), &info->UINumberFormat()})
        EXPECT_TRUE(text->empty()) << Narrow(*text);
    EXPECT_TRUE(info->CompatibleIDs().empty());
    EXPECT_TRUE(info->HardwareID().empty());
    EXPECT_TRUE(info->LowerFilters().empty());
    EXPECT_TRUE(info->UpperFilters().empty());
    // Each unset number property reads as 0.
    for (DWORD number :
         {info->Capabilities(), info->ConfigFlags(), info->BusNumber(), info->DevType(),
          info->Exclusive(), info->LegacyBusType(), info->UINumber()})
        EXPECT_EQ(number, 0u);
}

// Every property gets a value of its own, so a property read under the wrong
// code shows up as another property's value.
TEST_F(PnPInfoTest, EveryPropertyComesFromItsOwnCode) {
    SimDeviceModel model = Bare();
    const DWORD textCodes[] = {SPDRP_CLASS,
                               SPDRP_CLASSGUID,
                               SPDRP_DEVICEDESC,
                               SPDRP_DRIVER,
                               SPDRP_FRIENDLYNAME,
                               SPDRP_MFG,
                               SPDRP_ADDRESS,
                               SPDRP_BUSTYPEGUID,
                               SPDRP_CHARACTERISTICS,
                               SPDRP_ENUMERATOR_NAME,
                               SPDRP_LOCATION_INFORMATION,
                               SPDRP_PHYSICAL_DEVICE_OBJECT_NAME,
                               SPDRP_SECURITY_SDS,
                               SPDRP_SERVICE,
                               SPDRP_UI_NUMBER_FORMAT};
    const DWORD listCodes[] = {SPDRP_COMPATIBLEIDS, SPDRP_HARDWAREID, SPDRP_LOWERFILTERS,
                               SPDRP_UPPERFILTERS, SPDRP_LOCATION_PATHS};
    const DWORD numberCodes[] = {SPDRP_CAPABILITIES, SPDRP_CONFIGFLAGS, SPDRP_BUSNUMBER,
                                 SPDRP_DEVTYPE,      SPDRP_EXCLUSIVE,   SPDRP_LEGACYBUSTYPE,
                                 SPDRP_UI_NUMBER};
    // Each text is derived from its code, for example code 5 gives "text-5", so a mix-up shows
    // which code was actually read.
    auto textOf = [](DWORD code) { return W(("text-" + std::to_string(code)).c_str()); };
    for (DWORD code : textCodes)
        model.Properties[code] = TextProperty(textOf(code));
    for (DWORD code : listCodes)
        model.Properties[code] = MultiTextProperty({textOf(code), W("second")});
    for (DWORD code : numberCodes)
        model.Properties[code] = NumberProperty(0x1000 + code);

    auto info = InfoFor(model);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ClassDescr(), textOf(SPDRP_CLASS));
    EXPECT_EQ(info->ClassGUID(), textOf(SPDRP_CLASSGUID));
    EXPECT_EQ(info->DeviceDescr(), textOf(SPDRP_DEVICEDESC));
    EXPECT_EQ(info->Driver(), textOf(SPDRP_DRIVER));
    EXPECT_EQ(info->FriendlyName(), textOf(SPDRP_FRIENDLYNAME));
    EXPECT_EQ(info->Mfg(), textOf(SPDRP_MFG));
    EXPECT_EQ(info->Address(), textOf(SPDRP_ADDRESS));
    EXPECT_EQ(info->BusType(), textOf(SPDRP_BUSTYPEGUID));
    EXPECT_EQ(info->Characteristics(), textOf(SPDRP_CHARACTERISTICS));
    EXPECT_EQ(info->EnumeratorName(), textOf(SPDRP_ENUMERATOR_NAME));
    EXPECT_EQ(info->LocationInfo(), textOf(SPDRP_LOCATION_INFORMATION));
    EXPECT_EQ(info->PhysDevObjName(), textOf(SPDRP_PHYSICAL_DEVICE_OBJECT_NAME));
    EXPECT_EQ(info->SecuritySDS(), textOf(SPDRP_SECURITY_SDS));
    EXPECT_EQ(info->Service(), textOf(SPDRP_SERVICE));
    EXPECT_EQ(info->UINumberFormat(), textOf(SPDRP_UI_NUMBER_FORMAT));
    const std::vector<WideString> compatible{textOf(SPDRP_COMPATIBLEIDS), W("second")};
    EXPECT_EQ(info->CompatibleIDs(), compatible);
    const std::vector<WideString> hardware{textOf(SPDRP_HARDWAREID), W("second")};
    EXPECT_EQ(info->HardwareID(), hardware);
    const std::vector<WideString> lower{textOf(SPDRP_LOWERFILTERS), W("second")};
    EXPECT_EQ(info->LowerFilters(), lower);
    const std::vector<WideString> upper{textOf(SPDRP_UPPERFILTERS), W("second")};
    EXPECT_EQ(info->UpperFilters(), upper);
    const std::vector<WideString> paths{textOf(SPDRP_LOCATION_PATHS), W("second")};
    EXPECT_EQ(info->LocationPaths(), paths);
    // PortPath is the first entry of LocationPaths.
    EXPECT_EQ(info->PortPath(), textOf(SPDRP_LOCATION_PATHS));
    EXPECT_EQ(info->Capabilities(), 0x1000u + SPDRP_CAPABILITIES);
    EXPECT_EQ(info->ConfigFlags(), 0x1000u + SPDRP_CONFIGFLAGS);
    EXPECT_EQ(info->BusNumber(), 0x1000u + SPDRP_BUSNUMBER);
    EXPECT_EQ(info->DevType(), 0x1000u + SPDRP_DEVTYPE);
    EXPECT_EQ(info->Exclusive(), 0x1000u + SPDRP_EXCLUSIVE);
    EXPECT_EQ(info->LegacyBusType(), 0x1000u + SPDRP_LEGACYBUSTYPE);
    EXPECT_EQ(info->UINumber(), 0x1000u + SPDRP_UI_NUMBER);
}

// The port names the socket; a device whose location the system does not
// tell is still told apart from the others by its path.
TEST_F(PnPInfoTest, ThePortPathFallsBackToTheDevicePath) {
    SimDeviceModel located = Bare();
    // Only the first location path, "1-1.4", is expected as the port.
    located.Properties[SPDRP_LOCATION_PATHS] = MultiTextProperty({W("1-1.4"), W("1-1")});
    auto info = InfoFor(located);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->PortPath(), W("1-1.4"));

    auto unlocated = InfoFor(Bare());
    ASSERT_TRUE(unlocated);
    EXPECT_TRUE(unlocated->LocationPaths().empty());
    EXPECT_FALSE(unlocated->DevicePath().empty());
    // With no location paths, PortPath falls back to the device path, which is never empty.
    EXPECT_EQ(unlocated->PortPath(), unlocated->DevicePath());
}

TEST_F(PnPInfoTest, DefaultPropertiesOfTheBusAreReadBack) {
    const SimDeviceModel model = kplat::sim::Kestrine256Interface();
    const SimDeviceId id = Plug(model);
    auto info = MakePnPInfo(id);
    ASSERT_TRUE(info);
    // The bus's defaults for this model and id, stored as raw bytes.
    const auto defaults = kplat::sim::DefaultRegistryProperties(model, id);
    auto textIn = [&](DWORD code) {
        const auto it = defaults.find(code);
        if (it == defaults.end())
            return WideString();
        const auto& bytes = it->second.Data;
        // The bytes are taken as UTF-16 units; an odd trailing byte is dropped by the division.
        WideString text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        // Building from c_str stops at the first zero unit, dropping the terminator and anything
        // after it.
        return WideString(text.c_str()); // up to the terminator
    };
    EXPECT_EQ(info->ClassDescr(), textIn(SPDRP_CLASS));
    EXPECT_EQ(info->DeviceDescr(), textIn(SPDRP_DEVICEDESC));
    EXPECT_EQ(info->Service(), textIn(SPDRP_SERVICE));
}

// The multi-string walk stops at the first empty string; duplicates stay.
TEST_F(PnPInfoTest, MultiStringWalkStopsAtTheFirstEmptyString) {
    struct Case {
        const char* name;
        std::vector<WCHAR> units; // the stored value, terminators included
        std::vector<WideString> expected;
    };
    // Each unit list holds the stored terminators; for example {'a',0,0,'b',0,0} yields only "a"
    // because the walk stops at the empty second string.
    const Case cases[] = {
        {"empty first string", {0, 'a', 'b', 0, 0}, {}},
        {"string after an empty one", {'a', 0, 0, 'b', 0, 0}, {W("a")}},
        {"duplicates kept", {'x', 0, 'x', 0, 'y', 0, 0}, {W("x"), W("x"), W("y")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDeviceModel model = Bare();
        RegistryProperty value;
        value.Type = REG_MULTI_SZ;
        // The units are copied as raw bytes so the stored value keeps exactly these terminators.
        value.Data.resize(c.units.size() * sizeof(WCHAR));
        std::memcpy(value.Data.data(), c.units.data(), value.Data.size());
        model.Properties[SPDRP_HARDWAREID] = value;
        auto info = InfoFor(model);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->HardwareID(), c.expected);
    }
}

TEST_F(PnPInfoTest, TextPropertyTakesTheBufferAsUtf16WhateverItsType) {
    SimDeviceModel model = Bare();
    // 0x00410042 little-endian is 'B', 'A' as two UTF-16 units.
    model.Properties[SPDRP_FRIENDLYNAME] = NumberProperty(0x00410042);
    // 0x43 is 'C', and the zero high unit ends the text after it.
    model.Properties[SPDRP_MFG] = NumberProperty(0x00000043);
    auto info = InfoFor(model);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FriendlyName(), W("BA"));
    EXPECT_EQ(info->Mfg(), W("C"));
}

// The bus, like the system, leaves the buffer untouched when the value does
// not fit: the text is empty, while one that fits exactly is read whole.
TEST_F(PnPInfoTest, TextLongerThanTheBufferLeftUntouchedIsEmpty) {
    SimDeviceModel model = Bare();
    // 1500 units plus a terminator is 3002 bytes, more than the 2048-byte buffer, so the reader
    // gets nothing.
    model.Properties[SPDRP_DEVICEDESC] = TextProperty(WideString(1500, u'x'));
    // 1023 units plus the terminator fill the 2048 bytes exactly, so the text is read whole.
    model.Properties[SPDRP_FRIENDLYNAME] = TextProperty(WideString(1023, u'y')); // 2048 bytes
    auto info = InfoFor(model);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->DeviceDescr().empty());
    EXPECT_EQ(info->FriendlyName(), WideString(1023, u'y'));
}

// A service that fills the whole buffer without a terminator: the text is
// cut at 1024 units, and the buffer size passed is 2048 bytes.
TEST_F(PnPInfoTest, TextFillingTheWholeBufferIsCutAt1024Units) {
    // Records the buffer size the reader passes for each property code.
    std::map<DWORD, DWORD> sizes;
    ShimOf<&SetupDiGetDeviceRegistryPropertyW> shim([&](HDEVINFO, PSP_DEVINFO_DATA, DWORD property,
                                                        PDWORD type, PBYTE buffer, DWORD size,
                                                        PDWORD required) -> BOOL {
        sizes[property] = size;
        // The reader is expected to zero type and required before each call.
        EXPECT_EQ(*type, 0u);
        EXPECT_EQ(*required, 0u);
        // Fills the whole 2048 bytes with 'z' and no terminator, then reports failure, yet the
        // reader keeps the 1024 units.
        if (property == SPDRP_DEVICEDESC) {
            auto* units = reinterpret_cast<WCHAR*>(buffer);
            std::fill(units, units + size / sizeof(WCHAR), u'z');
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // Every other property fails, so only the sizes are observed.
        return FALSE;
    });
    const SimDeviceId id = Plug(Bare());
    auto info = MakePnPInfo(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->DeviceDescr(), WideString(1024, u'z'));
    EXPECT_EQ(sizes[SPDRP_DEVICEDESC], 2048u);
    // Lists get a 32768-byte buffer and numbers 4 bytes.
    EXPECT_EQ(sizes[SPDRP_HARDWAREID], 32768u);
    EXPECT_EQ(sizes[SPDRP_CAPABILITIES], 4u);
    EXPECT_EQ(sizes[SPDRP_LOCATION_PATHS], 32768u);
    // One call per property, 27 codes in all.
    EXPECT_EQ(sizes.size(), 27u);
    EXPECT_EQ(ShimOf<&SetupDiGetDeviceRegistryPropertyW>::calls, 27);
}

// A list is read from the bytes the call reports it placed: a list without
// its terminators ends there, not in whatever else the buffer holds, and a
// failed call gives no list even when the service wrote into the buffer.
TEST_F(PnPInfoTest, ListEndsWhereTheDataPlacedEnds) {
    ShimOf<&SetupDiGetDeviceRegistryPropertyW> shim([](HDEVINFO, PSP_DEVINFO_DATA, DWORD property,
                                                       PDWORD, PBYTE buffer, DWORD size,
                                                       PDWORD required) -> BOOL {
        // Three units, so required becomes 6 bytes.
        const WCHAR placed[] = {u'a', 0, u'b'}; // no terminator after "b"
        *required = sizeof placed;
        // Number properties pass 4 bytes and are left untouched.
        if (size >= sizeof placed) { // not the number properties' 4 bytes
            auto* units = reinterpret_cast<WCHAR*>(buffer);
            std::fill(units, units + size / sizeof(WCHAR), u'q');
            std::copy(std::begin(placed), std::end(placed), units);
            // Only the hardware ID reports success; the other lists fail even though their buffers
            // were written.
            if (property == SPDRP_HARDWAREID)
                return TRUE;
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    });
    const SimDeviceId id = Plug(Bare());
    auto info = MakePnPInfo(id);
    ASSERT_TRUE(info);
    // Only the 6 placed bytes are read, so the 'q' filling after "b" does not join the list.
    EXPECT_EQ(info->HardwareID(), (std::vector<WideString>{W("a"), W("b")}));
    EXPECT_TRUE(info->CompatibleIDs().empty());
    EXPECT_TRUE(info->UpperFilters().empty());
}

TEST_F(PnPInfoTest, DevicePathOutlivesTheCallersBuffer) {
    SP_DEVINFO_DATA devData{};
    devData.cbSize = sizeof devData;
    devData.DevInst = 77;
    auto path = std::make_unique<WCHAR[]>(32);
    const WideString text = W("\\\\?\\hid#vid_1234&pid_0001");
    std::copy(text.begin(), text.end(), path.get());
    path[text.size()] = 0;

    // Built with a null set from a caller-owned path, which is then overwritten and freed to show
    // the path was copied.
    THidPnPInfo info(nullptr, devData, path.get());
    std::fill(path.get(), path.get() + 32, u'#');
    path.reset();
    EXPECT_EQ(info.DevicePath(), text);
    EXPECT_EQ(info.DeviceID(), 77u);
}

} // namespace
