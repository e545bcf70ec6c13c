// What a click sends: the output report written to the held device, in the
// device's own output report length, and the acknowledgements that come back
// on the LEDs.
#include "tests/app/app_bench.h"

#include "hid/HidDevice.h"

#include <QtTest>

using namespace kestrine::test;

using Bytes = std::vector<BYTE>;
using std::chrono::milliseconds;
using std::chrono::seconds;

class TestOutput : public QObject {
    Q_OBJECT

private slots:
    void init() { bench = std::make_unique<AppBench>(); }
    void cleanup() { bench.reset(); }

    void clickWritesTheWholeReport();
    void acknowledgementsLightTheLeds();
    void writeLengthFollowsTheDevice_data();
    void writeLengthFollowsTheDevice();
    void slowDeviceDoesNotHoldTheWindow();
    void slowButInTimeIsWritten();

private:
    std::unique_ptr<AppBench> bench;
};

void TestOutput::clickWritesTheWholeReport() {
    const SimDeviceId id = bench->Plug(Interface());
    bench->Start();

    bench->Click(9); // data byte 1, bit 1
    const auto down = bench->bus->WaitForOutputReport(id, seconds(10));
    QVERIFY(down);
    QCOMPARE(down->size(), std::size_t{65});
    QCOMPARE(*down, Report({0x00, 0x02}));

    bench->Click(9); // up again: the report goes out a second time, all zeros
    QCOMPARE(bench->bus->WaitForOutputReport(id, seconds(10)), std::optional<Bytes>(Bytes(65, 0)));
    QCOMPARE(bench->bus->OutputReports(id).size(), std::size_t{2});
}

void TestOutput::acknowledgementsLightTheLeds() {
    bench->Plug(Interface());
    bench->Start();
    QVERIFY(bench->WaitUntilReading());
    for (int n : {0, 17, 255})
        bench->Click(n);
    QVERIFY(bench->PumpUntil([&] { return bench->LitLeds() == 3; }));
    for (int n : {0, 17, 255})
        QVERIFY(bench->Led(n)->LedOn());

    bench->Click(17);
    QVERIFY(bench->PumpUntil([&] { return bench->LitLeds() == 2; }));
    QVERIFY(!bench->Led(17)->LedOn());
}

void TestOutput::writeLengthFollowsTheDevice_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<Bytes>("expected");
    Bytes full = Report({0x01});
    full[32] = 0x80; // channel 255
    QTest::newRow("the interface's 65") << 65 << full;
    QTest::newRow("shorter: the head of the report") << 9 << Bytes(full.begin(), full.begin() + 9);
    Bytes padded = full;
    padded.resize(80, 0);
    QTest::newRow("longer: padded with zeros") << 80 << padded;
}

// The report record holds 65 bytes: a longer write never reads past it.
void TestOutput::writeLengthFollowsTheDevice() {
    QFETCH(int, length);
    QFETCH(Bytes, expected);
    DeviceDesc device = Interface();
    device.outputLength = length;
    const SimDeviceId id = bench->Plug(device);
    TfmMain& w = bench->Start();
    QCOMPARE(int{w.MyHidDev->Caps().OutputReportByteLength}, length);

    bench->Click(0);
    QVERIFY(bench->bus->WaitForOutputReport(id, seconds(10)));
    bench->Click(255);
    QCOMPARE(bench->bus->WaitForOutputReport(id, seconds(10)), std::optional<Bytes>(expected));
}

// The device takes each report only 4 s after it is written. A click gives
// up after 1 s and says so: it returns while the device still has not taken
// the report. The write the device had started still ends there later; a
// click made meanwhile is cancelled before the device sees it.
void TestOutput::slowDeviceDoesNotHoldTheWindow() {
    const SimDeviceId id = bench->Plug(Interface());
    TfmMain& w = bench->Start();
    QVERIFY(bench->bus->DelayWrites(id, seconds(4)));

    bench->Click(0);
    QVERIFY(bench->bus->OutputReports(id).empty());
    const QString timedOut =
        QStringLiteral("Écriture HID abandonnée après 1 s : Quivane 256 canaux");
    QCOMPARE(w.StatusPanelText(1), timedOut);
    QVERIFY(bench->Button(0)->Down()); // the command stays, as after any failed write
    QCOMPARE(OutputReport.Data[0], BYTE{0x01});

    bench->Click(1); // waits behind the first write, and is given up too
    QVERIFY(bench->bus->OutputReports(id).empty());
    QCOMPARE(w.StatusPanelText(1), timedOut);
    QVERIFY(bench->bus->DelayWrites(id, milliseconds(0)));

    QCOMPARE(bench->bus->WaitForOutputReport(id, seconds(6)), std::optional<Bytes>(Report({0x01})));
    QVERIFY(!bench->bus->WaitForOutputReport(id, milliseconds(300)));

    bench->Click(2);
    QCOMPARE(bench->bus->WaitForOutputReport(id, seconds(10)),
             std::optional<Bytes>(Report({0x07})));
}

// A device that takes its time, far within the bound, is written as usual.
void TestOutput::slowButInTimeIsWritten() {
    const SimDeviceId id = bench->Plug(Interface());
    TfmMain& w = bench->Start();
    QVERIFY(bench->bus->DelayWrites(id, milliseconds(50)));
    bench->Click(9);
    QCOMPARE(bench->bus->WaitForOutputReport(id, seconds(10)),
             std::optional<Bytes>(Report({0x00, 0x02})));
    QCOMPARE(BytesWritten, DWORD{65});
    QCOMPARE(w.StatusPanelText(1), QString());
}

QTEST_MAIN(TestOutput)
#include "output_test.moc"
