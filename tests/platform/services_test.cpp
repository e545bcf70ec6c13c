// The module registry and the binding of the HID class and device-setup
// services, over fake "HID.dll" and "SetupApi.dll" modules.
#include "platform/services/hidservices.h"
#include "platform/services/modules.h"
#include "platform/sysversion.h"
#include "platform/win32api.h"
#include "tests/platform/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <string>
#include <utility>
#include <vector>

namespace {

// Distinct code per index, so every fake export has an address of its own.
template <int N> int Fake() {
    return N;
}

// Expands the index pack into one address per index, in index order, so Procs()[i] is the address
// of Fake<i>.
template <int... N> std::vector<FARPROC> FakeProcs(std::integer_sequence<int, N...>) {
    return {reinterpret_cast<FARPROC>(&Fake<N>)...};
}

const std::vector<FARPROC>& Procs() {
    // Built once, on the first call. The 64 addresses limit how many names ProcFor can map: its
    // .at throws for a position of 64 or more.
    static const auto procs = FakeProcs(std::make_integer_sequence<int, 64>{});
    return procs;
}

// Every name that "HID.dll" exports (the button entries have none of their own).
const std::vector<std::string> kHidExports = {KPLAT_HID_ENTRIES(KPLAT_ENTRY_NAME)};
// The setup module's export names, in the order the entry macro lists them. ProcFor turns each
// name's position in this list into its address.
const std::vector<std::string> kSetupExports = {KPLAT_SETUP_ENTRIES(KPLAT_ENTRY_NAME)};

// The exports the binding cannot do without on any system.
std::vector<std::string> RequiredHidExports() {
    std::vector<std::string> names;
#define KPLAT_REQUIRED_NAME(name, gate, ...)                                                       \
    if (kplat::ServiceGate::gate == kplat::ServiceGate::Required)                                  \
        names.emplace_back(#name);
    // Expands once per HID entry and keeps only the names whose gate is Required. Version-gated
    // names are left out, so a missing gated export is tested separately.
    KPLAT_HID_ENTRIES(KPLAT_REQUIRED_NAME)
#undef KPLAT_REQUIRED_NAME
    return names;
}

// Gives the address at the name's position in the full list, so the third name gets Procs()[2]. A
// name not in the list gives nullptr. The position comes from the unfiltered list, so leaving some
// exports out of a module does not shift the addresses of the rest.
FARPROC ProcFor(const std::vector<std::string>& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? nullptr : Procs().at(static_cast<size_t>(it - names.begin()));
}

// Casts any bound entry, whatever its signature, to FARPROC, so it can be compared with the
// addresses ProcFor hands out.
template <class Entry> FARPROC AsProc(Entry entry) {
    return reinterpret_cast<FARPROC>(entry);
}

// Registers a module exporting names minus those left out; the exported
// strings must outlive the registration, hence the owned copies.
class FakeModule {
public:
    // The two loops must stay apart. kept_ is filled completely before any c_str() is taken,
    // because a later push_back could reallocate and move strings whose pointers were already
    // registered. Each kept export gets the address of its position in the full names list. onLoad
    // runs when the module is loaded, and it makes the load fail by returning false.
    FakeModule(WideString name, const std::vector<std::string>& names,
               const std::vector<std::string>& leftOut = {}, std::function<bool()> onLoad = {})
        : name_(std::move(name)) {
        for (const auto& n : names)
            if (std::find(leftOut.begin(), leftOut.end(), n) == leftOut.end())
                kept_.push_back(n);
        std::vector<kplat::ModuleExport> exports;
        for (const auto& n : kept_)
            exports.push_back({n.c_str(), ProcFor(names, n)});
        kplat::RegisterModule(name_, std::move(exports), std::move(onLoad));
    }
    // Registration follows the object's scope. Tests end a module's life by closing a block, and a
    // handle kept past that point is stale.
    ~FakeModule() { kplat::UnregisterModule(name_); }
    // A copy would unregister the same name a second time, and its kept_ would not hold the
    // strings that were registered.
    FakeModule(const FakeModule&) = delete;
    FakeModule& operator=(const FakeModule&) = delete;

private:
    WideString name_;
    std::vector<std::string> kept_;
};

// The trailing comma after each expansion is allowed in a braced initializer list.
#define KPLAT_ENTRY_PROC(name, ...) AsProc(name),

// What the binding holds, button entries included.
std::vector<FARPROC> HidEntries() {
    // HID entries first, then the button entries. Callers only test for null, so the order does
    // not matter.
    return {KPLAT_HID_ENTRIES(KPLAT_ENTRY_PROC) KPLAT_HIDP_BUTTON_ENTRIES(KPLAT_ENTRY_PROC)};
}

std::vector<FARPROC> SetupEntries() {
    return {KPLAT_SETUP_ENTRIES(KPLAT_ENTRY_PROC)};
}

#undef KPLAT_ENTRY_PROC

// Also true for an empty vector, so a list with no entries counts as unbound.
bool AllEmpty(const std::vector<FARPROC>& entries) {
    return std::all_of(entries.begin(), entries.end(), [](FARPROC p) { return p == nullptr; });
}

class BindingTest : public ::testing::Test {
protected:
    // Each test balances its own setup binds; the HID binding is dropped here.
    void TearDown() override {
        // Runs even after a failed assertion, so a test never leaves entries bound for the next
        // one. It also undoes any SetSystemVersionForTesting.
        UnbindHidServices();
        kplat::ResetSystemVersionForTesting();
    }
};

// ---- module registry ----

TEST(Modules, LoadByNameCaseInsensitivelyAndCountLoads) {
    // Each successful LoadLibraryW adds one load, and each FreeLibrary removes one. The handle
    // stays the same for every spelling of the name.
    FakeModule module(u"HID.dll", {"HidD_Hello"});
    HMODULE first = LoadLibraryW(u"hid.DLL");
    ASSERT_NE(first, nullptr);
    // A name without an extension resolves as if ".dll" were added. The directory prefix on the
    // next line is ignored as well.
    EXPECT_EQ(LoadLibraryW(u"HID"), first); // no extension: ".dll"
    EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\Hid.dll"), first);
    // The three LoadLibraryW calls above give 3. GetModuleHandleW takes no load of its own.
    EXPECT_EQ(kplat::ModuleLoadCount(u"HID.dll"), 3);
    EXPECT_EQ(GetModuleHandleW(u"HID.DLL"), first);
    // HidD_Hello is at position 0 of the names given, so its address is Procs()[0].
    EXPECT_EQ(GetProcAddress(first, "HidD_Hello"), Procs()[0]);
    EXPECT_EQ(GetProcAddress(first, "HidD_Nothing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(first));
    // The third FreeLibrary brings the count to 0. After that the handle no longer resolves, and a
    // fourth FreeLibrary fails.
    EXPECT_EQ(kplat::ModuleLoadCount(u"HID.dll"), 0);
    EXPECT_EQ(GetModuleHandleW(u"HID.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(first, "HidD_Hello"), nullptr);
    EXPECT_FALSE(FreeLibrary(first));
}

TEST(Modules, UnknownModulesAndFailingStartUpDoNotLoad) {
    // Only registered names load. An unknown name fails with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(LoadLibraryW(u"nothing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    // An onLoad that returns false refuses the load: ERROR_DLL_INIT_FAILED, and no load is
    // counted.
    FakeModule failing(u"failing.dll", {"Entry"}, {}, [] { return false; });
    EXPECT_EQ(LoadLibraryW(u"failing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    EXPECT_EQ(kplat::ModuleLoadCount(u"failing.dll"), 0);
}

TEST(Modules, AHandleKeptAfterUnregisteringIsNoLongerLive) {
    HMODULE kept;
    {
        FakeModule module(u"gone.dll", {"Entry"});
        kept = LoadLibraryW(u"gone.dll");
        ASSERT_NE(kept, nullptr);
    }
    // The module object was destroyed with its block, so the handle still held is stale. Lookups
    // fail with ERROR_INVALID_HANDLE and FreeLibrary returns false.
    EXPECT_EQ(GetProcAddress(kept, "Entry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(kept));
    // An address that never was a module handle also resolves nothing.
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&kept), "Entry"), nullptr);
}

TEST(Modules, Kernel32IsAlwaysLoadedAndExportsCancelIo) {
    HMODULE kernel32 = GetModuleHandleW(u"KERNEL32.DLL");
    ASSERT_NE(kernel32, nullptr);
    // kernel32 is present without any registration, and its CancelIo is the platform's own
    // function.
    EXPECT_EQ(GetProcAddress(kernel32, "CancelIo"), reinterpret_cast<FARPROC>(&CancelIo));
    // Freeing kernel32 succeeds but does not unload it.
    EXPECT_TRUE(FreeLibrary(kernel32));
    EXPECT_NE(GetModuleHandleW(u"kernel32.dll"), nullptr);
}

TEST(Modules, AStandInForKernel32StaysLoaded) {
    const FARPROC standIn = Procs()[5];
    // Registering kernel32.dll replaces its exports, here with Procs()[5] for CancelIo.
    kplat::RegisterModule(u"kernel32.dll", {{"CancelIo", standIn}});
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_EQ(GetProcAddress(kernel32, "CancelIo"), standIn);
    EXPECT_TRUE(FreeLibrary(kernel32));
    EXPECT_EQ(GetModuleHandleW(u"kernel32.dll"), kernel32);
    kplat::UnregisterModule(u"kernel32.dll"); // refused: it is always there
    EXPECT_EQ(GetModuleHandleW(u"kernel32.dll"), kernel32);

    // Puts the platform's CancelIo back, because the unregister above left kernel32 exporting
    // Procs()[5] for the later tests in the process.
    kplat::RegisterModule(u"kernel32.dll", {{"CancelIo", reinterpret_cast<FARPROC>(&CancelIo)}});
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "CancelIo"),
              reinterpret_cast<FARPROC>(&CancelIo));
}

// ---- service-library helpers ----

TEST(ServiceLibrary, OpenLoadsOnlyIntoAnEmptyCellAndResolveNeverSetsTheFlag) {
    FakeModule module(u"svc.dll", {"Present"});
    HMODULE cell = nullptr;
    EXPECT_TRUE(OpenServiceLibrary(cell, u"svc.dll"));
    // The cell is no longer null, so the second open loads nothing, and the count stays 1.
    EXPECT_TRUE(OpenServiceLibrary(cell, u"svc.dll"));
    EXPECT_EQ(kplat::ModuleLoadCount(u"svc.dll"), 1);

    bool found = false;
    EXPECT_EQ(ResolveServiceEntry(cell, "Present", found), Procs()[0]);
    EXPECT_FALSE(found); // found, but the flag is only ever cleared
    found = true;
    // A missing name clears the flag. A flag set to true before a series of lookups therefore ends
    // false if any of them was missing.
    EXPECT_EQ(ResolveServiceEntry(cell, "Absent", found), nullptr);
    EXPECT_FALSE(found);
    found = true;
    EXPECT_EQ(ResolveServiceEntry(nullptr, "Present", found), nullptr);
    EXPECT_TRUE(found); // no library: nothing looked up, flag untouched

    // Frees the library and nulls the cell, bringing the count back to 0.
    CloseServiceLibrary(cell);
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(kplat::ModuleLoadCount(u"svc.dll"), 0);
    HMODULE missing = nullptr;
    EXPECT_FALSE(OpenServiceLibrary(missing, u"missing.dll"));
}

TEST(ServiceLibrary, LoadRunsWithoutErrorBoxesAndRestoresModeAndFloatingPoint) {
    UINT modeDuringLoad = 0;
    int roundingDuringLoad = -1;
    // Records what the load callback sees, then changes the rounding mode, to check that
    // OpenServiceLibrary restores the caller's floating-point state afterwards.
    FakeModule module(u"fpu.dll", {"Entry"}, {}, [&] {
        modeDuringLoad = GetErrorMode();
        roundingDuringLoad = std::fegetround();
        std::fesetround(FE_UPWARD); // start-up code that changes the FPU state
        return true;
    });
    // A mode other than the one used during the load, so the test can tell a restored mode from a
    // replaced one.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    const int rounding = std::fegetround();
    HMODULE cell = nullptr;
    EXPECT_TRUE(OpenServiceLibrary(cell, u"fpu.dll"));
    EXPECT_EQ(modeDuringLoad, SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(roundingDuringLoad, rounding);
    EXPECT_EQ(std::fegetround(), rounding);
    EXPECT_EQ(GetErrorMode(), SEM_FAILCRITICALERRORS);
    CloseServiceLibrary(cell);
    // Returns the error mode to 0 for the tests that follow.
    SetErrorMode(0);
}

// ---- HID class services ----

TEST_F(BindingTest, BindsEveryEntryAndTheButtonEntriesUnderTheUsageNames) {
    FakeModule hid(u"HID.dll", kHidExports);
    ASSERT_TRUE(BindHidServices());
    EXPECT_TRUE(HidServicesBound());
    // A single bind loads HID.dll once.
    EXPECT_EQ(kplat::ModuleLoadCount(u"HID.dll"), 1);
    for (FARPROC entry : HidEntries())
        EXPECT_NE(entry, nullptr);
    EXPECT_EQ(AsProc(HidD_GetAttributes), ProcFor(kHidExports, "HidD_GetAttributes"));
    // The button entries take the addresses of the usage exports: HidP_GetButtons is bound to
    // HidP_GetUsages, and likewise for the four below.
    EXPECT_EQ(AsProc(HidP_GetButtons), ProcFor(kHidExports, "HidP_GetUsages"));
    EXPECT_EQ(AsProc(HidP_SetButtons), ProcFor(kHidExports, "HidP_SetUsages"));
    EXPECT_EQ(AsProc(HidP_UnsetButtons), ProcFor(kHidExports, "HidP_UnsetUsages"));
    EXPECT_EQ(AsProc(HidP_GetButtonsEx), ProcFor(kHidExports, "HidP_GetUsagesEx"));
    EXPECT_EQ(AsProc(HidP_MaxButtonListLength), ProcFor(kHidExports, "HidP_MaxUsageListLength"));

    // Unbinding nulls every entry, button entries included, and frees the library.
    UnbindHidServices();
    EXPECT_FALSE(HidServicesBound());
    EXPECT_TRUE(AllEmpty(HidEntries()));
    EXPECT_EQ(kplat::ModuleLoadCount(u"HID.dll"), 0);
}

class MissingHidEntryTest : public BindingTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(MissingHidEntryTest, UnbindsAndFails) {
    // A module lacking exactly one required name. The bind must fail as a whole: no entry stays
    // set, and the library is released, so the count is 0.
    FakeModule hid(u"HID.dll", kHidExports, {GetParam()});
    EXPECT_FALSE(BindHidServices());
    EXPECT_FALSE(HidServicesBound());
    EXPECT_TRUE(AllEmpty(HidEntries()));
    EXPECT_EQ(kplat::ModuleLoadCount(u"HID.dll"), 0);
}

// Entries nothing calls (HidD_Hello, HidP_UsageListDifference...) are
// required all the same; a usage name missing takes its button entry with it.
INSTANTIATE_TEST_SUITE_P(Required, MissingHidEntryTest, ::testing::ValuesIn(RequiredHidExports()),
                         [](const auto& entry) { return entry.param; });

TEST_F(BindingTest, TheTraceNamesTheMissingEntryAndAMissingLibrary) {
    kestrine::test::TraceCapture trace;
    // No HID.dll is registered yet, so the trace reports the load failure together with its error
    // number.
    EXPECT_FALSE(BindHidServices());
    EXPECT_EQ(trace.Matching({"services: HID.dll not loaded: error 126"}).size(), 1u);

    FakeModule hid(u"HID.dll", kHidExports, {"HidP_GetCaps"});
    EXPECT_FALSE(BindHidServices());
    EXPECT_EQ(trace.Matching({"services: HID.dll: no entry HidP_GetCaps"}).size(), 1u);
    // Only the missing name is traced. Names that were found produce no message.
    EXPECT_TRUE(trace.Matching({"no entry HidD_GetAttributes"}).empty());
}

TEST_F(BindingTest, TheTraceSaysWhichGatedEntriesTheSystemLacks) {
    // Platform 2, version 5.0 has the extended-parsing entries but not the input and output report
    // entries. The trace shows the version in parentheses.
    kplat::SetSystemVersionForTesting({2, 5, 0});
    kestrine::test::TraceCapture trace;
    FakeModule hid(u"HID.dll", kHidExports);
    ASSERT_TRUE(BindHidServices());
    EXPECT_EQ(trace.Matching({"HidD_GetInputReport not looked up", "(5.0)"}).size(), 1u);
    EXPECT_EQ(trace.Matching({"HidD_SetOutputReport not looked up"}).size(), 1u);
    // HidP_InitializeReportForID is looked up under 5.0, so nothing about it is traced.
    EXPECT_TRUE(trace.Matching({"HidP_InitializeReportForID"}).empty());
}

TEST_F(BindingTest, NoHidLibraryMeansNoBinding) {
    EXPECT_FALSE(BindHidServices());
    EXPECT_FALSE(HidServicesBound());
    EXPECT_TRUE(AllEmpty(HidEntries()));
}

// The system version, and whether each of the two gated groups is expected to be bound under it.
struct GateCase {
    kplat::SystemVersion version;
    bool inputOutputReports;
    bool extendedParsing;
};

class GatedEntryTest : public BindingTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GatedEntryTest, FollowTheSystemVersion) {
    // From the cases below: extended parsing needs platform 2 at 5.0 or later, and the report
    // entries need 5.1 or later. Platform 1 gets neither group, even at 5.1.
    const GateCase c = GetParam();
    kplat::SetSystemVersionForTesting(c.version);
    FakeModule hid(u"HID.dll", kHidExports);
    ASSERT_TRUE(BindHidServices());
    EXPECT_EQ(HidD_GetInputReport != nullptr, c.inputOutputReports);
    EXPECT_EQ(HidD_SetOutputReport != nullptr, c.inputOutputReports);
    EXPECT_EQ(HidP_GetExtendedAttributes != nullptr, c.extendedParsing);
    EXPECT_EQ(HidP_InitializeReportForID != nullptr, c.extendedParsing);
    // An ungated entry is bound whatever the version.
    EXPECT_NE(HidD_GetAttributes, nullptr);
}

// (major, minor) is compared as a pair: 6.0 and 10.0 have the input and
// output report entries.
INSTANTIATE_TEST_SUITE_P(
    Versions, GatedEntryTest,
    ::testing::Values(GateCase{{2, 4, 0}, false, false}, GateCase{{2, 5, 0}, false, true},
                      GateCase{{2, 5, 1}, true, true}, GateCase{{2, 5, 2}, true, true},
                      GateCase{{2, 6, 0}, true, true}, GateCase{{2, 10, 0}, true, true},
                      GateCase{{1, 5, 1}, false, false}));

TEST_F(BindingTest, GatedEntriesMayBeAbsentWhereTheSystemLacksThem) {
    kplat::SetSystemVersionForTesting({2, 4, 0});
    // Under 2.4.0 neither gated group is looked up, so leaving all four out does not fail the
    // bind.
    FakeModule hid(u"HID.dll", kHidExports,
                   {"HidD_GetInputReport", "HidD_SetOutputReport", "HidP_GetExtendedAttributes",
                    "HidP_InitializeReportForID"});
    EXPECT_TRUE(BindHidServices());
    EXPECT_EQ(HidD_GetInputReport, nullptr);
    EXPECT_EQ(HidP_InitializeReportForID, nullptr);
}

TEST_F(BindingTest, AGatedEntryThatTheSystemShouldHaveIsRequired) {
    // The default version is 10.0, which has the report entries, so their absence fails the whole
    // bind.
    FakeModule hid(u"HID.dll", kHidExports, {"HidD_SetOutputReport"});
    EXPECT_FALSE(BindHidServices());
    EXPECT_FALSE(HidServicesBound());
}

// ---- device-setup services ----

TEST_F(BindingTest, SetupServicesLoadOnceAndGoWithTheLastUnbind) {
    int loads = 0;
    // Counts how many times the library is really loaded, as opposed to how many times it is
    // bound.
    FakeModule setup(u"SetupApi.dll", kSetupExports, {}, [&] {
        ++loads;
        return true;
    });
    EXPECT_TRUE(BindSetupServices());
    // A second bind reuses the loaded library: loads stays 1, and the module's load count stays 1.
    EXPECT_TRUE(BindSetupServices());
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(kplat::ModuleLoadCount(u"SetupApi.dll"), 1);
    for (FARPROC entry : SetupEntries())
        EXPECT_NE(entry, nullptr);
    EXPECT_EQ(AsProc(SetupDiDestroyDeviceInfoList),
              ProcFor(kSetupExports, "SetupDiDestroyDeviceInfoList"));

    // Binds are counted. The first unbind only drops a use, so the library stays loaded and the
    // entries stay set.
    UnbindSetupServices();
    EXPECT_EQ(kplat::ModuleLoadCount(u"SetupApi.dll"), 1);
    EXPECT_NE(SetupDiGetClassDevsW, nullptr);
    // The second unbind matches the first bind, so the library is freed and every setup entry is
    // nulled.
    UnbindSetupServices();
    EXPECT_EQ(kplat::ModuleLoadCount(u"SetupApi.dll"), 0);
    EXPECT_TRUE(AllEmpty(SetupEntries()));
}

TEST_F(BindingTest, AFailedSetupBindLeavesTheCountAndTheNextBindLoadsAgain) {
    {
        FakeModule incomplete(u"SetupApi.dll", kSetupExports,
                              {"SetupDiGetDeviceRegistryPropertyW"});
        // With one export missing, the bind fails, leaves no load counted and leaves no entry set.
        EXPECT_FALSE(BindSetupServices());
        EXPECT_EQ(kplat::ModuleLoadCount(u"SetupApi.dll"), 0);
        EXPECT_TRUE(AllEmpty(SetupEntries()));
    }
    EXPECT_FALSE(BindSetupServices()); // no library at all

    int loads = 0;
    FakeModule setup(u"SetupApi.dll", kSetupExports, {}, [&] {
        ++loads;
        return true;
    });
    // Loads afresh after the earlier failures.
    EXPECT_TRUE(BindSetupServices());
    EXPECT_EQ(loads, 1);
    // One unbind frees it: the failed binds left no use behind.
    UnbindSetupServices();
    EXPECT_EQ(kplat::ModuleLoadCount(u"SetupApi.dll"), 0);
}

TEST(SystemVersion, PosixReportsNt10AndTestsCanChooseAnother) {
    const kplat::SystemVersion real = kplat::GetSystemVersion();
    // Without an override, the reported version is platform 2, 10.0.
    EXPECT_EQ(real.PlatformId, 2u);
    EXPECT_EQ(real.Major, 10u);
    EXPECT_EQ(real.Minor, 0u);
    kplat::SetSystemVersionForTesting({2, 5, 1});
    EXPECT_EQ(kplat::GetSystemVersion().Minor, 1u);
    // After the reset, the real version is reported again.
    kplat::ResetSystemVersionForTesting();
    EXPECT_EQ(kplat::GetSystemVersion().Major, 10u);
}

} // namespace
