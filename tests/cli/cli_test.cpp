// kestrine256-cli over the simulated bus: what list, info, send, recv, watch
// and feature print and do, and their exit statuses.
#include "tests/cli/cli_fixture.h"

#include "platform/win32api.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace kestrine::test {
using namespace kcli;

namespace {

using kplat::sim::SimAccess;
using kplat::sim::SimDeviceId;

// Long enough for the bus's service thread to take a written report.
constexpr std::chrono::milliseconds kTaken{5000};

// Joins the bytes as uppercase two-digit hex with one space between them and none at either end,
// e.g. {0x01, 0xAA, 0xBB} gives "01 AA BB". No bytes give an empty string. The 4-byte buffer holds
// two digits and the terminator.
std::string Hex(const std::vector<BYTE>& bytes) {
    std::string text;
    char hex[4];
    for (BYTE b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        // The separator is skipped only while the text is still empty, that is, before the first
        // byte.
        text += text.empty() ? "" : " ";
        text += hex;
    }
    return text;
}

// Builds a 65-byte report of zeros (byte 0 for the report ID, then 64 data bytes) and sets each
// listed offset to its value. Each offset must lie in 0..64.
std::vector<BYTE> InterfaceReport(std::initializer_list<std::pair<int, BYTE>> bytes) {
    std::vector<BYTE> report(65, 0);
    for (auto [at, value] : bytes)
        report[static_cast<std::size_t>(at)] = value;
    return report;
}

// Sorted so that the comparison with a fixed, sorted list does not rest on the order keys()
// returns.
QStringList Keys(const QJsonObject& object) {
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// The interface is the last device: --simulate plugs it after the test's own.
QJsonObject LastDevice(const QJsonObject& list) {
    // With no devices this gives an empty object, so later lookups read as null rather than
    // failing.
    const QJsonArray devices = list["devices"].toArray();
    return devices.isEmpty() ? QJsonObject() : devices.last().toObject();
}

} // namespace

// Only the interface that --simulate plugs is present, so the list must hold exactly one device.
TEST_F(CliTest, ListJsonOfTheInterface) {
    const CliResult r = Run({"list", "--simulate", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const QJsonObject list = Json(r.out);
    // Asserted so that LastDevice below is surely the interface and not some other device.
    ASSERT_EQ(list["devices"].toArray().size(), 1);
    const QJsonObject device = LastDevice(list);
    // The documented keys, no more and no fewer: scripts rely on them.
    EXPECT_EQ(Keys(device),
              QStringList({"access", "access_error", "feature_report_length", "id", "index",
                           "input_report_length", "is_interface", "manufacturer",
                           "output_report_length", "path", "product", "product_id", "serial",
                           "usage", "usage_page", "vendor_id", "version"}));
    EXPECT_EQ(device["index"].toInt(), 0);
    EXPECT_TRUE(device["path"].toString().contains("vid_1234&pid_0001"));
    EXPECT_EQ(device["id"].toString(), "1234:0001");
    EXPECT_EQ(device["vendor_id"].toInt(), 0x1234);
    EXPECT_EQ(device["product_id"].toInt(), 0x0001);
    EXPECT_EQ(device["version"].toInt(), 0x0100);
    EXPECT_EQ(device["manufacturer"].toString(), "Ateliers Kestrine");
    EXPECT_EQ(device["product"].toString(), "Quivane 256 canaux");
    EXPECT_EQ(device["serial"].toString(), "KQ256-000001");
    EXPECT_EQ(device["usage_page"].toInt(), 0xFF00);
    EXPECT_EQ(device["usage"].toInt(), 0x0001);
    EXPECT_EQ(device["input_report_length"].toInt(), 65);
    EXPECT_EQ(device["output_report_length"].toInt(), 65);
    EXPECT_EQ(device["feature_report_length"].toInt(), 0);
    EXPECT_TRUE(device["is_interface"].toBool());
    EXPECT_EQ(device["access"].toString(), "read-write");
    // Null here, while a device that fails to open carries an object with a code, as the next test
    // shows.
    EXPECT_TRUE(device["access_error"].isNull());
}

// Three devices are plugged by the test before --simulate adds the interface. The listing keeps
// plug order, so the interface is the fourth and last entry.
TEST_F(CliTest, ListJsonOfReportIdsQueryOnlyAndUnopenableDevices) {
    const SimDeviceId numbered = bus->Plug(ReportIdDevice());
    kplat::sim::SimDeviceModel keyboard = ReportIdDevice();
    keyboard.VendorID = 0x046D;
    keyboard.ProductID = 0xC31C;
    keyboard.Access = SimAccess::QueryOnly;
    const SimDeviceId queryOnly = bus->Plug(keyboard);
    kplat::sim::SimDeviceModel locked = ReportIdDevice();
    locked.VendorID = 0x1234;
    locked.ProductID = 0x0001;
    locked.Access = SimAccess::Unopenable;
    const SimDeviceId unopenable = bus->Plug(locked);

    // --simulate comes before the command here and after it elsewhere, so both positions must be
    // accepted.
    const CliResult r = Run({"--simulate", "list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonArray devices = Json(r.out)["devices"].toArray();
    // Four entries: the three plugged above plus the interface.
    ASSERT_EQ(devices.size(), 4);

    const QJsonObject first = devices[0].toObject();
    EXPECT_EQ(first["index"].toInt(), 0);
    EXPECT_EQ(first["path"].toString().toStdString(), PathOf(numbered));
    EXPECT_EQ(first["id"].toString(), "04D8:F00D");
    EXPECT_EQ(first["version"].toInt(), 0x0213);
    EXPECT_EQ(first["product"].toString(), QString::fromUtf8("Capteur à rapports numérotés"));
    EXPECT_EQ(first["input_report_length"].toInt(), 9);
    EXPECT_EQ(first["output_report_length"].toInt(), 5);
    EXPECT_EQ(first["feature_report_length"].toInt(), 17);
    EXPECT_FALSE(first["is_interface"].toBool());
    EXPECT_EQ(first["access"].toString(), "read-write");

    const QJsonObject second = devices[1].toObject();
    EXPECT_EQ(second["path"].toString().toStdString(), PathOf(queryOnly));
    EXPECT_EQ(second["access"].toString(), "query-only");
    // Code 5 is the one the text output shows as "accès refusé (erreur 5)".
    EXPECT_EQ(second["access_error"].toObject()["code"].toInt(), 5);
    EXPECT_EQ(second["serial"].toString(), "RID-42"); // queries still answer

    // Not openable at all: the controller made nothing of it; the IDs come
    // from its hardware IDs, and it is not the interface (no product string).
    const QJsonObject third = devices[2].toObject();
    EXPECT_EQ(third["path"].toString().toStdString(), PathOf(unopenable));
    EXPECT_EQ(third["access"].toString(), "none");
    EXPECT_EQ(third["access_error"].toObject()["code"].toInt(), 5);
    // It has the interface's own 1234:0001, yet is_interface is false below, so the IDs alone do
    // not make a device the interface.
    EXPECT_EQ(third["id"].toString(), "1234:0001");
    EXPECT_TRUE(third["product"].isNull());
    EXPECT_TRUE(third["input_report_length"].isNull());
    EXPECT_FALSE(third["is_interface"].toBool());

    EXPECT_TRUE(devices[3].toObject()["is_interface"].toBool());
}

// The query-only device is plugged first, so it is [0] and the interface is [1]. A device that
// cannot be fully opened adds its reason and the udev rules hint.
TEST_F(CliTest, ListTextShowsAccessReasonsAndTheUdevHint) {
    kplat::sim::SimDeviceModel locked = ReportIdDevice();
    locked.Access = SimAccess::QueryOnly;
    bus->Plug(locked);
    const CliResult r = Run({"list", "--simulate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[0] 04D8:F00D v0213 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("accès : requêtes seulement (accès refusé (erreur 5))"), std::string::npos)
        << r.out;
    // The rules file name appears because one device is query-only.
    EXPECT_NE(r.out.find("70-kestrine256.rules"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[1] 1234:0001 v0100 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("accès : lecture-écriture | interface 256 voies"), std::string::npos);
    // The closing count line, with its newline, counts both devices.
    EXPECT_NE(r.out.find("2 périphériques HID\n"), std::string::npos);
}

TEST_F(CliTest, InfoJsonOfTheInterface) {
    const CliResult r = Run({"info", "interface", "--simulate", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject info = Json(r.out);
    EXPECT_EQ(info["access"].toString(), "read-write");
    EXPECT_TRUE(info["open_error"].isNull());
    EXPECT_EQ(info["id"].toString(), "1234:0001");
    EXPECT_EQ(info["serial"].toString(), "KQ256-000001");
    EXPECT_TRUE(info["is_interface"].toBool());
    const QJsonArray languages = info["languages"].toArray();
    ASSERT_EQ(languages.size(), 1);
    // The one language is given both as its numeric ID and as its name.
    EXPECT_EQ(languages[0].toObject()["id"].toInt(), 0x0409);
    EXPECT_EQ(languages[0].toObject()["name"].toString(), "English (United States)");

    const QJsonObject caps = info["caps"].toObject();
    EXPECT_EQ(caps["usage_page"].toInt(), 0xFF00);
    EXPECT_EQ(caps["input_report_length"].toInt(), 65);
    EXPECT_EQ(caps["output_report_length"].toInt(), 65);
    EXPECT_EQ(caps["link_collection_nodes"].toInt(), 1);
    EXPECT_EQ(caps["input"].toObject()["value_caps"].toInt(), 1);

    const QJsonObject input = info["value_caps"].toObject()["input"].toArray()[0].toObject();
    EXPECT_EQ(input["usage_page"].toInt(), 0xFF00);
    EXPECT_EQ(input["usage"].toInt(), 2);
    EXPECT_EQ(input["bit_size"].toInt(), 8);
    EXPECT_EQ(input["report_count"].toInt(), 64);
    EXPECT_EQ(input["logical_max"].toInt(), 255);
    EXPECT_EQ(info["value_caps"].toObject()["output"].toArray()[0].toObject()["usage"].toInt(), 3);
    EXPECT_TRUE(info["button_caps"].toObject()["input"].toArray().isEmpty());

    const QJsonArray links = info["link_collections"].toArray();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].toObject()["collection_type_name"].toString(), "Application");

    const QJsonObject descriptor = info["report_descriptor"].toObject();
    // The 27-byte descriptor decodes into 13 items. The first is the vendor usage page and the
    // last, index 12, is End Collection.
    EXPECT_EQ(descriptor["length"].toInt(), 27);
    EXPECT_TRUE(descriptor["bytes"].toString().startsWith("06 00 FF 09 01 A1 01"));
    const QJsonArray items = descriptor["items"].toArray();
    ASSERT_EQ(items.size(), 13);
    EXPECT_EQ(items[0].toObject()["text"].toString(), "Usage Page (Vendor-defined 0xFF00)");
    EXPECT_EQ(items[12].toObject()["name"].toString(), "End Collection");
    EXPECT_TRUE(descriptor["fault"].isNull());
}

// The device is named by its VID:PID here rather than by an index.
TEST_F(CliTest, InfoJsonOfADeviceWithReportIdsAndFeatures) {
    bus->Plug(ReportIdDevice());
    const CliResult r = Run({"info", "04D8:F00D", "--simulate", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject info = Json(r.out);
    const QJsonObject caps = info["caps"].toObject();
    EXPECT_EQ(caps["feature_report_length"].toInt(), 17);
    EXPECT_EQ(caps["feature"].toObject()["value_caps"].toInt(), 1);
    const QJsonArray buttons = info["button_caps"].toObject()["input"].toArray();
    ASSERT_EQ(buttons.size(), 1);
    const QJsonObject button = buttons[0].toObject();
    EXPECT_EQ(button["report_id"].toInt(), 2);
    EXPECT_EQ(button["usage_page"].toInt(), 9);
    EXPECT_TRUE(button["is_range"].toBool());
    EXPECT_EQ(button["usage_min"].toInt(), 1);
    EXPECT_EQ(button["usage_max"].toInt(), 8);
    const QJsonArray features = info["value_caps"].toObject()["feature"].toArray();
    ASSERT_EQ(features.size(), 1);
    EXPECT_EQ(features[0].toObject()["report_id"].toInt(), 3);
    EXPECT_EQ(features[0].toObject()["report_count"].toInt(), 16);
    const QJsonArray items = info["report_descriptor"].toObject()["items"].toArray();
    // The bool comparison adds 0 or 1, so this counts the items named "Report ID".
    int reportIds = 0;
    for (const auto& item : items)
        reportIds += item.toObject()["name"].toString() == "Report ID";
    EXPECT_EQ(reportIds, 4);
}

// Cut to 19 bytes, the last byte, at offset 0x12 = 18, is 0x95 (Report Count). Its data byte would
// sit at offset 19, so decoding stops there with a fault, while the items before it still print.
TEST_F(CliTest, InfoOfAMalformedDescriptorDecodesUpToTheFault) {
    kplat::sim::SimDeviceModel broken = ReportIdDevice();
    broken.ReportDescriptor.resize(19); // Report Count (8) loses its data byte
    bus->Plug(broken);
    const CliResult text = Run({"info", "0", "--simulate"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Descripteur de rapport (19 octets)"), std::string::npos);
    EXPECT_NE(text.out.find("  0010  75 08             Report Size (8)\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  0012  95              défaut : élément tronqué (1 octet de "
                            "données annoncé, 0 présent)\n"),
              std::string::npos)
        << text.out;
    // The JSON form gives the same fault: its offset and the bytes found there.
    const CliResult json = Run({"info", "0", "--simulate", "--json"});
    const QJsonObject fault = Json(json.out)["report_descriptor"].toObject()["fault"].toObject();
    EXPECT_EQ(fault["offset"].toInt(), 0x12);
    EXPECT_EQ(fault["bytes"].toString(), "95");
}

// A device that does not open still gets the part of the report that is known, with status 1, the
// reason on both streams and the rules hint on stderr.
TEST_F(CliTest, InfoOfADeviceThatDoesNotOpenSaysWhyWithStatus1) {
    kplat::sim::SimDeviceModel locked = ReportIdDevice();
    locked.Access = SimAccess::Unopenable;
    bus->Plug(locked);
    const CliResult r = Run({"info", "0", "--simulate"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  Accès : aucun (accès refusé (erreur 5))\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Ouverture impossible : accès refusé (erreur 5)\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Capacités"), std::string::npos); // nothing more is known
    EXPECT_NE(r.err.find("ne s'ouvre pas : accès refusé (erreur 5)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("70-kestrine256.rules"), std::string::npos);
}

// Each fragment is searched on its own. A failure prints the missing fragment, then the whole
// output.
TEST_F(CliTest, InfoTextOfTheInterface) {
    const CliResult r = Run({"info", "interface", "--simulate"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* expected :
         {"Périphérique\n", "  VID:PID : 1234:0001, version 0100\n",
          "  Fabricant : Ateliers Kestrine\n", "  Produit : Quivane 256 canaux\n",
          "  Numéro de série : KQ256-000001\n", "  Langues : 0409 English (United States)\n",
          "  Interface 256 voies : oui\n", "\nCapacités\n",
          "  Longueurs des rapports (octet d'ID compris) : entrée 65, sortie 65, "
          "fonctionnalité 0\n",
          "\nCapacités des valeurs\n",
          "  sortie #0 : rapport 0, page 0xFF00 définie par le fabricant, usage 0x0003, indice 0, "
          "8 bits × "
          "64, logique 0 à 255",
          "\nCollections liées\n", "\nDescripteur de rapport (27 octets)\n",
          "  0005  A1 01           Collection (Application)\n",
          "  001A  C0              End Collection\n"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

TEST_F(CliTest, SendChannelsWritesTheInterfaceReport) {
    // Two interfaces: the test's own, then the one --simulate adds. "interface"
    // names the last one found, as the window would hold it; the test's own
    // is reached by its index and gets only the report sent to it.
    const SimDeviceId id = bus->Plug(kplat::sim::Kestrine256Interface());
    // Channel n sets bit n % 8 of byte 1 + n / 8: channel 0 gives byte 1 = 0x01, channel 9 gives
    // byte 2 = 0x02, and channel 255 gives byte 32 = 0x80.
    const std::vector<BYTE> expected = InterfaceReport({{1, 0x01}, {2, 0x02}, {32, 0x80}});
    // This report goes to the interface that --simulate adds, so only the printed text shows what
    // was written.
    const CliResult r = Run({"send", "interface", "--channels", "0,9,255", "--simulate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rapport écrit (65 octets) : " + Hex(expected) + "\n");

    // An empty channel list is not an error: it writes an all-zero report.
    const CliResult none = Run({"send", "0", "--channels", "", "--simulate"});
    ASSERT_EQ(none.status, 0) << none.err;
    // Index 0 is the test's own interface. The wait returns the report written to it, within
    // kTaken.
    EXPECT_EQ(bus->WaitForOutputReport(id, kTaken), std::vector<BYTE>(65, 0));
    const CliResult some = Run({"send", "0", "--channels", "0,9,255", "--simulate"});
    ASSERT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(bus->WaitForOutputReport(id, kTaken), expected);
}

TEST_F(CliTest, SendWritesPaddedReportsWithTheirIdsAndRefusesUnknownIds) {
    const SimDeviceId id = bus->Plug(ReportIdDevice());
    // Report ID 01, then "aa:bb" as two data bytes. The device takes 5-byte output reports, so the
    // rest is padded with zeros.
    const CliResult ok = Run({"send", "04D8:F00D", "01", "aa:bb", "--simulate"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(bus->WaitForOutputReport(id, kTaken),
              (std::vector<BYTE>{0x01, 0xAA, 0xBB, 0x00, 0x00}));
    EXPECT_EQ(ok.out, "rapport écrit (5 octets) : 01 AA BB 00 00\n");

    // An ID the device has no output report for is refused with status 2 before anything is
    // written.
    const CliResult unknown = Run({"send", "0", "07", "00", "--simulate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err,
              "kestrine256-cli : le périphérique n'a pas de rapport de sortie d'ID 7\n");
    // "0102030405" and "06" together make 6 bytes, so the hex may be run together or split by
    // spaces. That is one more than the 5 the device takes.
    const CliResult tooLong = Run({"send", "0", "0102030405 06", "--simulate"});
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_NE(tooLong.err.find("rapport trop long pour le périphérique : 6 octets, il en prend 5"),
              std::string::npos);
    // A short wait finds no further report, and the count below confirms that the two refusals
    // wrote nothing.
    EXPECT_FALSE(bus->WaitForOutputReport(id, std::chrono::milliseconds(50)));
    EXPECT_EQ(bus->OutputReports(id).size(), 1u); // nothing more was written
    // Refusals print only to stderr.
    EXPECT_EQ(unknown.out + tooLong.out, "");
}

TEST_F(CliTest, RecvPrintsTheReportsReceived) {
    const SimDeviceId id = bus->Plug(ReportIdDevice());
    const std::vector<BYTE> report{0x02, 0x11, 0x22, 0x33, 0x80};
    // During calls the lambda again every 20 ms while the command runs, so reports keep coming
    // until recv has its two.
    During(20, [this, id, report] { bus->InjectInputReport(id, report); });
    // It ends with the second report: the wait only bounds a fault.
    const CliResult r = Run({"recv", "0", "--count", "2", "--timeout", "30000", "--simulate"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Padded to the input report length, as the system hands reports out.
    const std::string line = "02 11 22 33 80 00 00 00 00\n";
    EXPECT_EQ(r.out, line + line);
}

TEST_F(CliTest, RecvOfTheInterfaceAfterACommand) {
    // The interface acknowledges each command: a report written by another
    // handle while recv listens comes back as an input report.
    During(20, [this] {
        // Every plugged device that opens gets the command. Those that do not open are skipped.
        for (SimDeviceId id : bus->PluggedDevices()) {
            const WideString path = bus->DevicePath(id);
            HANDLE h =
                CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            // Byte 33 is data byte 32, in the half that does not come back, so the echo differs
            // from the command there.
            const std::vector<BYTE> command = InterfaceReport({{1, 0x5A}, {33, 0xFF}});
            DWORD written = 0;
            // The whole 65-byte report, report ID included, in one write.
            WriteFile(h, command.data(), 65, &written, nullptr);
            CloseHandle(h);
        }
    });
    const CliResult r = Run({"recv", "interface", "--timeout", "30000", "--simulate"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Data bytes 0..31 come back; 32..63 are zero.
    EXPECT_EQ(r.out, Hex(InterfaceReport({{1, 0x5A}})) + "\n");
}

// No report comes within 150 ms. The status is 1 and the message gives how many of the 3 asked for
// came in.
TEST_F(CliTest, RecvTimesOutWithStatus1) {
    const CliResult r =
        Run({"recv", "interface", "--count", "3", "--timeout", "150", "--simulate"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kestrine256-cli : délai dépassé : 0 rapport reçu sur 3\n");
}

TEST_F(CliTest, RecvAndWatchEndWithStatus3WhenTheDeviceIsPulledOut) {
    // Each command runs in turn on a device of its own. After the previous one is unplugged, the
    // new one is again index 0.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"recv", "0", "--timeout", "0", "--simulate"},
          std::vector<std::string>{"watch", "0", "--simulate"}}) {
        const std::string& command = args[0];
        const SimDeviceId id = bus->Plug(ReportIdDevice());
        // Pulled out once the command holds it: outside the scans, only the
        // device held keeps a handle open. After a minute all the same, so
        // that a fault ends the test rather than hangs it.
        int ticks = 0;
        // Checked every 10 ms: 6000 ticks × 10 ms is the minute the comment speaks of.
        During(10, [this, id, &ticks] {
            if (bus->OpenHandleCount(id) > 0 || ++ticks >= 6000)
                bus->Unplug(id);
        });
        const CliResult r = Run(args);
        // Status 3 is the one for a device lost while in use, distinct from 1 and 2.
        EXPECT_EQ(r.status, 3) << command << ": " << r.err << r.out;
        EXPECT_NE(r.err.find("périphérique perdu pendant"), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, WatchPrintsTimestampedReportsUntilCtrlC) {
    const SimDeviceId id = bus->Plug(ReportIdDevice());
    // Reports until three are printed (those sent before it listens reach no
    // reader), then Ctrl-C: it listens for it by then. After a minute, Ctrl-C
    // all the same, so that a fault ends the test rather than hangs it.
    bool interrupted = false;
    int ticks = 0;
    // Checked every 30 ms: 2000 ticks × 30 ms is about a minute.
    During(30, [&] {
        if (interrupted)
            return;
        const std::string printed = OutputSoFar();
        // Lines printed so far are counted by their newlines. While fewer than three, another
        // report is injected.
        if (std::count(printed.begin(), printed.end(), '\n') < 3 && ++ticks < 2000) {
            bus->InjectInputReport(id, {0x01, 0xCA, 0xFE});
            return;
        }
        // Set before raising, so later ticks return at once and SIGINT is raised a single time.
        interrupted = true;
        std::raise(SIGINT);
    });
    const CliResult r = Run({"watch", "0", "--simulate"});
    // Ctrl-C ends watch normally, with status 0.
    ASSERT_EQ(r.status, 0) << r.err;
    // SkipEmptyParts drops the empty piece after the final newline.
    const QStringList lines = QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << r.out;
    for (const QString& line : lines)
        EXPECT_TRUE(QRegularExpression(R"(^\d\d:\d\d:\d\d\.\d\d\d  01 CA FE 00 00 00 00 00 00$)")
                        .match(line)
                        .hasMatch())
            << line.toStdString();
}

// The 17 bytes are the feature report length, report ID 3 included.
TEST_F(CliTest, FeatureGetAndSet) {
    const SimDeviceId id = bus->Plug(ReportIdDevice());
    const CliResult get = Run({"feature", "get", "0", "3", "--simulate"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "03 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20\n");

    // "0x03" is taken as the same ID as "3". The two data bytes are padded with zeros to the
    // 17-byte length, as `stored` spells out.
    const CliResult set = Run({"feature", "set", "0", "0x03", "01", "02", "--simulate"});
    ASSERT_EQ(set.status, 0) << set.err;
    std::vector<BYTE> stored(17, 0);
    stored[0] = 3;
    stored[1] = 1;
    stored[2] = 2;
    EXPECT_EQ(bus->FeatureReport(id, 3), stored);

    const CliResult unknown = Run({"feature", "get", "0", "9", "--simulate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("pas de rapport de fonctionnalité d'ID 9"), std::string::npos)
        << unknown.err;
    // 34 hex digits are 17 data bytes. With the ID that makes 18, one over the 17 the feature
    // report takes, so it is refused with status 2 and the stored report stays as it was.
    const std::vector<std::string> longSet = {
        "feature", "set", "0", "3", "00112233445566778899AABBCCDDEEFF00", "--simulate"};
    const CliResult tooLong = Run(longSet);
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_EQ(bus->FeatureReport(id, 3), stored);
}

// Feature requests go through such a device's query handle, as on Windows.
TEST_F(CliTest, TransfersToAQueryOnlyDeviceAreRefusedWithTheHint) {
    kplat::sim::SimDeviceModel model = ReportIdDevice();
    model.Access = SimAccess::QueryOnly;
    const SimDeviceId id = bus->Plug(model);
    // Every transfer needs a read-write handle, so each of the three commands fails with status 1,
    // the reason and the rules hint.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"send", "0", "01", "--simulate"},
          std::vector<std::string>{"recv", "0", "--simulate"},
          std::vector<std::string>{"watch", "0", "--simulate"}}) {
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.out;
        EXPECT_NE(r.err.find("accès refusé (erreur 5)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("70-kestrine256.rules"), std::string::npos) << r.err;
    }
    // The refused send wrote nothing to the device.
    EXPECT_TRUE(bus->OutputReports(id).empty());
}

} // namespace kestrine::test
