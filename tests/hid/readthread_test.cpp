// THidDeviceReadThread on the simulated bus: when a device has a thread,
// what reaches OnData and OnDataError on the user-interface thread, and
// stopping a thread that waits for its delivery.
#include "tests/hid/hid_test_support.h"
#include "tests/platform/trace_capture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>

using namespace kestrine::test;

namespace {

using kestrine::test::TraceCapture;

class ReadThreadTest : public SimHidTest {
protected:
    // A checked-out interface with a data handler, its read thread waiting on
    // its first read.
    THidDevice* Reading(SimDeviceModel model) {
        id = Plug(std::move(model));
        THidDevice* device = AddDevice(id);
        if (!device)
            return nullptr;
        device->SetOnData(MakeMethod(&recorder, &EventRecorder::OnData));
        device->SetOnDataError(MakeMethod(&recorder, &EventRecorder::OnDataError));
        EXPECT_TRUE(device->CheckOut());
        // A report reaches only the handles open when it comes.
        EXPECT_TRUE(PumpUntil([&] { return device->HidOverlappedRead() != INVALID_HANDLE_VALUE; }));
        return device;
    }

    SimDeviceId id = 0;
    EventRecorder recorder;
};

TEST_F(ReadThreadTest, PublicConstructionIsRefused) {
    for (const bool suspended : {true, false}) {
        try {
            THidDeviceReadThread thread(suspended);
            ADD_FAILURE() << "constructed";
        } catch (const EControllerError& e) {
            EXPECT_STREQ(e.what(),
                         "Direct creation of a THidDeviceReadThread object is not allowed");
        }
    }
}

TEST_F(ReadThreadTest, ThreadRunsWhileCheckedOutWithAHandler) {
    THidDevice* device = AddInterface();
    ASSERT_TRUE(device);
    device->SetOnData(MakeMethod(&recorder, &EventRecorder::OnData));
    EXPECT_FALSE(THidTestPeer::HasThread(*device)) << "checked in: the handler is only stored";
    ASSERT_TRUE(device->CheckOut());
    EXPECT_TRUE(THidTestPeer::HasThread(*device));

    device->SetOnData({});
    EXPECT_FALSE(THidTestPeer::HasThread(*device));
    device->SetOnData(MakeMethod(&recorder, &EventRecorder::OtherOnData));
    EXPECT_TRUE(THidTestPeer::HasThread(*device)) << "a new thread for the new handler";
}

TEST_F(ReadThreadTest, InputReportsReachOnDataWithIdAndSize) {
    struct Case {
        const char* name;
        BYTE reportId;
        BYTE dataBytes;
    };
    for (const Case& c :
         {Case{"interface, no report IDs", 0, 64}, Case{"numbered report of 8 bytes", 5, 8},
          Case{"numbered report of 1 byte", 0x7F, 1}}) {
        SCOPED_TRACE(c.name);
        recorder.data.clear();
        SimDeviceModel model = kplat::sim::Kestrine256Interface();
        if (c.reportId != 0 || c.dataBytes != 64)
            model.ReportDescriptor = VendorDescriptor(c.reportId, c.dataBytes);
        THidDevice* device = Reading(model);
        ASSERT_TRUE(device);

        std::vector<BYTE> report(1 + c.dataBytes);
        report[0] = c.reportId;
        for (std::size_t i = 1; i < report.size(); ++i)
            report[i] = static_cast<BYTE>(0xA0 + i);
        ASSERT_TRUE(bus->InjectInputReport(id, report));
        ASSERT_TRUE(PumpUntil([&] { return !recorder.data.empty(); }));

        ASSERT_EQ(recorder.data.size(), 1u);
        const EventRecorder::Delivery& got = recorder.data[0];
        EXPECT_EQ(got.device, device);
        EXPECT_EQ(got.reportId, c.reportId);
        EXPECT_EQ(got.size, c.dataBytes);
        EXPECT_EQ(got.data, std::vector<BYTE>(report.begin() + 1, report.end()));
        device->SetOnData({});
    }
}

TEST_F(ReadThreadTest, ReportsArriveInOrder) {
    THidDevice* device = Reading(kplat::sim::Kestrine256Interface());
    ASSERT_TRUE(device);
    for (BYTE n = 1; n <= 5; ++n) {
        std::vector<BYTE> report(65);
        report[1] = n;
        ASSERT_TRUE(bus->InjectInputReport(id, report));
    }
    ASSERT_TRUE(PumpUntil([&] { return recorder.data.size() >= 5; }));
    for (BYTE n = 1; n <= 5; ++n)
        EXPECT_EQ(recorder.data[n - 1].data[0], n);
}

TEST_F(ReadThreadTest, ReplacingTheHandlerKeepsTheThread) {
    THidDevice* device = Reading(kplat::sim::Kestrine256Interface());
    ASSERT_TRUE(device);
    device->SetOnData(MakeMethod(&recorder, &EventRecorder::OtherOnData));
    EXPECT_TRUE(THidTestPeer::HasThread(*device));
    ASSERT_TRUE(bus->InjectInputReport(id, std::vector<BYTE>(65)));
    ASSERT_TRUE(PumpUntil([&] { return recorder.otherDataCalls == 1; }));
    EXPECT_TRUE(recorder.data.empty());
}

// Acts on the first wake of the user-interface loop: the read thread queues
// its delivery and then wakes the loop, so at that moment the thread waits
// for a delivery that has not run. The loop is woken through a socket
// notifier (or a queued call), whichever the platform uses.
class OnFirstWake : public QObject {
public:
    explicit OnFirstWake(std::function<void()> action) : FAction(std::move(action)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~OnFirstWake() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool fired = false;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        const bool wake = event->type() == QEvent::SockAct || event->type() == QEvent::MetaCall;
        if (!fired && wake) {
            fired = true;
            FAction();
        }
        return false;
    }

private:
    std::function<void()> FAction;
};

TEST_F(ReadThreadTest, StoppingAThreadThatWaitsForItsDeliveryRunsItFirst) {
    THidDevice* device = Reading(kplat::sim::Kestrine256Interface());
    ASSERT_TRUE(device);
    device->SetThreadSleepTime(10000);
    PumpPending(); // nothing else may wake the loop

    std::size_t before = 99;
    std::size_t after = 99;
    OnFirstWake stop([&] {
        before = recorder.data.size();
        device->SetOnData({}); // waits for the thread, running its delivery
        after = recorder.data.size();
    });
    std::vector<BYTE> report(65);
    report[1] = 0x5A;
    ASSERT_TRUE(bus->InjectInputReport(id, report));
    // Only Qt's loop here: running the hand-overs directly would bypass the wake.
    QDeadlineTimer deadline(10000);
    while (!stop.fired && !deadline.hasExpired()) {
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(20);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ASSERT_TRUE(stop.fired);

    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, 1u);
    ASSERT_EQ(recorder.data.size(), 1u);
    EXPECT_EQ(recorder.data[0].data[0], 0x5A);
    EXPECT_FALSE(THidTestPeer::HasThread(*device));
}

TEST_F(ReadThreadTest, AfterUnplugReadErrorsAreReportedUntilCheckIn) {
    THidDevice* device = Reading(kplat::sim::Kestrine256Interface());
    ASSERT_TRUE(device);
    device->DoUnplug();
    ASSERT_TRUE(bus->Unplug(id));
    ASSERT_TRUE(PumpUntil([&] { return recorder.errors.size() >= 3; }))
        << "the failed starts are reported cycle after cycle, one per sleep time";
    EXPECT_TRUE(THidTestPeer::HasThread(*device)) << "unplugging does not stop the thread";
    EXPECT_TRUE(recorder.data.empty());

    // Check-in of an unplugged device: the thread is stopped, the device
    // released and its entry taken out.
    THidTestPeer::Recount(*controller);
    device->SetOnData({});
    const std::size_t errors = recorder.errors.size();
    PumpPending();
    EXPECT_EQ(recorder.errors.size(), errors);
    delete device;
    EXPECT_TRUE(THidTestPeer::List(*controller).empty());
    EXPECT_TRUE(CountersMatchList(*controller));
}

// A device that keeps refusing reads says so once in the trace, not at
// every cycle; the thread's start and end are traced with the device path.
TEST_F(ReadThreadTest, TheTraceTellsAThreadsStartEndAndEachNewError) {
    TraceCapture trace;
    THidDevice* device = Reading(kplat::sim::Kestrine256Interface());
    ASSERT_TRUE(device);
    const std::string path = "\"" + kplat::TraceText(bus->DevicePath(id)) + "\"";
    ASSERT_TRUE(bus->RefuseReadStarts(id, ERROR_ACCESS_DENIED));
    bus->InjectInputReport(id, {0, 1}); // completes the read already pending
    ASSERT_TRUE(PumpUntil([&] { return recorder.errors.size() >= 3; }));
    ASSERT_TRUE(bus->RefuseReadStarts(id, ERROR_GEN_FAILURE));
    const std::size_t before = recorder.errors.size();
    ASSERT_TRUE(PumpUntil([&] { return recorder.errors.size() >= before + 3; }));
    device->SetOnData({});

    EXPECT_EQ(trace.Matching({"hid: read thread on", path, "starts"}).size(), 1u);
    EXPECT_EQ(trace.Matching({"hid: read on", path, "refused: error 5 "}).size(), 1u);
    EXPECT_EQ(trace.Matching({"hid: read on", path, "refused: error 31 "}).size(), 1u);
    const auto ends = trace.Matching({"hid: read thread on", path, "ends"});
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(trace.Records().back(), ends.front()) << "nothing after its end";
}

// DoUnplug on the user-interface thread while the new thread opens its read
// handle: whichever comes first, no handle stays open after the unplug, and
// the thread goes on reporting errors, none of them 0. The race is lost only
// now and then, so it is run many times, unplugging a little later each time.
TEST_F(ReadThreadTest, AnUnplugRacingTheThreadsFirstOpenLeavesNoHandleOpen) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        recorder.errors.clear();
        const SimDeviceId raced = Plug(kplat::sim::Kestrine256Interface());
        THidDevice* device = AddDevice(raced);
        ASSERT_TRUE(device);
        device->SetOnData(MakeMethod(&recorder, &EventRecorder::OnData));
        device->SetOnDataError(MakeMethod(&recorder, &EventRecorder::OnDataError));
        // A read aborted by the unplug is followed by a pause this long
        // before the failing start that the round waits for.
        device->SetThreadSleepTime(10);
        ASSERT_TRUE(device->CheckOut()); // the thread starts and opens its handle
        // Unplug at a different moment of the thread's start each round.
        const auto until = std::chrono::steady_clock::now() + round * 5us;
        while (std::chrono::steady_clock::now() < until) {
        }
        device->DoUnplug();
        EXPECT_TRUE(PumpUntil(
            [&] { return !recorder.errors.empty() && bus->OpenHandleCount(raced) == 0; }, 2s))
            << bus->OpenHandleCount(raced) << " handle(s) open after the unplug";
        EXPECT_EQ(device->HidOverlappedRead(), INVALID_HANDLE_VALUE);
        // Whichever step failed, its code: never the 0 that an open which
        // succeeded just before left behind.
        for (const DWORD error : recorder.errors)
            EXPECT_NE(error, 0u);
        THidTestPeer::Recount(*controller);
        delete device;
        ASSERT_TRUE(bus->Unplug(raced));
        // The controller's own scans, run by the pumping, list the interface
        // anew beside it; the released object itself is gone from the list.
        const auto& list = THidTestPeer::List(*controller);
        ASSERT_EQ(std::find(list.begin(), list.end(), device), list.end());
    }
}

TEST_F(ReadThreadTest, DestroyingTheDeviceStopsItsThread) {
    THidDevice* device = Reading(kplat::sim::Kestrine256Interface());
    ASSERT_TRUE(device);
    ASSERT_TRUE(bus->InjectInputReport(id, std::vector<BYTE>(65)));
    delete device; // a checked-out present device: replaced by a checked-in one
    ASSERT_EQ(THidTestPeer::List(*controller).size(), 1u);
    EXPECT_FALSE(THidTestPeer::HasThread(*THidTestPeer::List(*controller)[0]));
    EXPECT_EQ(bus->OpenHandleCount(id), 0);
}

} // namespace
