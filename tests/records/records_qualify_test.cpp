// A run's result made into its record, stored, read back and made into a
// result again writes the same CSV and JSON as the run did, for runs of the
// simulated interface through the engine with every kind of fault, and for
// results no sound engine run gives (stopped part-way, an unconfirmed
// finding, a station in another time zone).
#include "records/QualifyRecord.h"
#include "records/RecordsDatabase.h"
#include "tests/qualify/qualify_rig.h"

#include "qualify/QualifyWriters.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::chrono::milliseconds kRoundTripWait = 25ms;

struct EngineCase {
    const char* name;
    std::vector<std::string> faults;
    TQualifyVerdict verdict;
};

void PrintTo(const EngineCase& c, std::ostream* os) {
    *os << c.name;
}

TQualifyResult PlayFast(const EngineCase& c) {
    QualifyRig rig;
    EXPECT_NE(rig.device, nullptr);
    TQualifyConfig config = FastConfig(kRoundTripWait);
    config.PlanName = QStringLiteral("Dépistage « atelier », rév.");
    config.PlanRevision = 7;
    config.Operator = QStringLiteral("Élodie, équipe B");
    config.Socket = QStringLiteral("USB-3");
    config.Limits.RoundTripP99Ms = 40;
    config.Simulated = true;
    for (const std::string& fault : c.faults) {
        EXPECT_TRUE(rig.faults->Apply(fault)) << fault;
        config.InjectedFaults.push_back(QString::fromStdString(fault));
    }
    TQualifyEngine engine;
    EXPECT_TRUE(rig.Run(engine, config));
    return engine.Result();
}

// The record through a real SQLite file, as the history would read it.
TRunRecord StoredAndLoaded(const TRunRecord& record) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    TRecordsLocation location;
    location.FilePath = dir.filePath(QStringLiteral("records.sqlite"));
    TRecordsDatabase database;
    EXPECT_TRUE(database.Open(location)) << database.LastError().toStdString();
    EXPECT_EQ(database.Insert(record), TInsertOutcome::Inserted)
        << database.LastError().toStdString();
    const std::optional<TRunRecord> loaded = database.Load(record.RunId);
    EXPECT_TRUE(loaded.has_value()) << database.LastError().toStdString();
    return loaded.value_or(TRunRecord{});
}

// Writes the reports of the result read back from the record, with the line
// that says they were made again left out.
void ExpectSameReports(const TQualifyResult& original) {
    const TRunRecord record = RunRecordFromResult(original);
    ASSERT_EQ(RunRecordProblem(record), QString());
    const TRunRecord loaded = StoredAndLoaded(record);
    const QDateTime reissued = QDateTime::currentDateTime();
    QString error;
    std::optional<TQualifyResult> again = ResultFromRunRecord(loaded, reissued, &error);
    ASSERT_TRUE(again.has_value()) << error.toStdString();
    EXPECT_EQ(again->ReissuedAt, reissued);
    again->ReissuedAt = QDateTime();
    EXPECT_EQ(QualifyCsv(*again).toStdString(), QualifyCsv(original).toStdString());
    EXPECT_EQ(QualifyJson(*again).toStdString(), QualifyJson(original).toStdString());
    EXPECT_EQ(again->Verdict(), original.Verdict());
    EXPECT_EQ(again->Config.Station, original.Config.Station);
    EXPECT_EQ(again->Config.Operator, original.Config.Operator);
    EXPECT_EQ(again->Config.Socket, original.Config.Socket);
    EXPECT_EQ(again->Config.Simulated, original.Config.Simulated);
    EXPECT_EQ(again->Config.InjectedFaults, original.Config.InjectedFaults);
    EXPECT_EQ(again->Device.Path, original.Device.Path);
    for (int n = 0; n < kQualifyChannels; ++n)
        EXPECT_EQ(again->Channels[static_cast<std::size_t>(n)],
                  original.Channels[static_cast<std::size_t>(n)])
            << "voie " << n;
    EXPECT_EQ(again->Findings, original.Findings);
}

class EngineRunRecord : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineRunRecord, ReportsComeBackTheSame) {
    const TQualifyResult result = PlayFast(GetParam());
    ASSERT_EQ(result.Verdict(), GetParam().verdict) << EndText(result).toStdString();
    ExpectSameReports(result);
}

constexpr auto kPass = TQualifyVerdict::Pass;
constexpr auto kFail = TQualifyVerdict::Fail;

INSTANTIATE_TEST_SUITE_P(
    EveryFindingKind, EngineRunRecord,
    ::testing::Values(EngineCase{"sound", {}, kPass},
                      EngineCase{"stuckBothWays", {"stuck0:0", "stuck1:255"}, kFail},
                      EngineCase{"wiredAndNet", {"short-and:7,8,200"}, kFail},
                      EngineCase{"twoDrivers", {"drive:8>7", "drive:128>7"}, kFail},
                      EngineCase{"noAcknowledgement", {"noack:127", "stuck1:127"}, kFail},
                      EngineCase{"intermittent", {"flip:128:0.3"}, kFail}),
    [](const ::testing::TestParamInfo<EngineCase>& param) {
        return std::string(param.param.name);
    });

// A run stopped part-way on a station elsewhere: an unconfirmed drive, partly
// covered channels, a write error, and times in another zone.
TQualifyResult StoppedElsewhere() {
    TQualifyResult r;
    r.RunId = QUuid::createUuid();
    r.Config.PlanName = QStringLiteral("Plan complet");
    r.Config.PlanRevision = 3;
    r.Config.Entries = {TPlanEntry{TQualifySequence::WalkingOne, 2},
                        TPlanEntry{TQualifySequence::Random, 3, 40}};
    r.Config.Seed = 0xFEDCBA9876543210ull;
    r.Config.Timeout = std::chrono::milliseconds(250);
    r.Config.Station = QStringLiteral("Banc 2");
    r.Device = TQualifyDevice{0x1234,
                              0x0001,
                              0x0102,
                              QStringLiteral("Interface quivane 256"),
                              QStringLiteral("Fabricant, « SA »"),
                              QStringLiteral("KQ256-000317"),
                              QStringLiteral("/dev/hidraw3")};
    r.ProgramVersion = QStringLiteral("kestrine256 1.2.3");
    r.HostName = QStringLiteral("poste-7");
    const QTimeZone elsewhere(-5 * 3600 - 1800);
    r.StartedAt = QDateTime(QDate(2024, 3, 31), QTime(1, 59, 58, 123), elsewhere);
    r.EndedAt = r.StartedAt.addMSecs(65432);
    r.StepsTotal = 1200;
    r.StepsDone = 311;
    r.Acknowledged = 300;
    r.DiagnosisSteps = 4;
    r.Retries = 9;
    r.LateAcknowledgements = 2;
    r.DuplicateAcknowledgements = 1;
    r.Timeouts = 11;
    r.UnexplainedTimeouts = 3;
    r.WriteTimeouts = 1;
    r.Resyncs = 2;
    r.End = TQualifyEnd::WriteFailed;
    r.WriteError = 31;
    const TChannelFinding drive{TFindingKind::Drive, {40, 41}, TWiring::And, 17, 0, false};
    r.Findings = {drive};
    r.Channels[40].Findings = {drive};
    r.Channels[41].Findings = {drive};
    r.Channels[41].Errors = 17;
    for (std::size_t n = 0; n < r.Channels.size(); ++n)
        r.Channels[n].Coverage = TChannelCoverage{true, n % 3 != 0, static_cast<int>(n % 200),
                                                  n == 9 ? 200 : kQualifyChannels - 1};
    r.Channels[5].Coverage = TChannelCoverage{true, true, 255, 255};
    r.RoundTrip = TRoundTripStats{300, 101.5, 240.25, 999.875, 1500};
    return r;
}

TEST(QualifyRecord, StoppedRunOnAnotherStationComesBackTheSame) {
    ExpectSameReports(StoppedElsewhere());
}

// Sequences chosen by hand (the command line without a plan file) leave the
// plan unnamed: such a run is re-issued all the same, still unnamed.
TEST(QualifyRecord, ColumnsHoldWhatTheHistoryReads) {
    const TQualifyResult result = StoppedElsewhere();
    const TRunRecord record = RunRecordFromResult(result);
    EXPECT_EQ(record.RunId, result.RunId);
    EXPECT_EQ(record.Station, QStringLiteral("Banc 2"));
    EXPECT_EQ(record.PlanRevision, QStringLiteral("3"));
    EXPECT_EQ(record.Verdict, TRecordVerdict::Incomplete);
    EXPECT_EQ(record.EndCause, QStringLiteral("write-failed"));
    EXPECT_EQ(record.Device.SerialNumber, QStringLiteral("KQ256-000317"));
    EXPECT_EQ(record.StartedAt.offsetFromUtc(), -5 * 3600 - 1800);
    EXPECT_EQ(record.DurationMs(), 65432);
    EXPECT_EQ(record.Seed, 0xFEDCBA9876543210ull);
    EXPECT_EQ(record.TimeoutMs, 250);
    EXPECT_EQ(record.Retries, 9);
    EXPECT_EQ(record.LateAcknowledgements, 2);
    ASSERT_EQ(record.Channels.size(), std::size_t(kRecordChannels));

    struct Row {
        int channel;
        bool failed;
        QStringList diagnoses;
        std::vector<int> partners;
        TCouplingDirection coupling;
        double coverage; // the report's rounded-down percentage, as a fraction
    };
    const std::vector<Row> rows{
        {40, true, {QStringLiteral("drive")}, {41}, TCouplingDirection::ToPartner, 0.16},
        {41, true, {QStringLiteral("drive")}, {40}, TCouplingDirection::FromPartner, 0.16},
        {5, false, {QStringLiteral("pass")}, {}, TCouplingDirection::None, 1.0},
        {9, false, {QStringLiteral("not-tested")}, {}, TCouplingDirection::None, 0.04},
    };
    for (const Row& row : rows) {
        const TChannelRecord& c = record.Channels[static_cast<std::size_t>(row.channel)];
        SCOPED_TRACE(row.channel);
        EXPECT_EQ(c.Channel, row.channel);
        EXPECT_EQ(c.Failed, row.failed);
        EXPECT_EQ(c.Diagnoses, row.diagnoses);
        EXPECT_EQ(c.Partners, row.partners);
        EXPECT_EQ(c.Coupling, row.coupling);
        EXPECT_DOUBLE_EQ(c.Coverage, row.coverage);
    }
    EXPECT_DOUBLE_EQ(record.Channels[41].ErrorRate, 17.0 / 311);
}

TEST(QualifyRecord, StationDefaultsToTheHostAndComesBackUnset) {
    TQualifyResult result = StoppedElsewhere();
    result.Config.Station.clear();
    const TRunRecord record = RunRecordFromResult(result);
    EXPECT_EQ(record.Station, QStringLiteral("poste-7"));
    const auto again = ResultFromRunRecord(record, QDateTime::currentDateTime());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->Config.Station.isEmpty());
}

// The test window runs the sequences its boxes tick, under no plan's name:
// its runs are read back all the same, still without a name.
TEST(QualifyRecord, RunWithoutAPlanNameComesBackTheSame) {
    TQualifyResult result = StoppedElsewhere();
    result.Config.PlanName.clear();
    result.Config.PlanRevision = 0;
    ExpectSameReports(result);
    const auto again =
        ResultFromRunRecord(RunRecordFromResult(result), QDateTime::currentDateTime());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->Config.PlanName.isEmpty());
}

TEST(QualifyRecord, UnreadableRecordsAreRefusedWithAReason) {
    const TRunRecord good = RunRecordFromResult(StoppedElsewhere());
    struct Case {
        const char* name;
        void (*spoil)(TRunRecord&);
    };
    const std::vector<Case> cases{
        {"newer extra", [](TRunRecord& r) { r.Extra = QStringLiteral("{\"version\":99}"); }},
        {"broken extra", [](TRunRecord& r) { r.Extra = QStringLiteral("{\"version\":"); }},
        {"unknown end", [](TRunRecord& r) { r.EndCause = QStringLiteral("exploded"); }},
        {"broken plan", [](TRunRecord& r) { r.PlanText = QStringLiteral("not a plan"); }},
        {"channel out of range",
         [](TRunRecord& r) {
             r.Extra.replace(QStringLiteral("\"40\":"), QStringLiteral("\"400\":"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRunRecord spoilt = good;
        c.spoil(spoilt);
        QString error;
        EXPECT_FALSE(ResultFromRunRecord(spoilt, QDateTime::currentDateTime(), &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_TRUE(ResultFromRunRecord(good, QDateTime::currentDateTime()).has_value());
}

} // namespace

// The history and the command line name each stored diagnosis in French: a
// finding kind added without its words would show as its raw id.
TEST(QualifyRecord, EveryDiagnosisAndVerdictHasItsWords) {
    for (TFindingKind kind :
         {TFindingKind::StuckAt0, TFindingKind::StuckAt1, TFindingKind::NoAcknowledgement,
          TFindingKind::Short, TFindingKind::Drive, TFindingKind::Intermittent}) {
        const QString id = FindingId(kind);
        EXPECT_NE(RecordDiagnosisText(id), id) << id.toStdString();
    }
    EXPECT_EQ(RecordDiagnosisText(QStringLiteral("stuck-at-0")), QStringLiteral("collée à 0"));
    EXPECT_EQ(RecordDiagnosisText(QStringLiteral("vendu-tel-quel")),
              QStringLiteral("vendu-tel-quel"));
    EXPECT_EQ(RecordVerdictText(TRecordVerdict::Pass), QStringLiteral("CONFORME"));
    EXPECT_EQ(RecordVerdictText(TRecordVerdict::Fail), QStringLiteral("NON CONFORME"));
    EXPECT_EQ(RecordVerdictText(TRecordVerdict::Incomplete), QStringLiteral("INCOMPLET"));
}
