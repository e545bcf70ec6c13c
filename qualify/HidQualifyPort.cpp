/*
 * Adapts a THidDevice to a qualify sink. Attach puts the port's data and unplug handlers on the
 * device and keeps the ones it had, which DeviceData and DeviceUnplug still call and
 * GiveHandlersBack restores. Input reports from the port's device reach the sink. Writes go
 * through a shared TInterfaceWriter, whose completion reaches the sink's WriteEnded. On unplug or
 * DeviceGone, the port drops its writer and device and tells the sink DeviceLost; Detach undoes
 * Attach.
 */
#include "qualify/HidQualifyPort.h"

#include "hid/HidDevice.h"

#include <QString>

#include <chrono>
#include <thread>

namespace {

// The size is passed explicitly, so the text needs no terminating null.
QString FromWide(const WideString& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TQualifyDevice QualifyDeviceOf(THidDevice* HidDev) {
    TQualifyDevice device;
    // A null device gives a default-constructed record, and Path stays empty when the device has
    // no PnP info.
    if (HidDev == nullptr)
        return device;
    const HIDD_ATTRIBUTES& attributes = HidDev->Attributes();
    device.VendorID = attributes.VendorID;
    device.ProductID = attributes.ProductID;
    device.VersionNumber = attributes.VersionNumber;
    device.Product = FromWide(HidDev->ProductName());
    device.Manufacturer = FromWide(HidDev->VendorName());
    device.SerialNumber = FromWide(HidDev->SerialNumber());
    if (HidDev->PnPInfo() != nullptr)
        device.Path = FromWide(HidDev->PnPInfo()->DevicePath());
    return device;
}

THidQualifyPort::THidQualifyPort(THidDevice* Device, std::shared_ptr<TInterfaceWriter> Writer)
    : FDevice(Device), FWriter(std::move(Writer)) {
    // A writer is made only when none was passed and there is a device; with neither, Write fails
    // with ERROR_DEVICE_NOT_CONNECTED.
    if (!FWriter && FDevice != nullptr)
        FWriter = std::make_shared<TInterfaceWriter>(FDevice);
}

THidQualifyPort::~THidQualifyPort() {
    Detach();
}

bool THidQualifyPort::Attach(TQualifySink* Sink) {
    // Fails, changing nothing, when a sink is already attached, the sink or device is null, or the
    // device is unplugged.
    if (FSink != nullptr || Sink == nullptr || FDevice == nullptr || !FDevice->IsPluggedIn())
        return false;
    const bool wasReading = FDevice->HidOverlappedRead() != INVALID_HANDLE_VALUE;
    FHolderData = FDevice->OnData();
    FHolderUnplug = FDevice->OnUnplug();
    FSink = Sink;
    FDevice->SetOnUnplug(MakeMethod(this, &THidQualifyPort::DeviceUnplug));
    FDevice->SetOnData(MakeMethod(this, &THidQualifyPort::DeviceData));
    // When no overlapped read was open before, it polls every millisecond for up to 500 ms until
    // one is; Attach returns true even if none appears.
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
    // The last report started goes on to the device with nobody waiting.
    if (FWriter != nullptr)
        FWriter->Forget();
    FHolderData = THidDataEvent();
    FHolderUnplug = THidPlugEvent();
}

bool THidQualifyPort::Write(const BYTE* Report, std::size_t Length, DWORD& Error) {
    if (FDevice == nullptr || FWriter == nullptr) {
        Error = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    TWriteEnd end;
    // Error is written only on failure; on success the sink learns the outcome later through
    // WriteDone.
    if (!FWriter->Start(
            Report, Length, [this](const TWriteEnd& ended) { WriteDone(ended); }, end)) {
        Error = end.Error;
        return false;
    }
    // Noted as it goes out: the run's last report ends after the run has let
    // go of it, and the journal shows it all the same.
    if (FOnWritten)
        FOnWritten(FDevice, FWriter->LastReport().data(), FWriter->LastReport().size());
    return true;
}

void THidQualifyPort::WriteDone(const TWriteEnd& End) {
    if (FSink != nullptr)
        FSink->WriteEnded(End.Error);
}

void THidQualifyPort::CancelWrite() {
    if (FWriter != nullptr)
        FWriter->Cancel();
}

TQualifyDevice THidQualifyPort::Device() {
    return QualifyDeviceOf(FDevice);
}

void THidQualifyPort::DeviceData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) {
    // The earlier handler sees every report first; the sink gets only the reports of the port's
    // own device.
    if (FHolderData.Assigned())
        FHolderData(HidDev, ReportID, Data, Size);
    if (FSink != nullptr && HidDev == FDevice)
        FSink->InputReport(ReportID, static_cast<const BYTE*>(Data), Size);
}

void THidQualifyPort::ForgetDevice() {
    // A write still in flight can only fail now; nobody is told of it. The
    // holder lets its writer go with the device.
    if (FWriter != nullptr)
        FWriter->Cancel();
    FWriter.reset();
    FDevice = nullptr;
}

void THidQualifyPort::DeviceGone() {
    // FSink is not cleared here, so a later Detach finds no device or writer and only clears the
    // sink and the held handlers.
    TQualifySink* sink = FSink;
    if (FDevice != nullptr)
        GiveHandlersBack();
    ForgetDevice();
    if (sink != nullptr)
        sink->DeviceLost();
}

void THidQualifyPort::DeviceUnplug(THidDevice* HidDev) {
    // Copied before the handlers are given back; the sink hears of the loss before the earlier
    // unplug handler runs.
    const THidPlugEvent holder = FHolderUnplug;
    TQualifySink* sink = FSink;
    if (FDevice != nullptr)
        GiveHandlersBack();
    ForgetDevice();
    if (sink != nullptr)
        sink->DeviceLost();
    if (holder.Assigned())
        holder(HidDev);
}
