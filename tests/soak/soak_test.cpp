// Soak: the 256-channel interface is plugged in and pulled out 2,000 times
// while a thread streams input reports to it and the test writes output
// reports through the held device as the main window does. The handlers are
// the window's: take the interface on arrival, give it back once it is gone.
//
// Checked all along: every output report written while the interface is held
// reaches it, in order and intact, and a write after it is pulled out fails; the input reports that
// reach the data handler are intact and in order (the newest may overwrite the oldest in a full
// queue, never the other way round); the interface is held after each plug and given back after
// each unplug within a deadline (no hang); the controller's counts add up to its list length
// whenever no scan is running. LeakSanitizer (the ASan run of scripts/test) covers leaks.
#include "hid/HidControllerClass.h"
#include "platform/sim/simbus.h"
#include "tests/support/pump.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Declared a friend by THidDeviceController.
struct THidControllerTestPeer {
    static std::size_t ListLength(const THidDeviceController& c) { return c.FList.size(); }
};

namespace {

using Clock = std::chrono::steady_clock;
using kestrine::test::PumpUntil;
using kplat::sim::SimDeviceId;
constexpr std::size_t kReportSize = 65;
constexpr BYTE kStreamMark = 0xA5; // data byte 63 of a streamed report; acks have 0 there

int Cycles() {
    if (const char* text = std::getenv("KESTRINE_SOAK_CYCLES"))
        if (const int n = std::atoi(text); n > 0)
            return n;
    return 2000;
}

// Data bytes 0..3 carry a sequence number, the others a pattern made from it.
std::vector<BYTE> Report(std::uint32_t seq, BYTE mark) {
    std::vector<BYTE> report(kReportSize);
    report[0] = 0;
    std::memcpy(report.data() + 1, &seq, sizeof seq);
    for (std::size_t i = 5; i < kReportSize; ++i)
        report[i] = static_cast<BYTE>(seq * 7 + i);
    report[kReportSize - 1] = mark;
    return report;
}
std::uint32_t SeqOf(const BYTE* data) {
    std::uint32_t seq;
    std::memcpy(&seq, data, sizeof seq);
    return seq;
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        FBus = &kplat::sim::UseSimulatedBus();
        FController = std::make_unique<THidDeviceController>();
        FController->SetOnArrival(MakeMethod(this, &Soak::Arrival));
        FController->SetOnRemoval(MakeMethod(this, &Soak::Gone));
        FController->SetOnDeviceUnplug(MakeMethod(this, &Soak::Gone));
        FController->SetOnDeviceData(MakeMethod(this, &Soak::Data));
        FController->SetOnDeviceDataError(MakeMethod(this, &Soak::DataError));
        FController->SetOnDeviceChange(MakeMethod(this, &Soak::DeviceChange));
        // A device that is never the interface stays plugged in throughout.
        auto bystander = kplat::sim::Kestrine256Interface();
        bystander.ProductID = 0x0002;
        bystander.Product = u"Autre appareil";
        bystander.OnOutputReport = nullptr;
        FBus->Plug(std::move(bystander));
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        FStop = true;
        if (FStreamer.joinable())
            FStreamer.join();
        if (FHeld != nullptr)
            FController->CheckIn(FHeld);
        FController.reset();
        QCoreApplication::processEvents();
        kplat::sim::ReleaseSimulatedBus();
    }

    // --- The window's handlers ---
    static bool IsInterface(THidDevice* HidDev) {
        if (HidDev->Attributes().VendorID != 0x1234 || HidDev->Attributes().ProductID != 0x0001)
            return false;
        WideString name = HidDev->ProductName();
        for (auto& c : name)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        return name.find(u"quivane") != WideString::npos;
    }
    void Arrival(THidDevice* HidDev) {
        if (FHeld == nullptr && IsInterface(HidDev)) {
            FController->CheckOutByID(FHeld, 0x1234, 1);
            FLastInput = 0;
            FLastAck = 0;
        }
    }
    void Gone(THidDevice* /*HidDev*/) {
        if (FHeld != nullptr && !FHeld->IsPluggedIn())
            FController->CheckIn(FHeld);
    }
    void DeviceChange(TObject* /*Sender*/) {
        Gone(nullptr);
        CheckCounts("after a scan");
    }
    void Data(THidDevice* /*HidDev*/, BYTE ReportID, const void* Data, WORD Size) {
        const auto* data = static_cast<const BYTE*>(Data);
        ++FInputs;
        if (ReportID != 0 || Size != kReportSize - 1) {
            ++FBadInputs;
            return;
        }
        const std::uint32_t seq = SeqOf(data);
        if (data[kReportSize - 2] == kStreamMark) {
            // A streamed report: intact, and never older than the last one.
            const auto expected = Report(seq, kStreamMark);
            if (std::memcmp(expected.data() + 1, data, Size) != 0 || seq <= FLastInput)
                ++FBadInputs;
            FLastInput = seq;
            ++FStreamed;
        } else {
            // An acknowledgement: the first 32 data bytes of an output report.
            const auto expected = Report(seq, 0);
            if (std::memcmp(expected.data() + 1, data, 32) != 0 || seq <= FLastAck)
                ++FBadInputs;
            FLastAck = seq;
        }
    }
    void DataError(THidDevice* /*HidDev*/, DWORD /*Error*/) { ++FDataErrors; }

    void CheckCounts(const char* where) {
        const auto sum = FController->NumCheckedInDevices() + FController->NumCheckedOutDevices() +
                         FController->NumUnpluggedDevices();
        const auto length = THidControllerTestPeer::ListLength(*FController);
        if (sum < 0 || static_cast<std::size_t>(sum) != length) {
            ++FBadCounts;
            ADD_FAILURE() << where << ": counts " << FController->NumCheckedInDevices() << " + "
                          << FController->NumCheckedOutDevices() << " + "
                          << FController->NumUnpluggedDevices() << " for " << length << " devices";
        }
    }

    void StartStreaming() {
        FStreamer = std::thread([this] {
            std::uint32_t seq = 1;
            while (!FStop) {
                if (const SimDeviceId id = FStreamTo.load())
                    FBus->InjectInputReport(id, Report(seq++, kStreamMark));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }

    kplat::sim::SimBus* FBus = nullptr;
    std::unique_ptr<THidDeviceController> FController;
    THidDevice* FHeld = nullptr;
    std::thread FStreamer;
    std::atomic<bool> FStop{false};
    std::atomic<SimDeviceId> FStreamTo{0};
    std::uint32_t FLastInput = 0;
    std::uint32_t FLastAck = 0;
    std::uint64_t FInputs = 0;
    std::uint64_t FStreamed = 0;
    std::uint64_t FBadInputs = 0;
    std::uint64_t FDataErrors = 0;
    std::uint64_t FBadCounts = 0;
};

TEST_F(Soak, PlugUnplugCyclesWhileStreamingAndWriting) {
    StartStreaming();
    const int cycles = Cycles();
    std::uint32_t writeSeq = 1;
    std::uint64_t written = 0;
    SimDeviceId extra = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const SimDeviceId id = FBus->Plug(kplat::sim::Kestrine256Interface());
        FStreamTo = id;
        // Other devices come and go beside the interface now and then.
        if (cycle % 7 == 3 && extra == 0) {
            auto other = kplat::sim::Kestrine256Interface();
            other.ProductID = 0x0003;
            other.Product = u"Passager";
            extra = FBus->Plug(std::move(other));
        } else if (cycle % 7 == 5 && extra != 0) {
            FBus->Unplug(extra);
            extra = 0;
        }
        ASSERT_TRUE(PumpUntil([&] {
            return FHeld != nullptr && FHeld->HidOverlappedRead() != INVALID_HANDLE_VALUE;
        })) << "the interface was not taken";
        ASSERT_TRUE(FHeld->IsPluggedIn());
        CheckCounts("held");
        const std::uint64_t streamed = FStreamed;
        ASSERT_TRUE(PumpUntil([&] { return FStreamed > streamed; }))
            << "no streamed input report reached the data handler";

        // Writes as the window does, with deliveries in between; each write
        // that succeeds must reach the interface, in order and unchanged.
        std::vector<std::vector<BYTE>> sent;
        for (int k = 0; k < 4; ++k) {
            auto report = Report(writeSeq++, 0);
            DWORD n = 0;
            ASSERT_TRUE(FHeld->WriteFile(report.data(), kReportSize, n))
                << "write failed while plugged in, error " << GetLastError();
            EXPECT_EQ(n, kReportSize);
            sent.push_back(std::move(report));
            QCoreApplication::processEvents();
        }
        // Pulled out at once: what was written has reached the interface all
        // the same, as a successful write on the system has.
        FBus->Unplug(id);
        FStreamTo = 0;
        EXPECT_EQ(FBus->OutputReports(id), sent) << "output reports lost, out of order or changed";
        written += sent.size();
        // On odd cycles the window writes once more before any scan has seen
        // the interface go: the write fails, nothing arrives.
        if (cycle % 2 == 1) {
            auto report = Report(writeSeq++, 0);
            DWORD n = 0;
            EXPECT_FALSE(FHeld->WriteFile(report.data(), kReportSize, n))
                << "a write to the unplugged interface reported success";
        }
        EXPECT_EQ(FBus->OutputReports(id).size(), sent.size()) << "output reports added";

        ASSERT_TRUE(PumpUntil([&] {
            return FHeld == nullptr && FController->NumUnpluggedDevices() == 0;
        })) << "the unplugged interface was not given back";
        CheckCounts("given back");
        if (HasFailure())
            return;
    }
    EXPECT_EQ(FBadInputs, 0u) << "input reports corrupted or out of order";
    EXPECT_EQ(FBadCounts, 0u);
    EXPECT_GT(FInputs, 0u) << "no input report reached the data handler";
    std::printf("%d cycles: %llu output reports written, %llu input reports taken, "
                "%llu read errors reported\n",
                cycles, static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(FInputs),
                static_cast<unsigned long long>(FDataErrors));
}

} // namespace
