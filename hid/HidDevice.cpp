// THidDevice: construction and destruction, opening and closing its handles,
// identity and capabilities, events and the read thread's start and stop.
#include "hid/HidDevice.h"

#include "hid/HidDeviceController.h"
#include "hid/HidDeviceReadThread.h"
#include "platform/services/hidservices.h"
#include "platform/trace.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::int32_t kMinThreadSleepTime = 10;
constexpr std::int32_t kMaxThreadSleepTime = 10000;
constexpr std::size_t kStringUnits = 254; // 508 bytes

HANDLE CreateDeviceFile(const WideString& path, DWORD access, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

} // namespace

void THidPhysicalDescriptor::SetLength(std::size_t length) {
    if (length == 0) {
        FWords.reset();
        return;
    }
    if (!FWords || FWords.use_count() > 1)
        FWords = std::make_shared<std::vector<WORD>>(FWords ? *FWords : std::vector<WORD>{});
    FWords->resize(length);
}

// --- Construction and destruction ---

THidDevice::THidDevice() {
    // The handles already read closed: nothing is left behind.
    throw EControllerError("Direct creation of a THidDevice object is not allowed");
}

THidDevice* THidDevice::CreateForController(std::unique_ptr<THidPnPInfo> PnPInfo,
                                            THidDeviceController* Controller) {
    return new THidDevice(std::move(PnPInfo), Controller);
}

THidDevice::THidDevice(std::unique_ptr<THidPnPInfo> PnPInfo, THidDeviceController* Controller)
    : FMyController(Controller), FPnPInfo(std::move(PnPInfo)) {
    if (FMyController) {
        SetOnData(FMyController->OnDeviceData()); // starts nothing: not checked out
        FUnplug = FMyController->OnDeviceUnplug();
    }

    const char* failure = nullptr;
    if (FPnPInfo)
        OpenSynchronousHandle();
    if (FHidFileHandle == INVALID_HANDLE_VALUE) {
        failure = "Device cannot be opened";
    } else {
        FAttributes.Size = sizeof(HIDD_ATTRIBUTES);
        if (!HidD_GetAttributes || !HidD_GetAttributes(FHidFileHandle, &FAttributes))
            failure = "Device cannot be identified";
    }
    if (failure) {
        // Released as by the destructor; the device is in no list yet, and
        // the plug-and-play information goes with it.
        FMyController = nullptr;
        ReleaseHandlesAndData();
        FPnPInfo.reset();
        throw EControllerError(failure);
    }
    CloseFile();
}

THidDevice::~THidDevice() {
    FDestroying = true;
    const THidDataEvent keptData = FData;
    const THidPlugEvent keptUnplug = FUnplug;
    ReleaseHandlesAndData();
    if (FMyController)
        FMyController->DeviceDestroyed({}, this, keptData, keptUnplug);
    FPnPInfo.reset();
    if (FHoldsHidServices)
        THidDeviceController::ReleaseHidServices({});
}

void THidDevice::ReleaseHandlesAndData() {
    SetOnData({}); // stops the read thread
    FUnplug = {};
    CloseFile();
    CloseFileEx(omhRead);
    CloseFileEx(omhWrite);
    if (PHIDP_PREPARSED_DATA data = FPreparsedData.exchange(nullptr)) {
        if (HidD_FreePreparsedData)
            HidD_FreePreparsedData(data);
    }
    FLanguageStrings.clear();
}

// --- Opening and closing ---

bool THidDevice::IsAccessible() const {
    return FIsPluggedIn && (FIsCheckedOut || FIsEnumerated);
}

void THidDevice::OpenSynchronousHandle() {
    const WideString& path = FPnPInfo->DevicePath();
    FHidFileHandle = CreateDeviceFile(path, GENERIC_READ | GENERIC_WRITE, 0);
    FHasReadWriteAccess = FHidFileHandle != INVALID_HANDLE_VALUE;
    if (FHasReadWriteAccess)
        return;
    // Without read and write access the device can still be listed and
    // identified, but it never reads or writes reports.
    KPLAT_TRACE("hid", "\"%s\": no read/write access (error %lu), opened for queries only",
                kplat::TraceText(path).c_str(), static_cast<unsigned long>(GetLastError()));
    FHidFileHandle = CreateDeviceFile(path, 0, 0);
}

// A refusal without a system call sets the last error itself, as OpenFileEx
// does: callers that tell an unplug from other failures read it.
bool THidDevice::OpenFile() {
    if (!IsAccessible() && FHidFileHandle == INVALID_HANDLE_VALUE) {
        SetLastError(FIsPluggedIn ? ERROR_ACCESS_DENIED : ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    if (FHidFileHandle == INVALID_HANDLE_VALUE) {
        OpenSynchronousHandle();
        if (FHidFileHandle != INVALID_HANDLE_VALUE) {
            ULONG count = 0;
            if (HidD_GetNumInputBuffers(FHidFileHandle, &count))
                FNumInputBuffers = static_cast<std::int32_t>(count);
        }
    }
    return FHidFileHandle != INVALID_HANDLE_VALUE;
}

// The read thread opens the read handle while the user-interface thread may
// close it (unplug): an open that loses the race gives its handle back, and
// so does one that finds the device unplugged once its handle is in place
// (DoUnplug marks the device unplugged, then closes the read handle again).
//
// A refusal that makes no system call, or gives back the handle it got, sets
// the calling thread's last error itself: a successful open left 0 there.
bool THidDevice::OpenFileEx(THidOpenExMode Mode) {
    if (!IsAccessible()) {
        SetLastError(FIsPluggedIn ? ERROR_ACCESS_DENIED : ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    const WideString& path = FPnPInfo->DevicePath();
    if (Mode == omhRead) {
        if (FHidOverlappedRead.load() == INVALID_HANDLE_VALUE) {
            HANDLE handle = CreateDeviceFile(path, GENERIC_READ, FILE_FLAG_OVERLAPPED);
            if (handle != INVALID_HANDLE_VALUE) {
                HANDLE expected = INVALID_HANDLE_VALUE;
                if (!FHidOverlappedRead.compare_exchange_strong(expected, handle)) {
                    CloseHandle(handle);
                } else if (!FIsPluggedIn.load()) {
                    HANDLE mine = handle;
                    if (FHidOverlappedRead.compare_exchange_strong(mine, INVALID_HANDLE_VALUE))
                        CloseHandle(handle);
                    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
                } else {
                    ULONG count = 0;
                    if (HidD_GetNumInputBuffers(handle, &count))
                        FNumOverlappedBuffers = static_cast<std::int32_t>(count);
                }
            }
        }
        return FHidOverlappedRead.load() != INVALID_HANDLE_VALUE;
    }
    if (FHidOverlappedWrite == INVALID_HANDLE_VALUE)
        FHidOverlappedWrite = CreateDeviceFile(path, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    return FHidOverlappedWrite != INVALID_HANDLE_VALUE;
}

void THidDevice::CloseFile() {
    if (FHidFileHandle != INVALID_HANDLE_VALUE)
        CloseHandle(FHidFileHandle);
    FNumInputBuffers = 0;
    FHidFileHandle = INVALID_HANDLE_VALUE;
}

void THidDevice::CloseFileEx(THidOpenExMode Mode) {
    if (Mode == omhRead) {
        HANDLE handle = FHidOverlappedRead.exchange(INVALID_HANDLE_VALUE);
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        FNumOverlappedBuffers = 0;
    } else {
        if (FHidOverlappedWrite != INVALID_HANDLE_VALUE)
            CloseHandle(FHidOverlappedWrite);
        FHidOverlappedWrite = INVALID_HANDLE_VALUE;
    }
}

// --- Identity and capabilities ---

PHIDP_PREPARSED_DATA THidDevice::PreparsedData() {
    if (!FPreparsedData.load() && OpenFile()) {
        PHIDP_PREPARSED_DATA data = nullptr;
        if (HidD_GetPreparsedData(FHidFileHandle, &data))
            FPreparsedData = data;
        CloseFile();
    }
    return FPreparsedData.load();
}

HIDP_CAPS THidDevice::Caps() {
    HIDP_CAPS caps{};
    HidP_GetCaps(PreparsedData(), &caps); // a failure leaves zeros
    return caps;
}

HIDP_CAPS THidDevice::HeldCaps() const {
    HIDP_CAPS caps{};
    HidP_GetCaps(FPreparsedData.load(), &caps);
    return caps;
}

WideString THidDevice::FetchString(WideString& Cache, PFN_HidD_GetString Fetch) {
    if (Cache.empty() && OpenFile()) {
        std::array<WCHAR, kStringUnits> buffer{};
        if (Fetch(FHidFileHandle, buffer.data(), sizeof buffer))
            Cache.assign(buffer.data(), std::find(buffer.begin(), buffer.end(), WCHAR{0}));
        CloseFile();
    }
    return Cache;
}

WideString THidDevice::VendorName() {
    return FetchString(FVendorName, HidD_GetManufacturerString);
}

WideString THidDevice::ProductName() {
    return FetchString(FProductName, HidD_GetProductString);
}

void THidDevice::SetThreadSleepTime(std::int32_t Value) {
    if (Value >= kMinThreadSleepTime && Value <= kMaxThreadSleepTime)
        FThreadSleepTime = Value;
}

void THidDevice::SetReportTypeParam(ULONG Value) {
    FReportTypeParam = Value;
    UpdateListLengths();
}

void THidDevice::SetUsagePageParam(std::uint16_t Value) {
    FUsagePageParam = Value;
    UpdateListLengths();
}

void THidDevice::UpdateListLengths() {
    if (!IsAccessible())
        return;
    const auto reportType = static_cast<HIDP_REPORT_TYPE>(FReportTypeParam);
    FMaxDataListLength = HidP_MaxDataListLength(reportType, PreparsedData());
    FMaxUsageListLength = HidP_MaxUsageListLength(reportType, FUsagePageParam, PreparsedData());
    FMaxButtonListLength = HidP_MaxButtonListLength(reportType, FUsagePageParam, PreparsedData());
}

// --- Unplugging and direct check-out ---

void THidDevice::DoUnplug() {
    CloseFile();
    CloseFileEx(omhRead);
    CloseFileEx(omhWrite);
    FIsPluggedIn = false;
    // A read handle that the read thread opened while the others were being
    // closed: the thread either finds it closed here or, opening it later,
    // sees the device unplugged and gives it back itself.
    CloseFileEx(omhRead);
    const THidPlugEvent handler = FUnplug;
    FUnplug = {};
    if (handler.Assigned())
        handler(this); // may check the device in, which releases it: touch nothing after
}

bool THidDevice::CheckOut() {
    if (!FMyController || !FIsPluggedIn || FIsCheckedOut)
        return false;
    FMyController->CheckOutDevice({}, this);
    return true;
}

// --- Events and the read thread ---

void THidDevice::SetOnData(const THidDataEvent& Value) {
    if (!Value.Assigned())
        StopThread();
    FData = Value;
    StartThread();
}

void THidDevice::StartThread() {
    if (!FData.Assigned() || !FIsPluggedIn || !FIsCheckedOut || !FHasReadWriteAccess || FDataThread)
        return;
    FDataThread.reset(THidDeviceReadThread::CreateForDevice(this));
    FDataThread->SetFreeOnTerminate(false);
    FDataThread->Start();
}

// The thread stays the device's until its body has ended: a delivery run
// during the wait that assigns OnData must find it and start no other.
//
// Two callers cannot wait. Inside one of the thread's own deliveries the
// thread waits for the caller, so the device lets go of it at once; it
// touches nothing of the device any more and is freed once the delivery has
// returned. Inside a delivery run by a stop that already waits, that stop
// ends the thread. Either way no later delivery calls a handler.
void THidDevice::StopThread() {
    THidDeviceReadThread* thread = FDataThread.get();
    if (!thread)
        return;
    thread->Terminate(); // also ends its wait at once
    if (FStoppingThread) {
        thread->EndDeliveries();
        return;
    }
    if (thread->InHandOver()) {
        thread->EndDeliveries();
        kplat::TThread::FreeWhenEnded(FDataThread.release());
        return;
    }
    FStoppingThread = true;
    thread->WaitFor(); // runs the deliveries the thread hands over meanwhile
    FStoppingThread = false;
    FDataThread.reset();
}
