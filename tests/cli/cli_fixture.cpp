/*
 * Backs the in-process CLI fixture. SetUp takes the simulated bus for each test and TearDown
 * releases it. Run calls RunCli with string streams standing in for both outputs. Actions queued
 * with During become Qt timers that exist only for the next Run, and OutputSoFar reads the output
 * stream only while that Run is in progress. ReportIdDevice supplies a second device with numbered
 * reports for the tests to plug beside the interface.
 */
#include "tests/cli/cli_fixture.h"

#include "inspect/DeviceInspection.h"
#include "tests/parser/descriptors.h"

#include <QTimer>

#include <sstream>

namespace kestrine::test {
using namespace kcli;

// Inputs 1 and 2, output 1, feature 3: the parser tests' numbered-report device.
std::vector<BYTE> ReportIdDescriptor() {
    // The descriptor is shared with the parser tests, so both suites exercise the same report
    // layout.
    return kMultiReport;
}

kplat::sim::SimDeviceModel ReportIdDevice() {
    kplat::sim::SimDeviceModel model;
    model.VendorID = 0x04D8;
    model.ProductID = 0xF00D;
    model.VersionNumber = 0x0213;
    model.Manufacturer = u"Banc d'essai";
    model.Product = u"Capteur à rapports numérotés";
    model.SerialNumber = u"RID-42";
    model.ReportDescriptor = ReportIdDescriptor();
    // Feature report 3 is 17 bytes: the report ID comes first, then a known pattern a test can
    // read back, with i = 1 giving 0x11 and i = 16 giving 0x20.
    std::vector<BYTE> feature(17, 0);
    feature[0] = 3;
    for (BYTE i = 1; i < 17; ++i)
        feature[i] = static_cast<BYTE>(0x10 + i);
    model.FeatureReports[3] = feature;
    return model;
}

void CliTest::SetUp() {
    bus = &kplat::sim::UseSimulatedBus();
}

void CliTest::TearDown() {
    kplat::sim::ReleaseSimulatedBus();
}

CliResult CliTest::Run(const std::vector<std::string>& args, bool errTerminal) {
    std::vector<std::unique_ptr<QTimer>> timers;
    // QTimer timeouts are delivered by an event loop, so the actions fire only while RunCli runs
    // one in this thread.
    for (auto& [period, action] : FDuring) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(period);
        QObject::connect(timer.get(), &QTimer::timeout, action);
        timer->start();
        timers.push_back(std::move(timer));
    }
    // Cleared so that the next Run starts with no actions; the timers themselves are destroyed
    // when Run returns.
    FDuring.clear();
    std::ostringstream out;
    std::ostringstream err;
    Io io{out, err, errTerminal, inFd};
    CliResult result;
    // Set only for the duration of RunCli and reset afterwards, so OutputSoFar returns an empty
    // string instead of reading a stream that no longer exists.
    FRunningOut = &out;
    result.status = RunCli(args, io);
    FRunningOut = nullptr;
    result.out = out.str();
    result.err = err.str();
    return result;
}

void CliTest::During(int periodMs, std::function<void()> action) {
    FDuring.emplace_back(periodMs, std::move(action));
}

std::string CliTest::OutputSoFar() const {
    return FRunningOut != nullptr ? FRunningOut->str() : std::string();
}

QJsonObject CliTest::Json(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // A parse error is recorded as a test failure, but an empty object is still returned, so the
    // caller's later checks fail instead of crashing.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

std::string CliTest::PathOf(kplat::sim::SimDeviceId id) const {
    return kinspect::Utf8(bus->DevicePath(id));
}

} // namespace kestrine::test
