// THidDeviceController: lifecycle, the hidden notification window,
// enumeration, check-out and check-in, counts and the pass-on setters. The
// scan is in HidDeviceControllerScan.cpp, the releases of devices in
// HidDeviceControllerRelease.cpp.
#include "hid/HidDeviceController.h"

#include "hid/HidDevice.h"
#include "hid/HidDeviceControllerWalk.h"
#include "platform/services/hidservices.h"
#include "platform/version/versioninfo.h"

#include <vector>

namespace {

// The published HID device-interface class, used while the HID class
// services are not bound: {4D1E55B2-F16F-11CF-88CB-001111000030}.
constexpr GUID kHidGuidFallback = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// lParam of the notification the controller posts itself at creation: the
// first scan reports a change even when no device is present.
constexpr LPARAM kStartupLParam = -1;

// Holders of the HID class services: live controllers that bound them, and
// devices that a destroyed controller left to their holders (whose read
// threads still ask for the capabilities). The binding itself is not
// counted, so only the last holder unbinds it: a controller destroyed beside
// another, or before the device it handed out, must not pull the services
// from under them. Holders come and go on the user-interface thread.
int gHidServiceHolders = 0;

// The string tables where HidVersion looks for FileVersion, after the first
// one that Translation lists: English (US) in Unicode, as Windows' own files
// carry it, in Western European, and without a code page.
constexpr const WCHAR* kFallbackVersionTables[] = {KW("040904B0"), KW("040904E4"), KW("04090000")};

// The name of a string table: language and code page as eight hex digits.
WideString VersionTableName(WORD lang, WORD codePage) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const DWORD key = (DWORD{lang} << 16) | codePage;
    WideString name(8, WCHAR('0'));
    for (int i = 0; i < 8; ++i)
        name[static_cast<std::size_t>(7 - i)] = static_cast<WCHAR>(kDigits[(key >> (4 * i)) & 0xF]);
    return name;
}

// The string tables of a version block to look in, in order: the first
// language and code page that Translation lists, then the fallbacks.
std::vector<WideString> VersionTables(const std::vector<BYTE>& block) {
    std::vector<WideString> tables;
    LPVOID value = nullptr;
    UINT length = 0;
    const BYTE* end = block.data() + block.size();
    if (VerQueryValueW(block.data(), KW("\\VarFileInfo\\Translation"), &value, &length) && value &&
        length >= 4 && static_cast<const BYTE*>(value) + 4 <= end) {
        const auto* pair = static_cast<const BYTE*>(value);
        const WORD lang = static_cast<WORD>(pair[0] | (pair[1] << 8));
        const WORD codePage = static_cast<WORD>(pair[2] | (pair[3] << 8));
        tables.push_back(VersionTableName(lang, codePage));
    }
    for (const WCHAR* fallback : kFallbackVersionTables)
        if (std::find(tables.begin(), tables.end(), fallback) == tables.end())
            tables.emplace_back(fallback);
    return tables;
}

// Vendor and product IDs are 16-bit and compared as non-negative numbers, so
// a Vid of -1 or above 65535 matches nothing.
bool MatchesIDs(const HIDD_ATTRIBUTES& Attributes, std::int32_t Vid, std::int32_t Pid) {
    return static_cast<std::int32_t>(Attributes.VendorID) == Vid &&
           (Pid == -1 || static_cast<std::int32_t>(Attributes.ProductID) == Pid);
}

// Sets a flag for the length of a scope, also when a handler throws.
class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TFlagScope() { FFlag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
};

} // namespace

// --- Lifecycle ---

THidDeviceController::THidDeviceController(TComponent* AOwner)
    : TComponent(AOwner), FHidGuid(kHidGuidFallback), FVersion(KW("1.0.35")) {
    FSetupBound = BindSetupServices();
    if (FSetupBound)
        BindHidServices();
    if (HidServicesBound()) {
        FHoldsHid = true;
        HoldHidServices();
        HidD_GetHidGuid(&FHidGuid);
        FHWnd =
            kplat::AllocateHWnd([this](kplat::TMessage& Message) { DeviceChangePipe(Message); });
        PostMessageW(FHWnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, kStartupLParam);
    }
}

THidDeviceController::~THidDeviceController() {
    Destroying();
    // The devices keep the unplug handlers they carry.
    FDeviceChangeEvent = {};
    FDevUnplugEvent = {};
    FEnumerateEvent = {};
    // Whenever a window was made it goes, whatever became of the services
    // since: a window left behind would call into a destroyed controller.
    if (FHWnd) {
        kplat::DeallocateHWnd(FHWnd);
        FHWnd = nullptr;
    }
    ReleaseDevicesOnDestroy();
    // Only the use this controller took: a setup bind that succeeded while
    // the HID class services failed is given back too.
    if (FSetupBound)
        UnbindSetupServices();
    if (FHoldsHid)
        ReleaseHidServices();
    else if (gHidServiceHolders == 0)
        UnbindHidServices();
}

void THidDeviceController::HoldHidServices() {
    ++gHidServiceHolders;
}

void THidDeviceController::ReleaseHidServices() {
    if (gHidServiceHolders > 0 && --gHidServiceHolders == 0)
        UnbindHidServices();
}

void THidDeviceController::DeviceChangePipe(kplat::TMessage& Message) {
    if (!ComponentState().Contains(csDestroying) && Message.Msg == WM_DEVICECHANGE &&
        Message.WParam == DBT_DEVNODES_CHANGED && !FInDeviceChange) {
        FLParam = static_cast<std::int32_t>(Message.LParam);
        TFlagScope scanning(FInDeviceChange);
        DeviceChange();
    }
    // A notification that arrives while a scan runs is dropped here.
    Message.Result = DefWindowProcW(FHWnd, Message.Msg, Message.WParam, Message.LParam);
}

// Over a copy of the list: a step may check devices in (which takes the
// unplugged ones out) or even scan. Each device is looked up again, by
// identity, before its step.
template <class Step> void THidDeviceController::WalkListed(Step step) {
    TWalk walk(*this);
    const std::vector<THidDevice*> devices = FList;
    std::size_t hint = 0;
    for (THidDevice* device : devices) {
        const std::size_t at = IndexOf(device, hint);
        if (at == npos)
            continue; // released by an earlier step
        hint = at + 1;
        if (!step(device, at))
            return;
    }
}

// --- Enumeration and version ---

std::int32_t THidDeviceController::Enumerate() {
    std::int32_t result = 0;
    WalkListed([&](THidDevice* device, std::size_t at) {
        if (!device->IsPluggedIn())
            return true;
        ++result;
        return DoEnumerate(device, at);
    });
    return result;
}

bool THidDeviceController::DoEnumerate(THidDevice* HidDev, std::size_t Idx) {
    const THidEnumerateEvent handler = FEnumerateEvent;
    if (!handler.Assigned())
        return false;
    TAccessScope access(*this, HidDev, Idx, true);
    return handler(HidDev, static_cast<std::int32_t>(Idx));
}

// The file's own table first: Windows' HID.dll carries 040904B0, a file
// made elsewhere may carry any other.
WideString THidDeviceController::HidVersion() const {
    static const WCHAR kFileName[] = KW("HID.dll");
    const DWORD size = GetFileVersionInfoSizeW(kFileName, nullptr);
    if (size == 0)
        return {};
    std::vector<BYTE> block(size);
    GetFileVersionInfoW(kFileName, ~DWORD{0}, size, block.data());
    const auto* blockEnd = reinterpret_cast<const WCHAR*>(block.data() + block.size());
    for (const WideString& table : VersionTables(block)) {
        const WideString path = KW("StringFileInfo\\") + table + KW("\\FileVersion");
        LPVOID value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value)
            continue;
        // Up to the terminating zero, and never past the block.
        const auto* text = static_cast<const WCHAR*>(value);
        const WCHAR* end = text;
        while (end < blockEnd && *end != 0)
            ++end;
        if (end != text)
            return WideString(text, end);
    }
    return {};
}

void THidDeviceController::SetOnDeviceChange(const TNotifyEvent& Value) {
    if (Value.SameCode(FDeviceChangeEvent))
        return;
    FDeviceChangeEvent = Value;
    if (!ComponentState().Contains(csLoading))
        DeviceChange();
}

// --- Check-out and check-in ---

bool THidDeviceController::CheckOutAt(THidDevice*& HidDev, std::size_t Idx, bool Test) {
    if (!Test || Idx >= FList.size())
        return false;
    THidDevice* device = FList[Idx];
    if (device->IsCheckedOut())
        return false;
    HidDev = device;
    MarkCheckedOut(device);
    return true;
}

void THidDeviceController::MarkCheckedOut(THidDevice* HidDev) {
    HidDev->FIsCheckedOut = true;
    FCounts.Move(TCounts::CheckedIn, TCounts::CheckedOut);
    HidDev->StartThread();
}

template <class Test> bool THidDeviceController::CheckOutFirst(THidDevice*& HidDev, Test test) {
    for (std::size_t i = 0; i < FList.size(); ++i)
        if (CheckOutAt(HidDev, i, test(FList[i])))
            return true;
    return false;
}

bool THidDeviceController::CheckOut(THidDevice*& HidDev) {
    HidDev = nullptr;
    return CheckOutFirst(HidDev, [](THidDevice*) { return true; });
}

bool THidDeviceController::CheckOutByIndex(THidDevice*& HidDev, std::int32_t Idx) {
    HidDev = nullptr;
    if (Idx < 0 || static_cast<std::size_t>(Idx) >= FList.size())
        return false;
    return CheckOutAt(HidDev, static_cast<std::size_t>(Idx), true);
}

bool THidDeviceController::CheckOutByID(THidDevice*& HidDev, std::int32_t Vid, std::int32_t Pid) {
    HidDev = nullptr;
    return CheckOutFirst(
        HidDev, [&](THidDevice* device) { return MatchesIDs(device->Attributes(), Vid, Pid); });
}

bool THidDeviceController::CheckOutByProductName(THidDevice*& HidDev,
                                                 const WideString& ProductName) {
    HidDev = nullptr;
    if (ProductName.empty())
        return false;
    return CheckOutFirst(HidDev,
                         [&](THidDevice* device) { return ProductName == device->ProductName(); });
}

bool THidDeviceController::CheckOutByVendorName(THidDevice*& HidDev, const WideString& VendorName) {
    HidDev = nullptr;
    if (VendorName.empty())
        return false;
    return CheckOutFirst(HidDev,
                         [&](THidDevice* device) { return VendorName == device->VendorName(); });
}

bool THidDeviceController::CheckOutByClass(THidDevice*& HidDev, const WideString& ClassName) {
    HidDev = nullptr;
    if (ClassName.empty())
        return false;
    return CheckOutFirst(
        HidDev, [&](THidDevice* device) { return ClassName == device->PnPInfo()->ClassDescr(); });
}

bool THidDeviceController::CheckOutByCallback(THidDevice*& HidDev, THidCheckCallback Check) {
    HidDev = nullptr;
    if (!Check)
        return false;
    bool checkedOut = false;
    WalkListed([&](THidDevice* device, std::size_t at) {
        if (device->IsCheckedOut())
            return true;
        TAccessScope access(*this, device, at, true);
        const bool wanted = Check(device);
        // The callback may have moved or released it: check out the device
        // it judged, wherever it stands now, and nothing in its place.
        if ((at = IndexOf(device, at)) == npos)
            return true;
        checkedOut = CheckOutAt(HidDev, at, wanted);
        access.SetClose(!checkedOut);
        return !checkedOut;
    });
    return checkedOut;
}

void THidDeviceController::CheckIn(THidDevice*& HidDev) {
    if (!HidDev)
        return;
    THidDevice* device = HidDev;
    if (device->FDestroying) {
        // Its holder releases it (a delivery run while its thread stops):
        // that release does what a check-in would.
        HidDev = nullptr;
        return;
    }
    TWalk walk(*this); // stopping the thread runs its waiting deliveries
    device->StopThread();
    if (IsPendingRelease(device)) {
        HidDev = nullptr; // a delivery's handler checked it in meanwhile
        return;
    }
    CloseAllHandles(device);
    const bool ours = device->FMyController == this;
    if (device->IsPluggedIn()) {
        if (device->IsCheckedOut()) {
            device->FIsCheckedOut = false;
            if (ours)
                FCounts.Move(TCounts::CheckedOut, TCounts::CheckedIn);
        }
    } else if (ours) {
        // Its release takes its entry out and the unplugged count with it.
        const std::size_t at = IndexOf(device, 0);
        if (at != npos)
            FCounts.Move(TCounts::Unplugged, TCounts::None);
        DetachAndRelease(device, at);
    } else {
        ReleaseDevice(device);
    }
    HidDev = nullptr;
}

// --- Counts ---

template <class Test> std::int32_t THidDeviceController::CountPlugged(Test test) {
    std::int32_t count = 0;
    for (std::size_t i = 0; i < FList.size(); ++i) {
        THidDevice* device = FList[i];
        if (device->IsPluggedIn() && test(device))
            ++count;
    }
    return count;
}

std::int32_t THidDeviceController::CountByID(std::int32_t Vid, std::int32_t Pid) {
    return CountPlugged(
        [&](THidDevice* device) { return MatchesIDs(device->Attributes(), Vid, Pid); });
}

std::int32_t THidDeviceController::CountByProductName(const WideString& ProductName) {
    return CountPlugged([&](THidDevice* device) { return ProductName == device->ProductName(); });
}

std::int32_t THidDeviceController::CountByVendorName(const WideString& VendorName) {
    return CountPlugged([&](THidDevice* device) { return VendorName == device->VendorName(); });
}

std::int32_t THidDeviceController::CountByClass(const WideString& ClassName) {
    return CountPlugged(
        [&](THidDevice* device) { return ClassName == device->PnPInfo()->ClassDescr(); });
}

std::int32_t THidDeviceController::CountByCallback(THidCheckCallback Check) {
    if (!Check)
        return 0;
    std::int32_t count = 0;
    WalkListed([&](THidDevice* device, std::size_t at) {
        if (!device->IsPluggedIn())
            return true;
        TAccessScope access(*this, device, at, true);
        if (Check(device))
            ++count;
        return true;
    });
    return count;
}

// --- Passing defaults on to the devices ---

void THidDeviceController::SetOnDeviceData(const THidDataEvent& Value) {
    if (Value.SameCode(FDevDataEvent))
        return;
    // Clearing a device's handler stops its thread, which runs the
    // deliveries waiting meanwhile: their handlers may change the list.
    const THidDataEvent previous = FDevDataEvent;
    WalkListed([&](THidDevice* device, std::size_t) {
        if (device->OnData().SameCode(previous))
            device->SetOnData(Value);
        return true;
    });
    FDevDataEvent = Value;
}

void THidDeviceController::SetOnDeviceDataError(const THidDataErrorEvent& Value) {
    if (Value.SameCode(FDevDataErrorEvent))
        return;
    for (THidDevice* device : FList)
        if (device->FDataError.SameCode(FDevDataErrorEvent))
            device->FDataError = Value;
    FDevDataErrorEvent = Value;
}

void THidDeviceController::SetOnDeviceUnplug(const THidPlugEvent& Value) {
    if (Value.SameCode(FDevUnplugEvent))
        return;
    for (THidDevice* device : FList)
        if (device->FUnplug.SameCode(FDevUnplugEvent))
            device->FUnplug = Value;
    FDevUnplugEvent = Value;
}

void THidDeviceController::SetDevThreadSleepTime(std::int32_t Value) {
    if (Value == FDevThreadSleepTime)
        return;
    for (THidDevice* device : FList)
        if (device->ThreadSleepTime() == FDevThreadSleepTime)
            device->SetThreadSleepTime(Value); // keeps only 10 to 10000
    FDevThreadSleepTime = Value;
}
