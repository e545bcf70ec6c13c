// HidD_* of the HID class substitute on simulated devices: the interface, a
// query-only device, an unplugged one, and devices with awkward answers.
#include "platform/substitute/hidclass.h"

#include "platform/hidparse/hidparse.h"
#include "platform/substitute/hidguids.h"
#include "platform/substitute/setupapi.h"
#include "tests/platform/sim/sim_fixture.h"
#include "tests/platform/trace_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

using namespace std::chrono_literals;
using kestrine::test::InterfaceReport;
using kestrine::test::kReadWrite;
using kplat::sim::Kestrine256Interface;
using kplat::sim::SimAccess;
using kplat::sim::SimDeviceId;
using kplat::sim::SimDeviceModel;
namespace hid = kplat::substitute;

namespace {

// Vendor page with feature reports 1 (2 data bytes) and 2 (4 data bytes):
// FeatureReportByteLength 5.
const std::vector<BYTE> kFeatureDescriptor{
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x85, 0x01, 0x95, 0x02, 0x09, 0x02, 0xB1, 0x02, // Report ID 1, Feature, 2 bytes
    0x85, 0x02, 0x95, 0x04, 0x09, 0x03, 0xB1, 0x02,             // Report ID 2, Feature, 4 bytes
    0xC0};

// Builds a wide string from the first units UTF-16 units of a byte buffer by copying units *
// sizeof(WCHAR) raw bytes over a zero-filled string, so no terminator is needed in the buffer. The
// buffer must hold that many bytes: for units 3 it reads bytes 0 to 5.
WideString Text(const std::vector<BYTE>& buffer, std::size_t units) {
    WideString text(units, 0);
    std::memcpy(text.data(), buffer.data(), units * sizeof(WCHAR));
    return text;
}

// Tests run on the simulated bus set up by SimBusTest; bus and Open come from that fixture.
class HidClassTest : public kestrine::test::SimBusTest {
protected:
    // Plugs a fresh Kestrine256Interface model, hands its id back through the caller's variable,
    // and opens it. A failed open only records a non-fatal expectation, so the caller goes on with
    // INVALID_HANDLE_VALUE and its later calls fail too.
    HANDLE OpenInterface(SimDeviceId& id, DWORD access = kReadWrite) {
        id = bus->Plug(Kestrine256Interface());
        HANDLE h = Open(id, access);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        return h;
    }
};

TEST_F(HidClassTest, InterfaceIdentityAndCapabilities) {
    SimDeviceId id;
    HANDLE h = OpenInterface(id);

    HIDD_ATTRIBUTES attributes{};
    // Size must be filled in before the call; AttributesNeedTheirSizeSetByTheCaller shows that a
    // zero Size is refused.
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(hid::HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.VendorID, 0x1234);
    EXPECT_EQ(attributes.ProductID, 0x0001);
    EXPECT_EQ(attributes.VersionNumber, 0x0100);

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ASSERT_TRUE(hid::HidD_GetPreparsedData(h, &preparsed));
    HIDP_CAPS caps{};
    // Each report length counts the leading report-ID byte: 65 is one ID byte plus 64 data bytes,
    // as ReportCallsCheckTheirBuffers shows with data starting at byte 1.
    EXPECT_EQ(kplat::hidparse::HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.UsagePage, 0xFF00);
    EXPECT_EQ(caps.InputReportByteLength, 65);
    EXPECT_EQ(caps.OutputReportByteLength, 65);
    // The interface declares no feature reports, which is why HidD_GetFeature on it is refused
    // later.
    EXPECT_EQ(caps.FeatureReportByteLength, 0);
    EXPECT_TRUE(hid::HidD_FreePreparsedData(preparsed));
    // Freeing a null pointer is not a no-op: it fails and sets ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(hid::HidD_FreePreparsedData(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // 508 bytes hold 254 UTF-16 units, which is room for 253 characters plus a terminator.
    std::vector<BYTE> buffer(508, 0);
    ASSERT_TRUE(hid::HidD_GetProductString(h, buffer.data(), 508));
    const WideString product(reinterpret_cast<const WCHAR*>(buffer.data()));
    EXPECT_EQ(product, u"Quivane 256 canaux");
    ASSERT_TRUE(hid::HidD_GetManufacturerString(h, buffer.data(), 508));
    EXPECT_EQ(WideString(reinterpret_cast<const WCHAR*>(buffer.data())), u"Ateliers Kestrine");
    ASSERT_TRUE(hid::HidD_GetSerialNumberString(h, buffer.data(), 508));
    EXPECT_EQ(WideString(reinterpret_cast<const WCHAR*>(buffer.data())), u"KQ256-000001");
    // The test expects string index 2 to give the same text as the product string.
    ASSERT_TRUE(hid::HidD_GetIndexedString(h, 2, buffer.data(), 508));
    EXPECT_EQ(WideString(reinterpret_cast<const WCHAR*>(buffer.data())), product);

    // The language list as the device fetch reads it: 0xFFFF-filled, then
    // the last word that is not 0xFFFF is the terminator after the list.
    std::vector<WORD> languages(254, 0xFFFF);
    // Index 0 returns the language list rather than a string: one language word, then a zero word,
    // and the third word keeps its 0xFFFF fill. Only 4 bytes are written.
    ASSERT_TRUE(hid::HidD_GetIndexedString(h, 0, languages.data(), 508));
    EXPECT_EQ(languages[0], 0x0409);
    EXPECT_EQ(languages[1], 0);
    EXPECT_EQ(languages[2], 0xFFFF);

    // This model defines no string at index 9. AbsentStringsFail shows the buffer stays untouched
    // in that case.
    EXPECT_FALSE(hid::HidD_GetIndexedString(h, 9, buffer.data(), 508));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // This model has no physical descriptor, so the call reports ERROR_NOT_SUPPORTED. With one
    // present, PhysicalDescriptorFoundByGrowingTheBuffer gets ERROR_INSUFFICIENT_BUFFER instead.
    EXPECT_FALSE(hid::HidD_GetPhysicalDescriptor(h, buffer.data(), 508));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    GUID guid{};
    hid::HidD_GetHidGuid(&guid);
    EXPECT_TRUE(guid == kplat::kHidInterfaceGuid);
    char hello[16] = {};
    // The return value 7 is the length of "Hello\n" plus its terminator.
    EXPECT_EQ(hid::HidD_Hello(hello, sizeof hello), 7u);
    EXPECT_STREQ(hello, "Hello\n");
    char cut[3] = {'x', 'x', 'x'};
    // With a 2-byte buffer the call still returns the full 7 it needs, and the 'x' at index 2
    // shows nothing was written past the given length.
    EXPECT_EQ(hid::HidD_Hello(cut, 2), 7u);
    EXPECT_EQ(cut[2], 'x');
    CloseHandle(h);
}

// Each report call checks its length and buffer before any I/O, and each fault leaves its own
// error code.
TEST_F(HidClassTest, ReportCallsCheckTheirBuffers) {
    SimDeviceId id;
    HANDLE h = OpenInterface(id);
    // numbered is the same report with byte 0, the report ID, set to 3, an ID the interface does
    // not declare.
    std::vector<BYTE> report = InterfaceReport({0x12, 0x34});
    std::vector<BYTE> numbered = report;
    numbered[0] = 3;
    std::vector<BYTE> feature(65, 0);

    using Call = std::function<BOOLEAN()>;
    struct Case {
        const char* name;
        Call call;
        DWORD error;
    };
    // The order of the checks shows up in the codes. Length 0 gives ERROR_INVALID_USER_BUFFER. A
    // nonzero length below the caps length, or an undeclared ID, gives ERROR_INVALID_PARAMETER. A
    // null buffer with a correct length gives ERROR_NOACCESS.
    const Case cases[] = {
        {"output report of length 0",
         [&] { return hid::HidD_SetOutputReport(h, report.data(), 0); }, ERROR_INVALID_USER_BUFFER},
        {"output report below the caps length",
         [&] { return hid::HidD_SetOutputReport(h, report.data(), 64); }, ERROR_INVALID_PARAMETER},
        {"output report with a report ID the device lacks",
         [&] { return hid::HidD_SetOutputReport(h, numbered.data(), 65); },
         ERROR_INVALID_PARAMETER},
        {"output report without a buffer",
         [&] { return hid::HidD_SetOutputReport(h, nullptr, 65); }, ERROR_NOACCESS},
        {"input report of length 0", [&] { return hid::HidD_GetInputReport(h, report.data(), 0); },
         ERROR_INVALID_USER_BUFFER},
        {"input report below the caps length",
         [&] { return hid::HidD_GetInputReport(h, report.data(), 1); }, ERROR_INVALID_PARAMETER},
        {"feature on a device without features",
         [&] { return hid::HidD_GetFeature(h, feature.data(), 65); }, ERROR_INVALID_PARAMETER},
        {"feature of length 0", [&] { return hid::HidD_SetFeature(h, feature.data(), 0); },
         ERROR_INVALID_USER_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the error first makes sure the code checked below was set by this case's call
        // and not left over from the previous one.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // None of the refused writes reached the device.
    EXPECT_TRUE(bus->OutputReports(id).empty());

    // A longer buffer is accepted; the device answers with its last input report.
    ASSERT_TRUE(bus->InjectInputReport(id, InterfaceReport({0xAB})));
    // The 70-byte buffer is pre-filled with 0xEE. The call fills only the 65-byte report: byte 1
    // gets the injected 0xAB, byte 2 the report's zero padding, and byte 65 onward keeps 0xEE.
    std::vector<BYTE> in(70, 0xEE);
    in[0] = 0; // the report ID asked for
    ASSERT_TRUE(hid::HidD_GetInputReport(h, in.data(), 70));
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(in[1], 0xAB);
    EXPECT_EQ(in[2], 0);
    EXPECT_EQ(in[65], 0xEE);
    ASSERT_TRUE(hid::HidD_SetOutputReport(h, report.data(), 65));
    // The accepted write reaches the bus byte for byte; 30s only bounds the wait.
    EXPECT_EQ(bus->WaitForOutputReport(id, 30s), report);
    CloseHandle(h);
}

// Refused and failed calls each leave one trace record that names the call, its length, the quoted
// device path and the error; a call that succeeds leaves none.
TEST_F(HidClassTest, RefusedAndFailedReportCallsAreTracedWithTheDevicePath) {
    SimDeviceId id;
    HANDLE h = OpenInterface(id);
    const WideString path = bus->DevicePath(id);
    // This is the piece of the record that names the device, for example ` on "<path>" `.
    const std::string on = " on \"" + kplat::TraceText(path) + "\" ";
    std::vector<BYTE> report = InterfaceReport({0x12});
    kestrine::test::TraceCapture trace;

    EXPECT_FALSE(hid::HidD_SetOutputReport(h, report.data(), 64));
    // A length check that stops the call before any I/O is written as "refused"; 87 is the value
    // of ERROR_INVALID_PARAMETER.
    EXPECT_EQ(
        trace.Matching({"hidclass: HidD_SetOutputReport of 64 bytes" + on + "refused: error 87"})
            .size(),
        1u);
    ASSERT_TRUE(hid::HidD_SetOutputReport(h, report.data(), 65));
    // The only record is still the refusal above.
    EXPECT_EQ(trace.Records().size(), 1u) << "a call that succeeds leaves no record";

    ASSERT_TRUE(bus->Unplug(id));
    // After the unplug, the length check passes and the I/O itself fails, so the record says
    // "failed". The error is read back from GetLastError rather than fixed by the test.
    EXPECT_FALSE(hid::HidD_SetOutputReport(h, report.data(), 65));
    const DWORD error = GetLastError();
    EXPECT_EQ(trace
                  .Matching({"hidclass: HidD_SetOutputReport of 65 bytes" + on + "failed: error " +
                             std::to_string(error)})
                  .size(),
              1u);
    CloseHandle(h);
}

// A feature report is picked by the first buffer byte. kFeatureDescriptor makes
// FeatureReportByteLength 5, so every buffer here is 5 bytes.
TEST_F(HidClassTest, FeatureReportsByReportId) {
    SimDeviceModel model;
    model.ReportDescriptor = kFeatureDescriptor;
    // The stored report for ID 1 begins with its ID and holds only 3 of the 5 bytes.
    model.FeatureReports[1] = {1, 0xAA, 0xBB};
    const SimDeviceId id = bus->Plug(model);
    // Access 0 opens the device for queries only, and the feature calls still work on such a
    // handle.
    HANDLE h = Open(id, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    std::array<BYTE, 5> buffer{1, 9, 9, 9, 9};
    ASSERT_TRUE(hid::HidD_GetFeature(h, buffer.data(), 5));
    // The 3 stored bytes are copied and the remaining two become zero, replacing the 9s.
    EXPECT_EQ(buffer, (std::array<BYTE, 5>{1, 0xAA, 0xBB, 0, 0}));

    std::array<BYTE, 5> set{2, 1, 2, 3, 4};
    // The whole 5-byte buffer is stored on the device as report 2, and the get below with ID 2
    // returns it unchanged.
    ASSERT_TRUE(hid::HidD_SetFeature(h, set.data(), 5));
    EXPECT_EQ(bus->FeatureReport(id, 2), (std::vector<BYTE>{2, 1, 2, 3, 4}));
    std::array<BYTE, 5> back{2};
    ASSERT_TRUE(hid::HidD_GetFeature(h, back.data(), 5));
    EXPECT_EQ(back, set);

    std::array<BYTE, 5> unknown{3};
    // Report ID 3 is absent from the descriptor, and the next call's length of 4 is below
    // FeatureReportByteLength 5; both are refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(hid::HidD_GetFeature(h, unknown.data(), 5));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(hid::HidD_GetFeature(h, buffer.data(), 4));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

TEST_F(HidClassTest, InputBuffersAndConfiguration) {
    SimDeviceId id;
    HANDLE h = OpenInterface(id);
    ULONG count = 0;
    ASSERT_TRUE(hid::HidD_GetNumInputBuffers(h, &count));
    // A new handle starts with 32 input buffers.
    EXPECT_EQ(count, 32u);
    // 0, 1 and 513 lie outside the accepted range. The next loop shows 2 and 512 are both taken,
    // so the range is 2 to 512.
    for (ULONG refused : {0u, 1u, 513u}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(hid::HidD_SetNumInputBuffers(h, refused));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The last value, 64, is still the count when the configuration is read below.
    for (ULONG taken : {2u, 512u, 64u}) {
        ASSERT_TRUE(hid::HidD_SetNumInputBuffers(h, taken));
        ASSERT_TRUE(hid::HidD_GetNumInputBuffers(h, &count));
        EXPECT_EQ(count, taken);
    }
    // Each handle has its own count.
    HANDLE other = Open(id, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    // The second handle still reports 32 although h was set to 64.
    ASSERT_TRUE(hid::HidD_GetNumInputBuffers(other, &count));
    EXPECT_EQ(count, 32u);

    HIDD_CONFIGURATION config{};
    // RingBufferSize mirrors this handle's input-buffer count, so setting it to 10 below changes
    // what HidD_GetNumInputBuffers reports.
    ASSERT_TRUE(hid::HidD_GetConfiguration(h, &config, sizeof config));
    EXPECT_EQ(config.RingBufferSize, 64u);
    config.RingBufferSize = 10;
    ASSERT_TRUE(hid::HidD_SetConfiguration(h, &config, sizeof config));
    ASSERT_TRUE(hid::HidD_GetNumInputBuffers(h, &count));
    EXPECT_EQ(count, 10u);
    // Only a record this handle gave out is taken.
    EXPECT_FALSE(hid::HidD_SetConfiguration(other, &config, sizeof config));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A record size one byte short of HIDD_CONFIGURATION is refused.
    EXPECT_FALSE(hid::HidD_GetConfiguration(h, &config, sizeof config - 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(hid::HidD_FlushQueue(h));
    CloseHandle(h);
    CloseHandle(other);
}

// On a query-only device every open asking for read or write is denied. An open with access 0
// succeeds, and every query works on it, including buffer settings and HidD_GetInputReport.
TEST_F(HidClassTest, QueryOnlyDeviceAnswersEveryQuery) {
    SimDeviceModel model = Kestrine256Interface();
    model.Access = SimAccess::QueryOnly;
    const SimDeviceId id = bus->Plug(model);
    // Both a read-write open and an overlapped read open fail with ERROR_ACCESS_DENIED.
    EXPECT_EQ(Open(id, kReadWrite), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(id, GENERIC_READ, FILE_FLAG_OVERLAPPED), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE h = Open(id, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    EXPECT_TRUE(hid::HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.ProductID, 0x0001);
    std::vector<BYTE> buffer(508, 0);
    EXPECT_TRUE(hid::HidD_GetProductString(h, buffer.data(), 508));
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    EXPECT_TRUE(hid::HidD_GetPreparsedData(h, &preparsed));
    EXPECT_TRUE(hid::HidD_FreePreparsedData(preparsed));
    ULONG count = 0;
    EXPECT_TRUE(hid::HidD_GetNumInputBuffers(h, &count));
    EXPECT_TRUE(hid::HidD_SetNumInputBuffers(h, 8));
    EXPECT_TRUE(hid::HidD_FlushQueue(h));
    std::vector<BYTE> report = InterfaceReport({});
    // A 65-byte report with ID 0 is answered even though the handle has no read access.
    EXPECT_TRUE(hid::HidD_GetInputReport(h, report.data(), 65));
    CloseHandle(h);
}

// After an unplug, every HidD call on the old handle fails with ERROR_DEVICE_NOT_CONNECTED, and on
// a value that was never opened they fail with ERROR_INVALID_HANDLE.
TEST_F(HidClassTest, EveryCallFailsOnAnUnpluggedDeviceOrAStaleHandle) {
    SimDeviceId id;
    HANDLE h = OpenInterface(id);
    ASSERT_TRUE(bus->Unplug(id));
    // 0x7777 is a handle value no open in this test returned.
    const HANDLE stale = reinterpret_cast<HANDLE>(std::uintptr_t{0x7777});

    std::vector<BYTE> buffer(508, 0);
    std::vector<BYTE> report = InterfaceReport({});
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    HIDD_CONFIGURATION config{};
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ULONG count = 0;
    using Call = std::function<BOOLEAN(HANDLE)>;
    const std::pair<const char*, Call> calls[] = {
        {"GetAttributes", [&](HANDLE x) { return hid::HidD_GetAttributes(x, &attributes); }},
        {"GetPreparsedData", [&](HANDLE x) { return hid::HidD_GetPreparsedData(x, &preparsed); }},
        {"GetProductString",
         [&](HANDLE x) { return hid::HidD_GetProductString(x, buffer.data(), 508); }},
        {"GetManufacturerString",
         [&](HANDLE x) { return hid::HidD_GetManufacturerString(x, buffer.data(), 508); }},
        {"GetSerialNumberString",
         [&](HANDLE x) { return hid::HidD_GetSerialNumberString(x, buffer.data(), 508); }},
        {"GetIndexedString",
         [&](HANDLE x) { return hid::HidD_GetIndexedString(x, 0, buffer.data(), 508); }},
        {"GetPhysicalDescriptor",
         [&](HANDLE x) { return hid::HidD_GetPhysicalDescriptor(x, buffer.data(), 508); }},
        {"GetNumInputBuffers", [&](HANDLE x) { return hid::HidD_GetNumInputBuffers(x, &count); }},
        {"SetNumInputBuffers", [&](HANDLE x) { return hid::HidD_SetNumInputBuffers(x, 8); }},
        {"FlushQueue", [&](HANDLE x) { return hid::HidD_FlushQueue(x); }},
        {"GetConfiguration",
         [&](HANDLE x) { return hid::HidD_GetConfiguration(x, &config, sizeof config); }},
        {"SetConfiguration",
         [&](HANDLE x) { return hid::HidD_SetConfiguration(x, &config, sizeof config); }},
        {"GetInputReport",
         [&](HANDLE x) { return hid::HidD_GetInputReport(x, report.data(), 65); }},
        {"SetOutputReport",
         [&](HANDLE x) { return hid::HidD_SetOutputReport(x, report.data(), 65); }},
        {"GetFeature", [&](HANDLE x) { return hid::HidD_GetFeature(x, report.data(), 65); }},
        {"SetFeature", [&](HANDLE x) { return hid::HidD_SetFeature(x, report.data(), 65); }},
    };
    // Each call runs first on the stale value and then on h, and the error is cleared before each
    // run so the checked code is that call's own.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(call(stale));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(call(h));
        // Without a descriptor the report calls cannot check the length;
        // either way the device is gone.
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    }
    // The failed GetPreparsedData left its output null, and no output report reached the bus.
    EXPECT_EQ(preparsed, nullptr);
    EXPECT_TRUE(bus->OutputReports(id).empty());
    CloseHandle(h);
}

TEST_F(HidClassTest, AttributesNeedTheirSizeSetByTheCaller) {
    SimDeviceId id;
    HANDLE h = OpenInterface(id);
    HIDD_ATTRIBUTES attributes{};
    // A value-initialised record has Size 0. It is refused, and its fields stay zero.
    EXPECT_FALSE(hid::HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(attributes.VendorID, 0);
    EXPECT_FALSE(hid::HidD_GetAttributes(h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

// An unidentifiable device opens read-write, but HidD_GetAttributes and HidD_GetPreparsedData both
// fail with ERROR_INVALID_FUNCTION.
TEST_F(HidClassTest, UnidentifiableDeviceOpensButAnswersNoQuery) {
    SimDeviceModel model = Kestrine256Interface();
    model.Access = SimAccess::Unidentifiable;
    const SimDeviceId id = bus->Plug(model);
    HANDLE h = Open(id, kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    EXPECT_FALSE(hid::HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    EXPECT_FALSE(hid::HidD_GetPreparsedData(h, &preparsed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(h);
}

// A descriptor with no collection is refused when parsed. The preparsed-data query fails with
// ERROR_INVALID_DATA and nulls its output, while the attributes query still answers.
TEST_F(HidClassTest, RefusedDescriptorGivesNoPreparsedData) {
    SimDeviceModel model;
    model.ReportDescriptor = {0x05, 0x01, 0x09, 0x02}; // no collection at all
    const SimDeviceId id = bus->Plug(model);
    HANDLE h = Open(id, kReadWrite);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The non-null marker lets the test see that the failing call overwrites the output with null.
    auto* marker = reinterpret_cast<PHIDP_PREPARSED_DATA>(std::uintptr_t{0x10});
    PHIDP_PREPARSED_DATA preparsed = marker;
    EXPECT_FALSE(hid::HidD_GetPreparsedData(h, &preparsed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(preparsed, nullptr);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    EXPECT_TRUE(hid::HidD_GetAttributes(h, &attributes));
    CloseHandle(h);
}

// Each string getter copies whole UTF-16 units, at most buffer bytes / 2 of them. It adds a zero
// unit only if room remains and never writes past the given length.
TEST_F(HidClassTest, DeviceStringsAreCopiedAsDataAndNeverPastTheBuffer) {
    const WideString longText(300, u'é');
    // Markup, a tab, control characters, an escape sequence and quotes must all come back
    // unchanged.
    const WideString awkward = u"<b>Quivane</b>\t\x01\x1B[31m & \"x\"";
    struct Case {
        const char* name;
        WideString text;
        ULONG bufferBytes;
        std::size_t units; // units copied
        bool terminated;   // a zero unit follows them
    };
    // Worked cases. 300 units into 508 bytes gives 254 units and no terminator. 253 units plus a
    // terminator fill exactly 508 bytes. "abcdef" into 7 bytes gives 3 units, and the odd byte
    // stays untouched. 2 bytes hold a single unit.
    const Case cases[] = {
        {"longer than 254 characters", longText, 508, 254, false},
        {"exactly filling the buffer", WideString(253, u'x'), 508, 253, true},
        {"empty", u"", 508, 0, true},
        {"control characters and markup", awkward, 508, awkward.size(), true},
        {"odd byte length", u"abcdef", 7, 3, false},
        {"room for one unit", u"abcdef", 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDeviceModel model = Kestrine256Interface();
        model.Product = c.text;
        model.Manufacturer = c.text;
        model.SerialNumber = c.text;
        // Index 4 gets the same text so HidD_GetIndexedString is held to the same rules.
        model.IndexedStrings[4] = c.text;
        const SimDeviceId id = bus->Plug(model);
        HANDLE h = Open(id, 0);
        using Get = std::function<BOOLEAN(PVOID, ULONG)>;
        const Get getters[] = {
            [&](PVOID b, ULONG n) { return hid::HidD_GetProductString(h, b, n); },
            [&](PVOID b, ULONG n) { return hid::HidD_GetManufacturerString(h, b, n); },
            [&](PVOID b, ULONG n) { return hid::HidD_GetSerialNumberString(h, b, n); },
            [&](PVOID b, ULONG n) { return hid::HidD_GetIndexedString(h, 4, b, n); },
        };
        for (const Get& get : getters) {
            // Sixteen extra bytes of 0xCD after the given length catch any write past it.
            std::vector<BYTE> buffer(c.bufferBytes + 16, 0xCD);
            ASSERT_TRUE(get(buffer.data(), c.bufferBytes));
            EXPECT_EQ(Text(buffer, c.units), c.text.substr(0, c.units));
            // For example, 253 units plus a terminator use 508 bytes, while "abcdef" into 7 bytes
            // uses 6, so byte 6 must still read 0xCD.
            const std::size_t used = (c.units + (c.terminated ? 1 : 0)) * sizeof(WCHAR);
            if (c.terminated) {
                EXPECT_EQ(buffer[used - 2], 0);
                EXPECT_EQ(buffer[used - 1], 0);
            }
            for (std::size_t i = used; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], 0xCD) << i;
        }
        // 0 or 1 byte cannot hold even one unit. The call fails with ERROR_INVALID_USER_BUFFER and
        // leaves the byte as it was.
        for (ULONG tooSmall : {0u, 1u}) {
            BYTE untouched = 0xCD;
            EXPECT_FALSE(hid::HidD_GetProductString(h, &untouched, tooSmall));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
            EXPECT_EQ(untouched, 0xCD);
        }
        CloseHandle(h);
    }
}

TEST_F(HidClassTest, AbsentStringsFail) {
    SimDeviceModel model = Kestrine256Interface();
    model.SerialNumber.reset();
    // With no languages, index 0 fails instead of returning an empty list.
    model.Languages.clear();
    const SimDeviceId id = bus->Plug(model);
    HANDLE h = Open(id, 0);
    std::vector<BYTE> buffer(508, 0xCD);
    EXPECT_FALSE(hid::HidD_GetSerialNumberString(h, buffer.data(), 508));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(hid::HidD_GetIndexedString(h, 0, buffer.data(), 508));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The undefined index 3 fails and writes nothing.
    EXPECT_FALSE(hid::HidD_GetIndexedString(h, 3, buffer.data(), 508));
    EXPECT_EQ(buffer[0], 0xCD);
    CloseHandle(h);
}

TEST_F(HidClassTest, PhysicalDescriptorFoundByGrowingTheBuffer) {
    SimDeviceModel model = Kestrine256Interface();
    model.PhysicalDescriptor = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const SimDeviceId id = bus->Plug(model);
    HANDLE h = Open(id, kReadWrite);
    // As the device's fetch does: lengths 0, 2, 4... until a call succeeds.
    std::vector<WORD> words(2048, 0);
    // k counts words and the length passed is 2k bytes. Lengths 0, 2, 4, 6 and 8 fail with
    // ERROR_INSUFFICIENT_BUFFER, and 10 bytes at k = 5 succeeds, so 6 calls are made.
    std::size_t k = 0;
    int calls = 0;
    for (;;) {
        ++calls;
        if (hid::HidD_GetPhysicalDescriptor(h, words.data(), static_cast<ULONG>(2 * k)))
            break;
        ASSERT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        // The 2048-word bound stops the loop if the call never succeeds.
        ASSERT_LE(++k, 2048u);
    }
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(k, 5u);
    std::vector<BYTE> bytes(10);
    // The first 10 bytes are the descriptor, and words[5] is still zero, so nothing was written
    // beyond it.
    std::memcpy(bytes.data(), words.data(), 10);
    EXPECT_EQ(bytes, model.PhysicalDescriptor);
    EXPECT_EQ(words[5], 0);
    CloseHandle(h);
}

} // namespace
