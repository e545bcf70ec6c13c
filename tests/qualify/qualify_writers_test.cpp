// The CSV and JSON reports of a run: they stand alone (run identifier,
// serial number, operator, station, plan, limits, times with their offset,
// the acknowledgements' counts), a simulated run is marked, and no device
// string can add a field, a line or a formula to the CSV, in either form.
#include "qualify/QualifyWriters.h"
#include "tests/inspect/hostile_texts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <map>

namespace {

using kestrine::test::HostileText;
using kestrine::test::HostileTexts;
using kestrine::test::ReadCsv;

// Reads the WideString's units as UTF-16 with an explicit length, so an embedded null or a stray
// unit stays in the QString instead of cutting it short.
QString Narrow(const WideString& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Narrow's inverse: the QString's UTF-16 units are copied with their count, so Narrow(Wide(s))
// gives s back unchanged.
WideString Wide(const QString& text) {
    return WideString(reinterpret_cast<const WCHAR*>(text.utf16()),
                      static_cast<std::size_t>(text.size()));
}

// A finished run whose printed fields each hold a value the tests can recognise. The start is
// local time in a zone with an offset, so the reports must write that offset. The station is left
// empty, so the reports must fall back to HostName.
TQualifyResult SampleResult() {
    TQualifyResult r;
    r.RunId = QUuid(QStringLiteral("{4c3f0a52-6a43-4e0b-9d1f-2b1f3e5d7a90}"));
    r.Config.PlanName = QStringLiteral("Réception");
    r.Config.PlanRevision = 3;
    r.Config.Entries = {{TQualifySequence::FastScreen, 1}};
    r.Config.Limits.RoundTripP99Ms = 2.5;
    r.Config.Operator = QStringLiteral("Anne Testeuse");
    r.Device = {0x1234,
                0x0001,
                0x0100,
                QStringLiteral("Quivane 256"),
                QStringLiteral("Ateliers Kestrine"),
                QStringLiteral("KQ256-000042"),
                QStringLiteral("/dev/hidraw3")};
    r.HostName = QStringLiteral("banc-essai-3");
    const QTimeZone paris(QByteArrayLiteral("Europe/Paris"));
    r.StartedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7), paris);
    // 125500 ms is 2 min 5.5 s, so the end falls half a second past a whole second: the end time
    // is expected to print with that half second dropped, while duration_ms keeps it exactly.
    r.EndedAt = r.StartedAt.addMSecs(125500);
    r.StepsTotal = r.StepsDone = r.Acknowledged = 20;
    // Retries, late acknowledgements and timeouts get three different counts (4, 3, 2), so two
    // counters written under each other's keys cannot go unnoticed.
    r.Retries = 4;
    r.LateAcknowledgements = 3;
    r.Timeouts = 2;
    r.End = TQualifyEnd::Completed;
    for (auto& c : r.Channels)
        c.Coverage = {true, true, 255, 255};
    return r;
}

// The header block of a CSV read back: key (without '#') to value.
std::map<QString, QString> HeaderOf(const std::vector<std::vector<WideString>>& records) {
    std::map<QString, QString> header;
    // Only records whose first field begins with '#' are header entries; empty records are
    // skipped. Each one must hold exactly key and value. A one-field record still gets its key
    // with an empty value, so later at() calls find it rather than throw. If a key repeats, the
    // last value wins.
    for (const auto& record : records)
        if (!record.empty() && !record[0].empty() && record[0][0] == u'#') {
            EXPECT_EQ(record.size(), 2u) << Narrow(record[0]).toStdString();
            header[Narrow(record[0]).mid(1)] = record.size() > 1 ? Narrow(record[1]) : QString();
        }
    return header;
}

} // namespace

TEST(QualifyWriters, EveryReportNamesItsRunWhoAndWhen) {
    const TQualifyResult r = SampleResult();
    // The CSV is parsed back with ',' as separator rather than searched as bytes, so any quoting
    // the writer adds is undone before the values are compared.
    const auto header = HeaderOf(ReadCsv(Wide(QString::fromUtf8(QualifyCsv(r))), u','));
    const QJsonObject json = QJsonDocument::fromJson(QualifyJson(r)).object();
    struct Field {
        const char* csv;
        QJsonValue jsonValue;
        QString expected;
    };
    // Each row pairs a CSV key with the matching JSON value and one expected text, so the two
    // reports cannot drift apart. A missing JSON key gives an undefined value whose toString() is
    // empty and fails the check. The JSON boolean for simulated becomes "true" or "false" here, so
    // it can share the same string comparison.
    const Field fields[] = {
        {"run_id", json["run_id"], QStringLiteral("4c3f0a52-6a43-4e0b-9d1f-2b1f3e5d7a90")},
        {"serial_number", json["device"]["serial_number"], QStringLiteral("KQ256-000042")},
        {"device_path", json["device"]["path"], QStringLiteral("/dev/hidraw3")},
        {"operator", json["operator"], QStringLiteral("Anne Testeuse")},
        // No station given: the computer's name.
        {"station", json["station"], QStringLiteral("banc-essai-3")},
        {"plan", json["config"]["plan"]["name"], QStringLiteral("Réception")},
        {"started", json["started"], QStringLiteral("2026-03-04T09:05:07+01:00")},
        {"ended", json["ended"], QStringLiteral("2026-03-04T09:07:12+01:00")},
        {"simulated", QJsonValue(json["simulated"].toBool() ? "true" : "false"),
         QStringLiteral("false")},
    };
    for (const Field& f : fields) {
        // at() throws for a CSV key that is absent; gtest records that as a failure of this test.
        EXPECT_EQ(header.at(QLatin1String(f.csv)), f.expected) << f.csv;
        EXPECT_EQ(f.jsonValue.toString(), f.expected) << f.csv;
    }
    EXPECT_EQ(json["config"]["plan"]["revision"].toInt(), 3);
    EXPECT_EQ(header.at(QStringLiteral("plan_revision")), QStringLiteral("3"));
    EXPECT_EQ(json["config"]["limits"]["round_trip_p99_ms"].toDouble(), 2.5);
    EXPECT_EQ(header.at(QStringLiteral("limit_round_trip_p99_ms")), QStringLiteral("2.5"));
    EXPECT_EQ(json["duration_ms"].toInteger(), 125500);
    EXPECT_EQ(header.at(QStringLiteral("duration_ms")), QStringLiteral("125500"));
    // Each counter must sit under the same key in the CSV header and in the JSON steps object.
    for (const auto& [key, value] : std::map<const char*, int>{
             {"retries", 4}, {"late_acknowledgements", 3}, {"timeouts", 2}}) {
        EXPECT_EQ(header.at(QLatin1String(key)), QString::number(value)) << key;
        EXPECT_EQ(json["steps"][QLatin1String(key)].toInt(), value) << key;
    }
    // A report made for the first time carries no reissued entry in either form.
    EXPECT_EQ(header.count(QStringLiteral("reissued")), 0u);
    EXPECT_FALSE(json.contains(QStringLiteral("reissued")));

    // Made again from the record: the same, and says so.
    TQualifyResult again = r;
    // Thirty days later the zone is on its other offset, so the reissue stamp reads +02:00 while
    // the run's own times keep +01:00. Every instant is written with the offset in force at that
    // moment.
    again.ReissuedAt = r.StartedAt.addDays(30);
    const QByteArray csvAgain = QualifyCsv(again);
    EXPECT_TRUE(csvAgain.contains("#reissued,2026-04-03T09:05:07+02:00\n"));
    // Removing that one line must give back the first CSV byte for byte: a reissue adds exactly
    // one header line and changes nothing else.
    QByteArray withoutLine = csvAgain;
    withoutLine.replace("#reissued,2026-04-03T09:05:07+02:00\n", "");
    EXPECT_EQ(withoutLine, QualifyCsv(r));
    EXPECT_EQ(QJsonDocument::fromJson(QualifyJson(again))["reissued"].toString(),
              QStringLiteral("2026-04-03T09:05:07+02:00"));
}

// A simulated run gets "SIM-" before its serial number in both reports, and the device's real
// serial moves to device_serial_number. Injected faults are written as given: space-separated in
// the CSV, an array in the JSON.
TEST(QualifyWriters, ASimulatedRunCannotPassForARealOne) {
    TQualifyResult r = SampleResult();
    r.Config.Simulated = true;
    r.Config.InjectedFaults = {QStringLiteral("stuck0:17"), QStringLiteral("short:60,61,62")};
    const auto header = HeaderOf(ReadCsv(Wide(QString::fromUtf8(QualifyCsv(r))), u','));
    EXPECT_EQ(header.at(QStringLiteral("simulated")), QStringLiteral("true"));
    EXPECT_EQ(header.at(QStringLiteral("serial_number")), QStringLiteral("SIM-KQ256-000042"));
    EXPECT_EQ(header.at(QStringLiteral("device_serial_number")), QStringLiteral("KQ256-000042"));
    EXPECT_EQ(header.at(QStringLiteral("injected_faults")),
              QStringLiteral("stuck0:17 short:60,61,62"));
    const QJsonObject json = QJsonDocument::fromJson(QualifyJson(r)).object();
    EXPECT_TRUE(json["simulated"].toBool());
    EXPECT_EQ(json["device"]["serial_number"].toString(), QStringLiteral("SIM-KQ256-000042"));
    EXPECT_EQ(json["device"]["device_serial_number"].toString(), QStringLiteral("KQ256-000042"));
    EXPECT_EQ(json["injected_faults"].toArray(),
              (QJsonArray{QStringLiteral("stuck0:17"), QStringLiteral("short:60,61,62")}));
}

TEST(QualifyWriters, TheSpreadsheetFormHasItsMarkSeparatorAndDecimalComma) {
    const TQualifyResult r = SampleResult();
    const QByteArray sheet = QualifyCsv(r, kSpreadsheetCsv);
    // EF BB BF is the UTF-8 byte order mark. Only the spreadsheet form starts with it.
    ASSERT_TRUE(sheet.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(QualifyCsv(r).startsWith("\xEF\xBB\xBF"));
    // The three mark bytes are dropped before decoding; the records are then split on ';'.
    const auto records = ReadCsv(Wide(QString::fromUtf8(sheet.mid(3))), u';');
    // The spreadsheet form also writes decimals with a comma: the 2.5 limit reads "2,5".
    EXPECT_EQ(HeaderOf(records).at(QStringLiteral("limit_round_trip_p99_ms")),
              QStringLiteral("2,5"));
    int channels = 0;
    for (const auto& record : records)
        if (record[0][0] != u'#') {
            EXPECT_EQ(record.size(), 6u);
            ++channels;
        }
    EXPECT_EQ(channels, 257); // the column names, then every channel
    // CsvFormOf turns a separator text into a form. ';' is accepted; a tab yields no form.
    ASSERT_TRUE(CsvFormOf(QStringLiteral(";")).has_value());
    EXPECT_EQ(CsvFormOf(QStringLiteral(";"))->Separator, u';');
    EXPECT_FALSE(CsvFormOf(QStringLiteral("\t")).has_value());
}

// Each hostile string in every device field, the operator and the station,
// in both forms: read back, every record keeps its fields and the text is
// the spreadsheet's form of it.
class QualifyCsvHostile : public ::testing::TestWithParam<HostileText> {};

TEST_P(QualifyCsvHostile, CannotBreakOrInjectIntoTheCsv) {
    const HostileText& hostile = GetParam();
    const QString text = Narrow(hostile.raw);
    TQualifyResult r = SampleResult();
    // All six free-text fields receive the same hostile text at once, so a break in any one of
    // them shows up.
    r.Device.Product = r.Device.Manufacturer = r.Device.SerialNumber = r.Device.Path = text;
    r.Config.Operator = r.Config.Station = text;
    // Both the default form and the spreadsheet form must hold up.
    for (const TCsvForm form : {TCsvForm{}, kSpreadsheetCsv}) {
        QByteArray csv = QualifyCsv(r, form);
        if (form.ByteOrderMark)
            csv = csv.mid(3);
        const auto records = ReadCsv(Wide(QString::fromUtf8(csv)), form.Separator);
        const auto header = HeaderOf(records);
        for (const char* key :
             {"product", "manufacturer", "serial_number", "device_path", "operator", "station"})
            EXPECT_EQ(header.at(QLatin1String(key)), Narrow(hostile.Sheet())) << key;
        // One record per header entry plus the 257 table rows. A hostile string that split one
        // record into two would raise this count. One that added a field would fail HeaderOf's
        // two-field check or the six-field table check.
        EXPECT_EQ(records.size(), header.size() + 257);
    }
}

// Each instance is named from its row's name, passed through Identifier.
INSTANTIATE_TEST_SUITE_P(Table, QualifyCsvHostile, ::testing::ValuesIn(HostileTexts()),
                         [](const auto& row) {
                             return kestrine::test::Identifier(row.param.name);
                         });

// The records read the end cause back from the name the reports write:
// every end has its own name, and the name gives back that end.
TEST(QualifyWriters, EveryEndCauseNameReadsBackAsItsEnd) {
    // Every value of the enumeration, Running included, must have a name that reads back to it.
    const TQualifyEnd ends[] = {TQualifyEnd::Running,     TQualifyEnd::Completed,
                                TQualifyEnd::Stopped,     TQualifyEnd::Unplugged,
                                TQualifyEnd::WriteFailed, TQualifyEnd::TooSlow,
                                TQualifyEnd::NoResponse,  TQualifyEnd::WritesTimedOut};
    std::map<QString, TQualifyEnd> seen;
    for (TQualifyEnd end : ends) {
        const QString id = QualifyEndId(end);
        EXPECT_FALSE(id.isEmpty());
        // emplace returns false when the name is already taken, which catches two ends sharing one
        // name.
        EXPECT_TRUE(seen.emplace(id, end).second) << id.toStdString() << " named twice";
        EXPECT_EQ(QualifyEndFromId(id), end) << id.toStdString();
    }
    // An unknown name gives no end rather than a default one.
    EXPECT_EQ(QualifyEndFromId(QStringLiteral("exploded")), std::nullopt);
}
