// THidDevice descriptor queries, buffer settings and the report-descriptor
// operations, on the simulated bus and through shims over the bound entries.
#include "tests/hid/hid_test_support.h"

using namespace kestrine::test;

namespace {

// Fixture for the descriptor-query tests, run on the simulated bus set up by SimHidTest; each test
// plugs its own device model.
class QueriesTest : public SimHidTest {
protected:
    // Plugs the model, registers the device and checks it out, so the tests that use it start with
    // an accessible device. If AddDevice gives null, no checkout is tried and null is returned. A
    // failed CheckOut is only recorded, and the device is still returned, so callers ASSERT on the
    // pointer alone.
    THidDevice* CheckedOut(SimDeviceModel model) {
        THidDevice* device = AddDevice(Plug(std::move(model)));
        if (device) {
            EXPECT_TRUE(device->CheckOut());
        }
        return device;
    }
    // Every test starts from this simulated interface model and changes only the fields it checks.
    static SimDeviceModel Interface() { return kplat::sim::Kestrine256Interface(); }
};

// A serial-number answer that repeats the language list, or that cannot be
// checked against one, is no serial number.
TEST_F(QueriesTest, SerialNumberAgainstTheLanguageList) {
    // One case: the serial answer the simulated device gives, the language identifiers it reports,
    // and what SerialNumber must return. An empty expected value means the answer is rejected.
    struct Case {
        const char* name;
        WideString serial;
        std::vector<LANGID> languages;
        WideString expected;
    };
    // Traces: a serial of the single word 0x0409 equals the one-entry list {0x0409}, so it is
    // rejected. {0x0409, 'Z'} matches the list only in its first word, so it is kept. An empty
    // list rejects even "SN-42", because there is nothing to compare it with.
    const Case cases[] = {
        {"a real serial", W("SN-42"), {0x0409}, W("SN-42")},
        {"repeats the language list", WideString(1, WCHAR{0x0409}), {0x0409}, {}},
        {"repeats a two-language list",
         WideString{WCHAR{0x0409}, WCHAR{0x040C}},
         {0x0409, 0x040C},
         {}},
        {"differs in the second word",
         WideString{WCHAR{0x0409}, u'Z'},
         {0x0409, 0x040C},
         WideString{WCHAR{0x0409}, u'Z'}},
        {"no language list", W("SN-42"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plugs and checks out a fresh device, so a serial kept by one case cannot
        // answer for the next.
        SimDeviceModel model = Interface();
        model.SerialNumber = c.serial;
        model.Languages = c.languages;
        THidDevice* device = CheckedOut(model);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->SerialNumber(), c.expected);
        // The query leaves no file handle open behind it.
        EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
    }
}

// Once a serial has been read, later calls return the kept value without asking the service again,
// even after the device is gone.
TEST_F(QueriesTest, SerialNumberIsKeptAfterItsFirstSuccess) {
    SimDeviceModel model = Interface();
    model.SerialNumber = W("SN-7");
    THidDevice* device = CheckedOut(model);
    ASSERT_TRUE(device);
    // With no lambda given, the shim counts calls and still reaches the simulated service, since
    // "SN-7" comes back. It is installed after checkout, so it counts only the SerialNumber
    // queries.
    ShimOf<&HidD_GetSerialNumberString> serial;
    EXPECT_EQ(device->SerialNumber(), W("SN-7"));
    // An unplugged device is no longer accessible, so the second answer can only come from the
    // kept value.
    device->DoUnplug();
    EXPECT_EQ(device->SerialNumber(), W("SN-7"));
    // A single call across both queries shows the second answer never reached the service.
    EXPECT_EQ(serial.calls, 1);
}

TEST_F(QueriesTest, LanguageNamesInTheOrderOfTheIdentifiers) {
    SimDeviceModel model = Interface();
    // 0xABCD is not a known locale, so it exercises the fallback name between two known ones.
    model.Languages = {0x040C, 0xABCD, 0x0409};
    THidDevice* device = CheckedOut(model);
    ASSERT_TRUE(device);
    const std::vector<WideString>& names = device->LanguageStrings();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(Narrow(names[0]), "French (France)");
    EXPECT_EQ(Narrow(names[1]), "Unknown Locale ID $ABCD");
    EXPECT_EQ(Narrow(names[2]), "English (United States)");
    // LanguageStrings returns a reference to a list the device holds, so a second call yields the
    // same object at the same address.
    EXPECT_EQ(&device->LanguageStrings(), &names) << "the device's own list";
    EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);
}

// The fallback pads the identifier with zeros: 0x0007 becomes "$0007", not "$7".
TEST_F(QueriesTest, UnknownLocaleIdHasAtLeastFourHexDigits) {
    SimDeviceModel model = Interface();
    model.Languages = {0x0007};
    THidDevice* device = CheckedOut(model);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->LanguageStrings().size(), 1u);
    EXPECT_EQ(Narrow(device->LanguageStrings()[0]), "Unknown Locale ID $0007");
}

// The device is plugged but never checked out. Every query comes back empty even though the model
// has a serial and a physical descriptor.
TEST_F(QueriesTest, DescriptorQueriesOfAnInaccessibleDeviceAreEmpty) {
    SimDeviceModel model = Interface();
    model.SerialNumber = W("SN-1");
    model.PhysicalDescriptor = {1, 0, 2, 0};
    THidDevice* device = AddDevice(Plug(model));
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->SerialNumber().empty());
    EXPECT_TRUE(device->LanguageStrings().empty());
    EXPECT_TRUE(device->PhysicalDescriptor().empty());
    // The configuration of an inaccessible device is all zeros: null cookie, zero size, zero ring
    // buffer.
    const HIDD_CONFIGURATION configuration = device->Configuration();
    EXPECT_EQ(configuration.cookie, nullptr);
    EXPECT_EQ(configuration.size, 0u);
    EXPECT_EQ(configuration.RingBufferSize, 0u);
}

// The service tells no length: each try asks for one word more.
TEST_F(QueriesTest, TenBytePhysicalDescriptorIsFoundOnTheSixthCall) {
    // Ten bytes make five little-endian words.
    SimDeviceModel model = Interface();
    model.PhysicalDescriptor = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
    THidDevice* device = CheckedOut(model);
    ASSERT_TRUE(device);
    std::vector<ULONG> lengths;
    // Records each length asked for, then forwards to the real simulated entry, so the device
    // still gets the descriptor.
    ShimOf<&HidD_GetPhysicalDescriptor> shim([&](HANDLE h, PVOID buffer, ULONG length) {
        lengths.push_back(length);
        return ShimOf<&HidD_GetPhysicalDescriptor>::original(h, buffer, length);
    });
    const THidPhysicalDescriptor descriptor = device->PhysicalDescriptor();
    // Lengths grow by one word (2 bytes) from 0. Calls at 0, 2, 4, 6 and 8 bytes are too short,
    // and the sixth, at 10, fits.
    EXPECT_EQ(lengths, (std::vector<ULONG>{0, 2, 4, 6, 8, 10}));
    ASSERT_EQ(descriptor.size(), 5u);
    // Bytes 0x11 then 0x22 give the word 0x2211: the first byte is the low half.
    EXPECT_EQ(descriptor[0], 0x2211);
    EXPECT_EQ(descriptor[4], 0xAA99);
    EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);

    // A second query makes no new service calls and hands out an object sharing the first one's
    // storage.
    const THidPhysicalDescriptor again = device->PhysicalDescriptor();
    EXPECT_TRUE(again.SharesStorageWith(descriptor)) << "handing it out shares the array";
    EXPECT_EQ(lengths.size(), 6u) << "fetched once";
}

TEST_F(QueriesTest, PhysicalDescriptorStopsAtAnotherErrorOrAfter2049Calls) {
    // The default model has no physical descriptor, so the simulated service fails with an error
    // other than a short buffer.
    THidDevice* device = CheckedOut(Interface()); // no physical descriptor
    ASSERT_TRUE(device);
    {
        // The scope removes this shim before the next one is installed on the same entry.
        ShimOf<&HidD_GetPhysicalDescriptor> counted;
        EXPECT_TRUE(device->PhysicalDescriptor().empty());
        EXPECT_EQ(counted.calls, 1) << "ERROR_NOT_SUPPORTED ends it at once";
    }
    ULONG longest = 0;
    // Fails every length with ERROR_INSUFFICIENT_BUFFER and tracks the largest length tried.
    ShimOf<&HidD_GetPhysicalDescriptor> tooShort([&](HANDLE, PVOID, ULONG length) -> BOOLEAN {
        longest = std::max(longest, length);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    });
    EXPECT_TRUE(device->PhysicalDescriptor().empty());
    // Lengths 0, 2, …, 4096 are 4096 / 2 + 1 = 2049 tries before the query gives up with an empty
    // result.
    EXPECT_EQ(tooShort.calls, 2049);
    EXPECT_EQ(longest, 4096u);
    device->PhysicalDescriptor();
    // An empty result is not kept: the next query repeats the full 2049 tries.
    EXPECT_EQ(tooShort.calls, 2 * 2049) << "an empty descriptor is asked again";
}

TEST_F(QueriesTest, ConfigurationIsAskedOfAndGivenToTheDriver) {
    THidDevice* device = CheckedOut(Interface());
    ASSERT_TRUE(device);
    // Answers without reaching the simulated service, filling in only the ring-buffer size, so 77
    // can only have come from here.
    ShimOf<&HidD_GetConfiguration> get([](HANDLE, PHIDD_CONFIGURATION c, ULONG) -> BOOLEAN {
        c->RingBufferSize = 77;
        return TRUE;
    });
    ULONG given = 0;
    // Records the ring-buffer size it receives and refuses. SetConfiguration's result is ignored
    // here.
    ShimOf<&HidD_SetConfiguration> set([&](HANDLE, PHIDD_CONFIGURATION c, ULONG) -> BOOLEAN {
        given = c->RingBufferSize;
        return FALSE; // the driver's answer is not reported
    });
    EXPECT_EQ(device->Configuration().RingBufferSize, 77u);
    // The third recorded argument is the length, which must be the whole structure's size.
    EXPECT_EQ(std::get<2>(get.last), sizeof(HIDD_CONFIGURATION));
    HIDD_CONFIGURATION value{};
    value.RingBufferSize = 5;
    device->SetConfiguration(value);
    EXPECT_EQ(set.calls, 1);
    EXPECT_EQ(given, 5u);
    EXPECT_EQ(std::get<2>(set.last), sizeof(HIDD_CONFIGURATION));
    // Unlike the descriptor queries above, which leave the handle invalid, these two leave the
    // file handle open.
    EXPECT_NE(device->HidFileHandle(), INVALID_HANDLE_VALUE) << "both leave the handle open";
}

TEST_F(QueriesTest, InputBufferCountSetters) {
    // Plugged but not checked out, so the device is not accessible.
    THidDevice* device = AddDevice(Plug(Interface()));
    ASSERT_TRUE(device);
    // On an inaccessible device the setter opens no handle, and the count reads 0.
    device->SetNumInputBuffers(64); // not accessible: nothing opens
    EXPECT_EQ(device->NumInputBuffers(), 0);
    EXPECT_EQ(device->HidFileHandle(), INVALID_HANDLE_VALUE);

    // Once checked out, the same request takes effect and reads back 64.
    ASSERT_TRUE(device->CheckOut());
    device->SetNumInputBuffers(64);
    EXPECT_EQ(device->NumInputBuffers(), 64);
    {
        ShimOf<&HidD_SetNumInputBuffers> set;
        // Asking for the count already in place makes no service call.
        device->SetNumInputBuffers(64);
        EXPECT_EQ(set.calls, 0) << "the current value changes nothing";
        // The simulated driver refuses 1. The count still reads 64, which is the value the driver
        // reports, not the one requested.
        device->SetNumInputBuffers(1); // refused by the driver
        EXPECT_EQ(set.calls, 1);
        EXPECT_EQ(device->NumInputBuffers(), 64) << "the driver's count";
    }
    // Closing the file handle makes the count read 0 until a handle is opened again.
    device->CloseFile();
    EXPECT_EQ(device->NumInputBuffers(), 0);
    ASSERT_TRUE(device->OpenFile());
    // A freshly opened handle reports the driver's default of 32; the earlier 64 does not carry
    // over.
    EXPECT_EQ(device->NumInputBuffers(), 32) << "a new handle starts with the driver's own";

    // The overlapped read count is kept on its own handle. After this call that handle is valid
    // and reports 200.
    device->SetNumOverlappedBuffers(200);
    EXPECT_NE(device->HidOverlappedRead(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device->NumOverlappedBuffers(), 200);
    // 513 is not taken, and the overlapped count stays at 200.
    device->SetNumOverlappedBuffers(513);
    EXPECT_EQ(device->NumOverlappedBuffers(), 200);
    // Closing only the overlapped read handle zeroes its count, while the synchronous handle keeps
    // its 32.
    device->CloseFileEx(omhRead);
    EXPECT_EQ(device->NumOverlappedBuffers(), 0);
    EXPECT_EQ(device->NumInputBuffers(), 32) << "the synchronous handle is another";
}

// --- Report-descriptor operations ---

// One call of each of the first twenty operations, with sentinel buffers.
struct WrapperCall {
    // Name shown through SCOPED_TRACE, and a call of one operation against the given device.
    const char* name;
    std::function<NTSTATUS(THidDevice&)> call;
};

// Sentinel buffers: the scalars start at 7 and the arrays at zero, so Untouched can tell whether
// an operation wrote anything.
struct Buffers {
    HIDP_BUTTON_CAPS buttonCaps[4]{};
    HIDP_VALUE_CAPS valueCaps[4]{};
    HIDP_DATA dataList[4]{};
    USAGE usages[4]{};
    USAGE_AND_PAGE usagesEx[4]{};
    // 65 bytes, matching the report length of 65 passed in every call below.
    BYTE report[65]{};
    BYTE valueArray[8]{};
    USHORT count = 7;
    ULONG length = 7;
    ULONG value = 7;
    LONG scaled = 7;
};

// The lambdas capture b by reference, so the returned list is valid only while that Buffers lives.
// All twenty calls share it. The caps calls use b.count, and the others use b.length or b.value.
std::vector<WrapperCall> FirstTwenty(Buffers& b) {
    return {
        {"GetSpecificButtonCaps",
         [&](THidDevice& d) { return d.GetSpecificButtonCaps(b.buttonCaps, b.count); }},
        {"GetButtonCaps", [&](THidDevice& d) { return d.GetButtonCaps(b.buttonCaps, b.count); }},
        {"GetSpecificValueCaps",
         [&](THidDevice& d) { return d.GetSpecificValueCaps(b.valueCaps, b.count); }},
        {"GetValueCaps", [&](THidDevice& d) { return d.GetValueCaps(b.valueCaps, b.count); }},
        {"GetData", [&](THidDevice& d) { return d.GetData(b.dataList, b.length, b.report, 65); }},
        {"SetData", [&](THidDevice& d) { return d.SetData(b.dataList, b.length, b.report, 65); }},
        {"GetUsages", [&](THidDevice& d) { return d.GetUsages(b.usages, b.length, b.report, 65); }},
        {"GetButtons",
         [&](THidDevice& d) { return d.GetButtons(b.usages, b.length, b.report, 65); }},
        {"SetUsages", [&](THidDevice& d) { return d.SetUsages(b.usages, b.length, b.report, 65); }},
        {"SetButtons",
         [&](THidDevice& d) { return d.SetButtons(b.usages, b.length, b.report, 65); }},
        {"UnsetUsages",
         [&](THidDevice& d) { return d.UnsetUsages(b.usages, b.length, b.report, 65); }},
        {"UnsetButtons",
         [&](THidDevice& d) { return d.UnsetButtons(b.usages, b.length, b.report, 65); }},
        {"GetUsagesEx",
         [&](THidDevice& d) { return d.GetUsagesEx(b.usagesEx, b.length, b.report, 65); }},
        {"GetButtonsEx",
         [&](THidDevice& d) { return d.GetButtonsEx(b.usagesEx, b.length, b.report, 65); }},
        {"GetUsageValue", [&](THidDevice& d) { return d.GetUsageValue(b.value, b.report, 65); }},
        {"GetScaledUsageValue",
         [&](THidDevice& d) { return d.GetScaledUsageValue(b.scaled, b.report, 65); }},
        {"SetUsageValue", [&](THidDevice& d) { return d.SetUsageValue(3, b.report, 65); }},
        {"SetScaledUsageValue",
         [&](THidDevice& d) { return d.SetScaledUsageValue(-3, b.report, 65); }},
        {"GetUsageValueArray",
         [&](THidDevice& d) { return d.GetUsageValueArray(b.valueArray, 8, b.report, 65); }},
        {"SetUsageValueArray",
         [&](THidDevice& d) { return d.SetUsageValueArray(b.valueArray, 8, b.report, 65); }},
    };
}

// Compares the four scalars with 7, and the two caps arrays and the report with a zero block. The
// other arrays are not inspected.
bool Untouched(const Buffers& b) {
    const BYTE zero[sizeof(HIDP_BUTTON_CAPS) * 4] = {};
    return b.count == 7 && b.length == 7 && b.value == 7 && b.scaled == 7 &&
           std::memcmp(b.buttonCaps, zero, sizeof b.buttonCaps) == 0 &&
           std::memcmp(b.valueCaps, zero, sizeof b.valueCaps) == 0 &&
           std::memcmp(b.report, zero, sizeof b.report) == 0;
}

TEST_F(QueriesTest, FirstTwentyOperationsAnswerNullWhenNotAccessible) {
    THidDevice* device = AddDevice(Plug(Interface()));
    ASSERT_TRUE(device);
    Buffers b;
    // Each operation must return HIDP_STATUS_NULL and leave every sentinel as it was.
    for (const WrapperCall& w : FirstTwenty(b)) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(w.call(*device), HIDP_STATUS_NULL);
        EXPECT_TRUE(Untouched(b));
    }
    // THidTestPeer reads the device's held preparsed-data pointer; a null one shows no operation
    // fetched it.
    EXPECT_EQ(THidTestPeer::HeldPreparsedData(*device), nullptr) << "nothing was fetched";

    // Checked out but unplugged: still not accessible.
    ASSERT_TRUE(device->CheckOut());
    // Checked out and then unplugged, the device is inaccessible again, so the same twenty calls
    // must answer the same way.
    device->DoUnplug();
    for (const WrapperCall& w : FirstTwenty(b)) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(w.call(*device), HIDP_STATUS_NULL);
        EXPECT_TRUE(Untouched(b));
    }
}

TEST_F(QueriesTest, OperationsPassTheServicesStatusThrough) {
    THidDevice* device = CheckedOut(Interface());
    ASSERT_TRUE(device);
    // A buffer too small for any caps: the service's status and count come back.
    HIDP_BUTTON_CAPS caps[1];
    // A count of 0 gives the service no room. It returns its status and writes the count it needs,
    // and the direct call below must give the same status and count.
    USHORT viaDevice = 0;
    const NTSTATUS status = device->GetButtonCaps(caps, viaDevice);
    USHORT direct = 0;
    // The direct call passes HidP_Input and zero page, link collection and usage, the parameters
    // GetButtonCaps is expected to use on this device.
    EXPECT_EQ(status, HidP_GetSpecificButtonCaps(HidP_Input, 0, 0, 0, caps, &direct,
                                                 device->PreparsedData()));
    EXPECT_EQ(viaDevice, direct);
    Buffers b;
    // The capacity of b.valueCaps. On success the count holds how many were written, and the
    // simulated interface gives at least one, on usage page 0xFF00.
    USHORT count = 4;
    EXPECT_EQ(device->GetValueCaps(b.valueCaps, count), HIDP_STATUS_SUCCESS);
    EXPECT_GE(count, 1);
    EXPECT_EQ(b.valueCaps[0].UsagePage, 0xFF00);
}

// Each operation hands the device's parameters to its service in the
// service's order, and the button operations go through their own entries.
TEST_F(QueriesTest, OperationsPassTheDeviceParametersInOrder) {
    THidDevice* device = CheckedOut(Interface());
    ASSERT_TRUE(device);
    const PHIDP_PREPARSED_DATA pp = device->PreparsedData();
    ASSERT_NE(pp, nullptr);
    // Non-default parameters (Feature, page 9, link collection 3, usage 0x21) make each one's
    // position in the recorded arguments visible.
    device->SetReportTypeParam(HidP_Feature);
    device->SetUsagePageParam(0x0009);
    device->SetLinkCollectionParam(3);
    device->SetUsageParam(0x0021);
    Buffers b;
    // An arbitrary status returned by each shim, proving the operation returns the service's
    // status unchanged.
    static constexpr NTSTATUS marker = 0x12345;
    using std::get;

    {
        ShimOf<&HidP_GetSpecificButtonCaps> s([](auto...) { return marker; });
        EXPECT_EQ(device->GetSpecificButtonCaps(b.buttonCaps, b.count), marker);
        // The recorded arguments, in the service's order: the Specific variant passes page, link
        // collection and usage.
        EXPECT_EQ(s.last, std::make_tuple(HidP_Feature, USAGE{9}, USHORT{3}, USAGE{0x21},
                                          &b.buttonCaps[0], &b.count, pp));
        EXPECT_EQ(device->GetButtonCaps(b.buttonCaps, b.count), marker);
        // GetButtonCaps keeps the report type but passes zero page, link collection and usage.
        EXPECT_EQ(s.last, std::make_tuple(HidP_Feature, USAGE{0}, USHORT{0}, USAGE{0},
                                          &b.buttonCaps[0], &b.count, pp));
    }
    {
        ShimOf<&HidP_GetSpecificValueCaps> s([](auto...) { return marker; });
        EXPECT_EQ(device->GetSpecificValueCaps(b.valueCaps, b.count), marker);
        EXPECT_EQ(s.last, std::make_tuple(HidP_Feature, USAGE{9}, USHORT{3}, USAGE{0x21},
                                          &b.valueCaps[0], &b.count, pp));
        EXPECT_EQ(device->GetValueCaps(b.valueCaps, b.count), marker);
        EXPECT_EQ(s.last, std::make_tuple(HidP_Feature, USAGE{0}, USHORT{0}, USAGE{0},
                                          &b.valueCaps[0], &b.count, pp));
    }
    // The services take PCHAR, so the report pointer is compared as the same address cast to
    // PCHAR.
    const PCHAR report = reinterpret_cast<PCHAR>(b.report);
    {
        ShimOf<&HidP_GetData> get_([](auto...) { return marker; });
        ShimOf<&HidP_SetData> set_([](auto...) { return marker; });
        // Get/SetData carry no page or usage: report type, data list, length pointer, preparsed
        // data, report, report length.
        const auto expected =
            std::make_tuple(HidP_Feature, &b.dataList[0], &b.length, pp, report, ULONG{65});
        EXPECT_EQ(device->GetData(b.dataList, b.length, b.report, 65), marker);
        EXPECT_EQ(get_.last, expected);
        EXPECT_EQ(device->SetData(b.dataList, b.length, b.report, 65), marker);
        EXPECT_EQ(set_.last, expected);
    }
    {
        // The usage and button operations pass page and link collection but no usage. Each shim
        // returns a different status, which shows which entry each operation reached.
        const auto expected = std::make_tuple(HidP_Feature, USAGE{9}, USHORT{3}, &b.usages[0],
                                              &b.length, pp, report, ULONG{65});
        ShimOf<&HidP_GetUsages> getU([](auto...) { return marker + 1; });
        ShimOf<&HidP_GetButtons> getB([](auto...) { return marker + 2; });
        ShimOf<&HidP_SetUsages> setU([](auto...) { return marker + 3; });
        ShimOf<&HidP_SetButtons> setB([](auto...) { return marker + 4; });
        ShimOf<&HidP_UnsetUsages> unsetU([](auto...) { return marker + 5; });
        ShimOf<&HidP_UnsetButtons> unsetB([](auto...) { return marker + 6; });
        EXPECT_EQ(device->GetUsages(b.usages, b.length, b.report, 65), marker + 1);
        EXPECT_EQ(device->GetButtons(b.usages, b.length, b.report, 65), marker + 2);
        EXPECT_EQ(device->SetUsages(b.usages, b.length, b.report, 65), marker + 3);
        EXPECT_EQ(device->SetButtons(b.usages, b.length, b.report, 65), marker + 4);
        EXPECT_EQ(device->UnsetUsages(b.usages, b.length, b.report, 65), marker + 5);
        EXPECT_EQ(device->UnsetButtons(b.usages, b.length, b.report, 65), marker + 6);
        for (const auto& last :
             {getU.last, getB.last, setU.last, setB.last, unsetU.last, unsetB.last})
            EXPECT_EQ(last, expected);
    }
    {
        // The Ex variants pass only the link collection before their buffers.
        const auto expected = std::make_tuple(HidP_Feature, USHORT{3}, &b.usagesEx[0], &b.length,
                                              pp, report, ULONG{65});
        ShimOf<&HidP_GetUsagesEx> usages([](auto...) { return marker + 1; });
        ShimOf<&HidP_GetButtonsEx> buttons([](auto...) { return marker + 2; });
        EXPECT_EQ(device->GetUsagesEx(b.usagesEx, b.length, b.report, 65), marker + 1);
        EXPECT_EQ(usages.last, expected);
        EXPECT_EQ(device->GetButtonsEx(b.usagesEx, b.length, b.report, 65), marker + 2);
        EXPECT_EQ(buttons.last, expected);
    }
    {
        ShimOf<&HidP_GetUsageValue> g([](auto...) { return marker; });
        ShimOf<&HidP_GetScaledUsageValue> gs([](auto...) { return marker; });
        ShimOf<&HidP_SetUsageValue> s([](auto...) { return marker; });
        ShimOf<&HidP_SetScaledUsageValue> ss([](auto...) { return marker; });
        EXPECT_EQ(device->GetUsageValue(b.value, b.report, 65), marker);
        EXPECT_EQ(g.last, std::make_tuple(HidP_Feature, USAGE{9}, USHORT{3}, USAGE{0x21}, &b.value,
                                          pp, report, ULONG{65}));
        EXPECT_EQ(device->GetScaledUsageValue(b.scaled, b.report, 65), marker);
        EXPECT_EQ(gs.last, std::make_tuple(HidP_Feature, USAGE{9}, USHORT{3}, USAGE{0x21},
                                           &b.scaled, pp, report, ULONG{65}));
        // Set values are passed by value: 0xABCDEF as ULONG here, and -5 as LONG below.
        EXPECT_EQ(device->SetUsageValue(0xABCDEF, b.report, 65), marker);
        EXPECT_EQ(s.last, std::make_tuple(HidP_Feature, USAGE{9}, USHORT{3}, USAGE{0x21},
                                          ULONG{0xABCDEF}, pp, report, ULONG{65}));
        EXPECT_EQ(device->SetScaledUsageValue(-5, b.report, 65), marker);
        EXPECT_EQ(ss.last, std::make_tuple(HidP_Feature, USAGE{9}, USHORT{3}, USAGE{0x21}, LONG{-5},
                                           pp, report, ULONG{65}));
    }
    {
        const PCHAR array = reinterpret_cast<PCHAR>(b.valueArray);
        // The array length 0xFFFE is handed through unchanged, as a ULONG.
        const auto expected = std::make_tuple(HidP_Feature, USAGE{9}, USHORT{3}, USAGE{0x21}, array,
                                              ULONG{0xFFFE}, pp, report, ULONG{65});
        ShimOf<&HidP_GetUsageValueArray> g([](auto...) { return marker; });
        ShimOf<&HidP_SetUsageValueArray> s([](auto...) { return marker; });
        EXPECT_EQ(device->GetUsageValueArray(b.valueArray, 0xFFFE, b.report, 65), marker);
        EXPECT_EQ(g.last, expected);
        EXPECT_EQ(device->SetUsageValueArray(b.valueArray, 0xFFFE, b.report, 65), marker);
        EXPECT_EQ(s.last, expected);
    }
}

// The last two answer for any device, pass the preparsed data held now and
// report their own status when the system lacks them.
TEST_F(QueriesTest, ExtendedAttributesAndReportInitialisationAreGated) {
    THidDevice* device = AddDevice(Plug(Interface()));
    ASSERT_TRUE(device);
    HIDP_EXTENDED_ATTRIBUTES attributes{};
    ULONG length = sizeof attributes;
    BYTE report[65]{};
    {
        // For this scope both entries are emptied. Each operation then returns
        // HIDP_STATUS_NOT_IMPLEMENTED without any service to call.
        EmptyEntry extended(HidP_GetExtendedAttributes);
        EmptyEntry initialize(HidP_InitializeReportForID);
        EXPECT_EQ(device->GetExtendedAttributes(HidP_Input, 0, &attributes, length),
                  HIDP_STATUS_NOT_IMPLEMENTED);
        EXPECT_EQ(device->InitializeReportForID(HidP_Output, 0, report, 65),
                  HIDP_STATUS_NOT_IMPLEMENTED);
    }
    static constexpr NTSTATUS marker = 0x4321;
    // Unlike the first twenty, these reach their services even on an inaccessible device. The
    // preparsed data passed is null, since none was ever fetched.
    ShimOf<&HidP_GetExtendedAttributes> extended([](auto...) { return marker; });
    ShimOf<&HidP_InitializeReportForID> initialize([](auto...) { return marker; });
    // Not accessible, preparsed data never fetched: an empty pointer goes.
    EXPECT_EQ(device->GetExtendedAttributes(HidP_Output, 5, &attributes, length), marker);
    EXPECT_EQ(extended.last, std::make_tuple(HidP_Output, USHORT{5}, PHIDP_PREPARSED_DATA{nullptr},
                                             &attributes, &length));
    EXPECT_EQ(device->InitializeReportForID(HidP_Feature, 9, report, 65), marker);
    EXPECT_EQ(initialize.last,
              std::make_tuple(HidP_Feature, UCHAR{9}, PHIDP_PREPARSED_DATA{nullptr},
                              reinterpret_cast<PCHAR>(report), ULONG{65}));

    // After checkout the device holds preparsed data, and the third argument passed must be that
    // same pointer.
    ASSERT_TRUE(device->CheckOut());
    const PHIDP_PREPARSED_DATA pp = device->PreparsedData();
    EXPECT_EQ(device->InitializeReportForID(HidP_Output, 0, report, 65), marker);
    EXPECT_EQ(std::get<2>(initialize.last), pp);
}

} // namespace
