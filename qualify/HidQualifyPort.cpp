#include "qualify/HidQualifyPort.h"

#include "hid/HidDevice.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

QString FromWide(const WideString& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TQualifyDevice QualifyDeviceOf(THidDevice* HidDev) {
    TQualifyDevice device;
    if (HidDev == nullptr)
        return device;
    const HIDD_ATTRIBUTES& attributes = HidDev->Attributes();
    device.VendorID = attributes.VendorID;
    device.ProductID = attributes.ProductID;
    device.VersionNumber = attributes.VersionNumber;
    device.Product = FromWide(HidDev->ProductName());
    device.Manufacturer = FromWide(HidDev->VendorName());
    device.SerialNumber = FromWide(HidDev->SerialNumber());
    return device;
}

THidQualifyPort::THidQualifyPort(THidDevice* Device) : FDevice(Device) {}

THidQualifyPort::~THidQualifyPort() {
    Detach();
}

bool THidQualifyPort::Attach(TQualifySink* Sink) {
    if (FSink != nullptr || Sink == nullptr || FDevice == nullptr || !FDevice->IsPluggedIn())
        return false;
    const bool wasReading = FDevice->HidOverlappedRead() != INVALID_HANDLE_VALUE;
    FBuffer.assign(FDevice->Caps().OutputReportByteLength, BYTE{0});
    FHolderData = FDevice->OnData();
    FHolderUnplug = FDevice->OnUnplug();
    FSink = Sink;
    FDevice->SetOnUnplug(MakeMethod(this, &THidQualifyPort::DeviceUnplug));
    FDevice->SetOnData(MakeMethod(this, &THidQualifyPort::DeviceData));
    if (!wasReading) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (FDevice->HidOverlappedRead() == INVALID_HANDLE_VALUE &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void THidQualifyPort::GiveHandlersBack() {
    // Only the port's own handlers are replaced: one that someone set
    // meanwhile stays.
    if (FDevice->OnUnplug() == MakeMethod(this, &THidQualifyPort::DeviceUnplug))
        FDevice->SetOnUnplug(FHolderUnplug);
    if (FDevice->OnData() == MakeMethod(this, &THidQualifyPort::DeviceData))
        FDevice->SetOnData(FHolderData);
}

void THidQualifyPort::Detach() {
    if (FSink == nullptr)
        return;
    if (FDevice != nullptr)
        GiveHandlersBack();
    FSink = nullptr;
    ++FWriteTicket;
    FHolderData = THidDataEvent();
    FHolderUnplug = THidPlugEvent();
}

bool THidQualifyPort::Write(const BYTE* Report, std::size_t Length, DWORD& Error) {
    if (FDevice == nullptr) {
        Error = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    const auto length = static_cast<DWORD>(FBuffer.size());
    std::fill(FBuffer.begin(), FBuffer.end(), BYTE{0});
    std::copy_n(Report, std::min<std::size_t>(Length, length), FBuffer.begin());
    SetLastError(ERROR_SUCCESS);
    DWORD written = 0;
    if (length == 0 || !FDevice->WriteFile(FBuffer.data(), length, written)) {
        Error = GetLastError();
        // Refused before any system call (the device is no longer held).
        if (Error == ERROR_SUCCESS)
            Error = ERROR_INVALID_HANDLE;
        return false;
    }
    if (FOnWritten)
        FOnWritten(FDevice, FBuffer.data(), FBuffer.size());
    const std::uint64_t ticket = ++FWriteTicket;
    QMetaObject::invokeMethod(
        &FContext,
        [this, ticket] {
            if (ticket == FWriteTicket && FSink != nullptr)
                FSink->WriteEnded(ERROR_SUCCESS);
        },
        Qt::QueuedConnection);
    return true;
}

void THidQualifyPort::CancelWrite() {
    ++FWriteTicket;
}

TQualifyDevice THidQualifyPort::Device() {
    return QualifyDeviceOf(FDevice);
}

void THidQualifyPort::DeviceData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) {
    if (FHolderData.Assigned())
        FHolderData(HidDev, ReportID, Data, Size);
    if (FSink != nullptr && HidDev == FDevice)
        FSink->InputReport(ReportID, static_cast<const BYTE*>(Data), Size);
}

void THidQualifyPort::DeviceGone() {
    TQualifySink* sink = FSink;
    if (FDevice != nullptr)
        GiveHandlersBack();
    FDevice = nullptr;
    if (sink != nullptr)
        sink->DeviceLost();
}

void THidQualifyPort::DeviceUnplug(THidDevice* HidDev) {
    const THidPlugEvent holder = FHolderUnplug;
    TQualifySink* sink = FSink;
    if (FDevice != nullptr)
        GiveHandlersBack();
    FDevice = nullptr;
    if (sink != nullptr)
        sink->DeviceLost();
    if (holder.Assigned())
        holder(HidDev);
}
