// 300 plug cycles of a device on the umockdev testbed, in process, with
// reports streaming both ways through its hidraw node while it is held:
// every cycle it arrives, is checked out, streams, is pulled out (its fake
// node destroyed at once, while the read thread may still be reading it)
// and is checked in. Descriptors and threads must stay flat.
#include "hid/HidControllerClass.h"
#include "tests/linux/linux_fixture.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string_view>
#include <unistd.h>

namespace kestrine::test {
using namespace kplat;
namespace {

constexpr int kCycles = 300;
constexpr int kInputsPerCycle = 16;
constexpr int kOutputsPerCycle = 4;
constexpr USHORT kChurnProduct = 0x0002;

// The threads of this process.
int CountThreads() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// The open descriptors of this process, less the pseudo-terminal masters
// that umockdev keeps for every /dev node the testbed ever made (it does not
// close them when a device is removed; the code under test never opens one).
int CountDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir))
            continue;
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string_view(target) == "/dev/ptmx")
            continue;
        ++count;
    }
    ::closedir(dir);
    return count;
}

std::optional<Bytes> Acknowledge(const Bytes& written) {
    Bytes answer(64, 0);
    for (std::size_t i = 0; i < 32 && i + 1 < written.size(); ++i)
        answer[i] = written[i + 1];
    return answer;
}

struct Events {
    void Arrival(THidDevice* HidDev) {
        if (HidDev->Attributes().ProductID == kChurnProduct)
            ++arrivals;
    }
    void Unplug(THidDevice*) { ++unplugs; }
    void Data(THidDevice*, BYTE, const void*, WORD) { ++reports; }
    void Change(TObject*) { ++changes; }
    int arrivals = 0;
    int unplugs = 0;
    int reports = 0;
    int changes = 0;
};

class ChurnTest : public LinuxServicesTest {
protected:
    ChurnTest() { bindServices = false; }
    void TearDown() override {
        controller.reset();
        node.reset();
        LinuxServicesTest::TearDown();
    }

    UsbHidRecord CycleRecord(int cycle) const {
        UsbHidRecord d = InterfaceRecord();
        d.port = "7", d.devnum = 8;
        d.idProduct = "0002";
        d.minor = 10 + cycle; // umockdev makes each /dev node name once
        char instance[8];
        std::snprintf(instance, sizeof instance, "%04X", 0x100 + cycle);
        d.hidInstance = instance;
        d.initialized = std::to_string(20000 + cycle);
        d.usbfsNode = false;
        return d;
    }

    Events events;
    std::unique_ptr<THidDeviceController> controller;
    std::unique_ptr<FakeHidraw> node;
};

TEST_F(ChurnTest, ThreeHundredPlugCyclesWithStreamingLeaveNothingBehind) {
    controller = std::make_unique<THidDeviceController>();
    controller->SetOnArrival(MakeMethod(&events, &Events::Arrival));
    controller->SetOnDeviceUnplug(MakeMethod(&events, &Events::Unplug));
    controller->SetOnDeviceChange(MakeMethod(&events, &Events::Change));
    ASSERT_TRUE(PumpUntil([&] { return events.changes >= 1; }));

    int baseFds = 0, baseThreads = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        const UsbHidRecord record = CycleRecord(cycle);
        ASSERT_TRUE(testbed->Add(Records(record)));
        node = std::make_unique<FakeHidraw>(testbed->Get(), record.Devnode(), FakeOf(record));
        node->SetResponder(&Acknowledge);
        ASSERT_TRUE(PumpUntil([&] { return events.arrivals == cycle + 1; }));

        THidDevice* held = nullptr;
        ASSERT_TRUE(controller->CheckOutByID(held, 0x1234, kChurnProduct));
        ASSERT_TRUE(held->HasReadWriteAccess());
        held->SetOnData(MakeMethod(&events, &Events::Data));
        const int before = events.reports;
        for (int i = 0; i < kInputsPerCycle; ++i)
            node->QueueInput(Bytes(64, static_cast<BYTE>(i)));
        Bytes out(65, 0);
        for (int i = 0; i < kOutputsPerCycle; ++i) {
            out[1] = static_cast<BYTE>(i);
            DWORD written = 0;
            ASSERT_TRUE(held->WriteFile(out.data(), 65, written)) << GetLastError();
        }
        ASSERT_TRUE(PumpUntil([&] {
            return events.reports - before == kInputsPerCycle + kOutputsPerCycle;
        })) << events.reports - before
            << " reports read";

        // Pulled out while the read thread reads; the fake goes at once.
        const int unplugs = events.unplugs;
        node->Unplug();
        testbed->Remove(record.Syspaths());
        node.reset();
        ASSERT_TRUE(PumpUntil([&] { return events.unplugs > unplugs; }));
        controller->CheckIn(held);
        ASSERT_EQ(held, nullptr);
        EXPECT_EQ(controller->NumUnpluggedDevices(), 0);
        EXPECT_EQ(controller->NumCheckedInDevices(), 3);

        ProcessMessages();
        if (cycle == 9) {
            baseFds = CountDescriptors();
            baseThreads = CountThreads();
        } else if (cycle > 9 && cycle % 50 == 49) {
            EXPECT_LE(CountDescriptors(), baseFds + 4) << "descriptors grow";
            EXPECT_LE(CountThreads(), baseThreads + 2) << "threads grow";
        }
        if (HasFatalFailure() || HasFailure())
            return;
    }
    std::printf("%d cycles, %d reports read\n", kCycles, events.reports);
}

} // namespace
} // namespace kestrine::test
