#include "tests/cli/cli_fixture.h"

#include "inspect/DeviceInspection.h"

#include <QTimer>

#include <sstream>

namespace kestrine::test {
using namespace kcli;

std::vector<BYTE> ReportIdDescriptor() {
    return {
        0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
        0x85, 0x01,       //   Report ID (1)
        0x09, 0x10,       //   Usage (0x10)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x08,       //   Report Count (8)
        0x81, 0x02,       //   Input (Data, Variable, Absolute)
        0x85, 0x02,       //   Report ID (2)
        0x09, 0x20,       //   Usage (0x20)
        0x09, 0x21,       //   Usage (0x21)
        0x09, 0x22,       //   Usage (0x22)
        0x95, 0x03,       //   Report Count (3)
        0x81, 0x02,       //   Input (Data, Variable, Absolute)
        0x05, 0x09,       //   Usage Page (Button)
        0x19, 0x01,       //   Usage Minimum (1)
        0x29, 0x08,       //   Usage Maximum (8)
        0x25, 0x01,       //   Logical Maximum (1)
        0x75, 0x01,       //   Report Size (1)
        0x95, 0x08,       //   Report Count (8)
        0x81, 0x02,       //   Input (Data, Variable, Absolute)
        0x06, 0x00, 0xFF, //   Usage Page (Vendor 0xFF00)
        0x85, 0x03,       //   Report ID (3)
        0x09, 0x30,       //   Usage (0x30)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x10,       //   Report Count (16)
        0xB1, 0x02,       //   Feature (Data, Variable, Absolute)
        0x85, 0x01,       //   Report ID (1)
        0x09, 0x40,       //   Usage (0x40)
        0x95, 0x04,       //   Report Count (4)
        0x91, 0x02,       //   Output (Data, Variable, Absolute)
        0xC0,             // End Collection
    };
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
    for (auto& [period, action] : FDuring) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(period);
        QObject::connect(timer.get(), &QTimer::timeout, action);
        timer->start();
        timers.push_back(std::move(timer));
    }
    FDuring.clear();
    std::ostringstream out;
    std::ostringstream err;
    Io io{out, err, errTerminal};
    CliResult result;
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
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

std::string CliTest::PathOf(kplat::sim::SimDeviceId id) const {
    return kinspect::Utf8(bus->DevicePath(id));
}

} // namespace kestrine::test
