/*
 * Provides a qualification port for tests that records every written report and answers it through
 * a simulated fault set, delivering results on timers. Knobs choose which writes fail, time out,
 * go silent, get a flipped bit or are answered several times. An attachment generation voids every
 * queued callback after Detach. A write ticket voids the pending write-end after CancelWrite or a
 * newer write.
 */
#include "tests/qualify/qualify_test_port.h"

#include <QTimer>

#include <algorithm>

namespace kestrine::test {

TestPort::TestPort() : faults(std::make_shared<kplat::sim::SimInterfaceFaults>()) {}

TestPort::~TestPort() = default;

// The callback runs only if no Detach or Attach happened since scheduling and a sink is still set.
void TestPort::Later(std::chrono::milliseconds delay, std::function<void()> what) {
    const std::uint64_t attachment = FAttachment;
    QTimer::singleShot(delay, &FContext, [this, attachment, what = std::move(what)] {
        if (attachment == FAttachment && FSink != nullptr)
            what();
    });
}

bool TestPort::Attach(TQualifySink* Sink) {
    // Refuses a second sink while one is attached, and also refuses a null sink.
    if (FSink != nullptr || Sink == nullptr)
        return false;
    FSink = Sink;
    ++FAttachment;
    return true;
}

void TestPort::Detach() {
    FSink = nullptr;
    ++FAttachment;
    ++FWriteTicket;
}

bool TestPort::Write(const BYTE* Report, std::size_t Length, DWORD& Error) {
    std::vector<BYTE> report(Report, Report + Length);
    FWritten.push_back(report);
    const int number = static_cast<int>(FWritten.size());
    if (FSink == nullptr)
        return true; // the final report, taken after Detach
    // Every write from number failFromWrite on fails with failError. Loss of the device is told
    // once, lossAfter later, and never when lossAfter is negative.
    if (failFromWrite > 0 && number >= failFromWrite) {
        if (!FLossTold && lossAfter.count() >= 0) {
            FLossTold = true;
            Later(lossAfter, [this] { FSink->DeviceLost(); });
        }
        Error = failError;
        return false;
    }
    // Only the latest write's end is reported: a newer write or a cancel bumps the ticket.
    const std::uint64_t ticket = ++FWriteTicket;
    const bool timesOut =
        std::find(timedOutWrites.begin(), timedOutWrites.end(), number) != timedOutWrites.end();
    Later(writeTime, [this, ticket, timesOut] {
        if (ticket != FWriteTicket) {
            return; // cancelled
        }
        FSink->WriteEnded(timesOut ? ERROR_TIMEOUT : ERROR_SUCCESS);
    });
    // Timed-out or silent writes still get their end, but no acknowledgement.
    if (timesOut || (silentFromWrite > 0 && number >= silentFromWrite))
        return true;
    for (kplat::sim::SimResponse& response : faults->Answer(report)) {
        if (number == glitchWrite)
            response.Report[1 + static_cast<std::size_t>(glitchChannel / 8)] ^=
                static_cast<BYTE>(1u << (glitchChannel % 8));
        // With answers at 0 nothing is sent, and with 2 each acknowledgement arrives twice.
        for (int copy = 0; copy < answers; ++copy) {
            const std::vector<BYTE> ack = response.Report;
            Later(response.Delay,
                  [this, ack] { FSink->InputReport(ack[0], ack.data() + 1, ack.size() - 1); });
        }
    }
    return true;
}

void TestPort::CancelWrite() {
    ++FWriteTicket;
    ++FCancelled;
}

TQualifyDevice TestPort::Device() {
    TQualifyDevice device;
    device.VendorID = 0x1234;
    device.ProductID = 0x0001;
    device.VersionNumber = 0x0100;
    device.Product = QStringLiteral("Quivane 256 canaux");
    device.Manufacturer = QStringLiteral("Ateliers Kestrine");
    device.SerialNumber = QStringLiteral("KQ256-TEST");
    return device;
}

} // namespace kestrine::test
