/*
 * Tests the check that recognises the interface by its IDs together with a product word, the
 * choice of one device among many, and the time-bounded writer over the simulated bus. The
 * identity cases run as a parameterised suite. The writer tests share a fixture: SetUp installs
 * the simulated bus, and Hold plugs a device model, waits for the controller to list it, checks it
 * out and builds a writer with a 300 ms bound. The tests then drive Write, which blocks until the
 * write ends; Start, which reports the end through a callback from the event loop; and Cancel and
 * Forget. TearDown takes these down in reverse order.
 */
#include "interface/InterfaceIdentity.h"
#include "interface/InterfaceWriter.h"

#include "hid/HidControllerClass.h"
#include "platform/messages.h"
#include "platform/sim/simbus.h"
#include "tests/support/pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using kplat::sim::SimDeviceId;
using Bytes = std::vector<BYTE>;

namespace {

WideString W(const char16_t* text) {
    return WideString(text);
}

// --- identity and selection --------------------------------------------------

struct IdentityCase {
    USHORT vid;
    USHORT pid;
    const char16_t* product;
    bool isInterface;
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

// A failing case prints the vendor and product IDs, because the product string alone does not tell
// which case failed.
TEST_P(Identity, NeedsTheIdsAndTheWord) {
    const IdentityCase& c = GetParam();
    EXPECT_EQ(IsInterfaceIdentity(c.vid, c.pid, W(c.product)), c.isInterface)
        << c.vid << ":" << c.pid;
}

// The cases cover the word in any case of A to Z, the word inside other text, the right IDs
// without the word, an empty product, non-ASCII look-alike letters, and the word under a different
// product or vendor ID.
INSTANTIATE_TEST_SUITE_P(
    Products, Identity,
    ::testing::Values(IdentityCase{0x1234, 0x0001, u"Quivane 256 canaux", true},
                      IdentityCase{0x1234, 0x0001, u"INTERFACE QUIVANE", true},
                      IdentityCase{0x1234, 0x0001, u"xxquivanexx", true},
                      // The IDs alone are not the interface.
                      IdentityCase{0x1234, 0x0001, u"Carte d'acquisition 16 voies", false},
                      IdentityCase{0x1234, 0x0001, u"", false},
                      // Only A to Z are lowered: a look-alike (Cyrillic a) never passes.
                      IdentityCase{0x1234, 0x0001, u"quiv\u0430ne", false},
                      IdentityCase{0x1234, 0x0001, u"QUIV\u00C0NE", false},
                      // The word under other IDs.
                      IdentityCase{0x1234, 0x0002, u"Quivane 256 canaux", false},
                      IdentityCase{0x4321, 0x0001, u"Quivane 256 canaux", false}));

TEST(SelectInterface, TakesTheLastRecognisedAndNeverTheIdsAlone) {
    struct Entry {
        USHORT vid, pid;
        const char16_t* product;
    };
    // Entries 0 and 2 pass the check. Entry 1 has other IDs. Entry 3 has the right IDs but not the
    // word, so it must not be chosen even though it is last.
    const std::vector<Entry> devices = {{0x1234, 0x0001, u"Quivane A"},
                                        {0x046D, 0xC52B, u"Souris"},
                                        {0x1234, 0x0001, u"Quivane B"},
                                        {0x1234, 0x0001, u"Lecteur de badges"}};
    auto isInterface = [&](std::size_t i) {
        return IsInterfaceIdentity(devices[i].vid, devices[i].pid, W(devices[i].product));
    };
    // With all four devices, entry 3 fails the check, so the last entry that passes is 2.
    EXPECT_EQ(SelectInterface(devices.size(), isInterface), std::optional<std::size_t>(2));
    // A count of 1 limits the search to entry 0, which passes.
    EXPECT_EQ(SelectInterface(1, isInterface), std::optional<std::size_t>(0));
    EXPECT_EQ(SelectInterface(0, isInterface), std::nullopt);
    // Only a device with the IDs alone and another one: nothing is the interface.
    auto none = [&](std::size_t i) { return i == 1 || i == 3 ? isInterface(i) : false; };
    EXPECT_EQ(SelectInterface(devices.size(), none), std::nullopt);
}

// --- the bounded writer, over the simulated bus --------------------------------

using kestrine::test::PumpUntil;

// A device with the interface's report descriptor but an output report of
// the given length, checked out of a controller as the window holds it.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override { bus = &kplat::sim::UseSimulatedBus(); }
    // The writer goes first because it uses the checked-out device. The device is checked back in
    // before its controller is destroyed. Queued messages are then processed before the bus is
    // released.
    void TearDown() override {
        writer.reset();
        if (device != nullptr)
            controller->CheckIn(device);
        controller.reset();
        kplat::ProcessMessages();
        kplat::sim::ReleaseSimulatedBus();
    }

    // Only one device is plugged, so index 0 is that device once the controller reports any device
    // checked in.
    void Hold(kplat::sim::SimDeviceModel model) {
        id = bus->Plug(std::move(model));
        controller = std::make_unique<THidDeviceController>();
        ASSERT_TRUE(PumpUntil([this] { return controller->NumCheckedInDevices() > 0; }));
        ASSERT_TRUE(controller->CheckOutByIndex(device, 0));
        writer = std::make_unique<TInterfaceWriter>(device, 300ms);
    }

    // Builds 65 bytes: byte 0 is zero and byte 1 holds the given value. For example, Command(0x5A)
    // is 0x00, 0x5A and then 63 zeros.
    static Bytes Command(BYTE first) {
        Bytes report(65, 0);
        report[1] = first;
        return report;
    }

    kplat::sim::SimBus* bus = nullptr;
    SimDeviceId id = 0;
    std::unique_ptr<THidDeviceController> controller;
    THidDevice* device = nullptr;
    std::unique_ptr<TInterfaceWriter> writer;
};

TEST_F(WriterTest, WritesTheCommandInTheDevicesOwnLength) {
    Hold(kplat::sim::Kestrine256Interface());
    const Bytes command = Command(0x5A);
    const TWriteEnd end = writer->Write(command.data(), command.size());
    EXPECT_TRUE(end.Written()) << end.Error;
    EXPECT_EQ(end.Bytes, 65u);
    // WaitForOutputReport returns the bytes that reached the simulated device, so this checks what
    // was actually sent, not only what the writer reports.
    EXPECT_EQ(bus->WaitForOutputReport(id, 10s), command);
    EXPECT_EQ(writer->LastReport(), command);

    // A longer command than the device's report is cut to the report; a
    // shorter one is followed by zeros.
    Bytes longer = command;
    // 66 bytes are cut to the device's 65, which drops the trailing 0xEE and leaves exactly the
    // command.
    longer.push_back(0xEE);
    EXPECT_TRUE(writer->Write(longer.data(), longer.size()).Written());
    EXPECT_EQ(bus->WaitForOutputReport(id, 10s), command);
    // Two bytes, 0x00 and 0x5A, padded with zeros to 65 bytes, give exactly Command(0x5A).
    const Bytes shorter = {0x00, 0x5A};
    EXPECT_TRUE(writer->Write(shorter.data(), shorter.size()).Written());
    EXPECT_EQ(bus->WaitForOutputReport(id, 10s), command);
}

TEST_F(WriterTest, ASlowDeviceIsGivenUpAtTheBoundAndTakesTheNextWriteOnceFree) {
    Hold(kplat::sim::Kestrine256Interface());
    // A 60 s delay is far past the writer's 300 ms bound, so Write must give up with a time-out
    // instead of waiting.
    ASSERT_TRUE(bus->DelayWrites(id, 60s));
    const Bytes first = Command(0x01);
    const TWriteEnd end = writer->Write(first.data(), first.size());
    EXPECT_EQ(end.Error, DWORD{ERROR_TIMEOUT});
    // The writer must not stay busy after giving up, or the next write would be refused.
    EXPECT_FALSE(writer->Busy());
    ASSERT_TRUE(bus->DelayWrites(id, 0ms));
    const Bytes second = Command(0x02);
    const TWriteEnd next = writer->Write(second.data(), second.size());
    EXPECT_TRUE(next.Written()) << next.Error;
    // The given-up report may still reach the device, but never after the next.
    std::optional<Bytes> got;
    // Skips the first report if it arrives late. Only the order matters here: the second report
    // must arrive, and nothing may follow it.
    do
        got = bus->WaitForOutputReport(id, 10s);
    while (got && *got == first);
    EXPECT_EQ(got, second);
}

TEST_F(WriterTest, StartReturnsAtOnceAndTellsTheEndFromTheEventLoop) {
    Hold(kplat::sim::Kestrine256Interface());
    // 100 ms is within the 300 ms bound, so the write completes, but only after Start has already
    // returned.
    ASSERT_TRUE(bus->DelayWrites(id, 100ms));
    std::optional<TWriteEnd> ended;
    const Bytes command = Command(0x33);
    TWriteEnd refused;
    ASSERT_TRUE(writer->Start(
        command.data(), command.size(), [&](const TWriteEnd& e) { ended = e; }, refused));
    // A callback run inside Start would already have set ended, so this checks that the end is
    // delivered later.
    EXPECT_FALSE(ended) << "told inside Start";
    // The end arrives only while the event loop runs, which PumpUntil does.
    ASSERT_TRUE(PumpUntil([&] { return ended.has_value(); }));
    EXPECT_TRUE(ended->Written()) << ended->Error;
    EXPECT_EQ(bus->WaitForOutputReport(id, 10s), command);

    // Past the bound the end is a time-out; nobody waits for it meanwhile.
    ASSERT_TRUE(bus->DelayWrites(id, 60s));
    ended.reset();
    ASSERT_TRUE(writer->Start(
        command.data(), command.size(), [&](const TWriteEnd& e) { ended = e; }, refused));
    ASSERT_TRUE(PumpUntil([&] { return ended.has_value(); }));
    EXPECT_EQ(ended->Error, DWORD{ERROR_TIMEOUT});
}

TEST_F(WriterTest, ACancelledWriteTellsNobodyAndAStartedOneCanBeLeftToEnd) {
    Hold(kplat::sim::Kestrine256Interface());
    // The 200 ms delay keeps each write in flight long enough for Cancel and Forget to act on it.
    ASSERT_TRUE(bus->DelayWrites(id, 200ms));
    int told = 0;
    const Bytes first = Command(0x10);
    TWriteEnd refused;
    ASSERT_TRUE(writer->Start(
        first.data(), first.size(), [&](const TWriteEnd&) { ++told; }, refused));
    // After Cancel the writer is free at once, and the callback is never run.
    writer->Cancel();
    EXPECT_FALSE(writer->Busy());

    // Forgotten: the report still reaches the device, and nobody hears of it.
    const Bytes second = Command(0x20);
    ASSERT_TRUE(writer->Start(
        second.data(), second.size(), [&](const TWriteEnd&) { ++told; }, refused));
    // After Forget the write still runs to its end and keeps the writer busy until then. Only the
    // callback is dropped, so told stays at 0 across both writes.
    writer->Forget();
    ASSERT_TRUE(PumpUntil([&] { return !writer->Busy(); }));
    std::optional<Bytes> got;
    do
        got = bus->WaitForOutputReport(id, 10s);
    while (got && *got == first);
    EXPECT_EQ(got, second);
    EXPECT_EQ(told, 0);
}

TEST_F(WriterTest, AGoneDeviceRefusesAtOnce) {
    Hold(kplat::sim::Kestrine256Interface());
    ASSERT_TRUE(bus->Unplug(id));
    // Waits until the device itself reports that it is unplugged, so the writer sees a gone device
    // and not a time-out.
    ASSERT_TRUE(PumpUntil([this] { return !device->IsPluggedIn(); }));
    const Bytes command = Command(0x01);
    TWriteEnd end = writer->Write(command.data(), command.size());
    EXPECT_EQ(end.Error, DWORD{ERROR_DEVICE_NOT_CONNECTED});
    // Start refuses at once, returns false and fills its last argument with the reason instead of
    // running the callback.
    EXPECT_FALSE(writer->Start(
        command.data(), command.size(), [](const TWriteEnd&) {}, end));
    EXPECT_EQ(end.Error, DWORD{ERROR_DEVICE_NOT_CONNECTED});
}

TEST_F(WriterTest, AWriterGoneWithItsWriteInFlightLeavesNothingBehind) {
    Hold(kplat::sim::Kestrine256Interface());
    ASSERT_TRUE(bus->DelayWrites(id, 60s));
    bool told = false;
    const Bytes command = Command(0x44);
    TWriteEnd refused;
    ASSERT_TRUE(writer->Start(
        command.data(), command.size(), [&](const TWriteEnd&) { told = true; }, refused));
    // Destroying the writer while a 60 s write is in flight must cancel it. The second writer then
    // uses the same device.
    writer.reset(); // cancels; the sanitizers catch a buffer or routine left dangling
    ASSERT_TRUE(bus->DelayWrites(id, 0ms));
    TInterfaceWriter next(device, 300ms);
    const Bytes other = Command(0x55);
    EXPECT_TRUE(next.Write(other.data(), other.size()).Written());
    PumpUntil([] { return true; });
    EXPECT_FALSE(told);
}

TEST_F(WriterTest, IsInterfaceReadsTheDevice) {
    kplat::sim::SimDeviceModel board = kplat::sim::Kestrine256Interface();
    // Only the product string changes from the interface model, so the IDs alone must not make
    // IsInterface true.
    board.Product = W(u"Carte d'acquisition 16 voies");
    Hold(board);
    EXPECT_FALSE(IsInterface(device));
    EXPECT_FALSE(IsInterface(nullptr));
}

} // namespace
