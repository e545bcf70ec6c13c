// The results database from the command line: history's filters on a small
// hand-made set of runs (read back from its JSON), the statistics against
// figures counted by hand, a run's reports made again equal to those of the
// qualify run that recorded it, db check on a sound and a damaged file, db
// sync against a throwaway PostgreSQL server stopped then started, and the
// exit statuses of a missing, unreachable or full database.
#include "tests/cli/cli_fixture.h"

#include "records/RecordsDatabase.h"
#include "records/RecordsStore.h"
#include "tests/records/pg_cluster.h"
#include "tests/records/records_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <map>
#include <memory>

#include <csignal>
#include <sys/resource.h>

namespace kestrine::test {
namespace {

// Upper bound for every run of the program file in this suite.
constexpr int kProcessDeadlineMs = 60000;

std::string SqliteUrl(const QString& file) {
    // Percent-encodes every character except '/', so the space and the accent in the test folder
    // reach the URL as %20 and the UTF-8 bytes of é.
    return "sqlite://" + QUrl::toPercentEncoding(file, "/").toStdString();
}

// A run with every field set, then made to pass but for the channels given.
TRunRecord HandRun(int n, const QString& serial, const QString& station, const QString& who,
                   const QString& plan, TRecordVerdict verdict, const QDateTime& start,
                   const std::map<int, QString>& failing = {}) {
    // A version 5 UUID is derived from the number alone, so run n gets the same id every time.
    // FullRun fills every field, and the channels are then set to pass before the failing ones are
    // applied.
    TRunRecord run = FullRun(QUuid::createUuidV5(QUuid(), QString::number(n)));
    PassEveryChannel(run);
    for (const auto& [channel, diagnosis] : failing)
        FailChannel(run, channel, {diagnosis}, 5);
    run.Device.SerialNumber = serial;
    run.Station = station;
    run.Operator = who;
    run.PlanName = plan;
    run.Verdict = verdict;
    run.Simulated = false;
    run.StartedAt = start;
    // The run lasts exactly 30 s, which the JSON reports as duration_ms 30000.
    run.EndedAt = start.addSecs(30);
    return run;
}

QDateTime At(int day, int hour, int minute, int offsetHours) {
    // The offset is a fixed number of hours from UTC. For example, At(3, 23, 30, -5) is 03-04
    // 04:30 UTC.
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone(offsetHours * 3600));
}

// Six runs of three units on two stations (UTC in brackets):
//   R1 000100 Poste-1 Anne  complet fail 3,17,200  03-02 10:00 +01 (09:00)
//   R2 000100 Poste-1 Anne  complet pass           03-03 09:00 +01 (08:00)
//   R3 000200 Poste-2 Bruno rapide  pass           03-03 23:30 -05 (03-04 04:30)
//   R4 000300 Poste-2 Bruno complet incomplete     03-05 08:00 +00 (08:00)
//   R5 000300 Poste-1 Chloé complet fail 17        03-06 08:00 +01 (07:00)
//   R6 000300 Poste-1 Chloé complet pass           03-06 12:00 +01 (11:00)
std::vector<TRunRecord> HandSet() {
    const QString p1 = QStringLiteral("Poste-1"), p2 = QStringLiteral("Poste-2");
    const QString full = QStringLiteral("Plan complet"), quick = QStringLiteral("Plan rapide");
    const QString u1 = QStringLiteral("KQ256-000100"), u2 = QStringLiteral("KQ256-000200"),
                  u3 = QStringLiteral("KQ256-000300");
    const QString stuck1 = QStringLiteral("stuck-at-1"), shorted = QStringLiteral("short");
    using V = TRecordVerdict;
    // Run n sits at index n - 1, which Listed and IdOf rely on.
    return {
        HandRun(1, u1, p1, QStringLiteral("Anne"), full, V::Fail, At(2, 10, 0, 1),
                {{3, shorted}, {17, stuck1}, {200, shorted}}),
        HandRun(2, u1, p1, QStringLiteral("Anne"), full, V::Pass, At(3, 9, 0, 1)),
        HandRun(3, u2, p2, QStringLiteral("Bruno"), quick, V::Pass, At(3, 23, 30, -5)),
        HandRun(4, u3, p2, QStringLiteral("Bruno"), full, V::Incomplete, At(5, 8, 0, 0)),
        HandRun(5, u3, p1, QStringLiteral("Chloé"), full, V::Fail, At(6, 8, 0, 1), {{17, stuck1}}),
        HandRun(6, u3, p1, QStringLiteral("Chloé"), full, V::Pass, At(6, 12, 0, 1)),
    };
}

class CliHistoryTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_TRUE(FDir.isValid());
        // A space and an accent in the path, as a user's folder may have.
        ASSERT_TRUE(QDir(FDir.path()).mkdir(QStringLiteral("base é")));
        // Only the path is set here; the file exists once WriteHandSet or a recording command has
        // made it.
        FFile = FDir.filePath(QStringLiteral("base é/qualifications.sqlite"));
    }

    void WriteHandSet() {
        FRuns = HandSet();
        TRecordsLocation location;
        location.FilePath = FFile;
        TRecordsDatabase database;
        // The hand set is written straight through the records layer, not through the CLI, so the
        // CLI tests read data they did not write.
        ASSERT_TRUE(database.Open(location)) << database.LastError().toStdString();
        // Written out of order: the history's order is the start's, not the write's.
        for (int i : {3, 0, 5, 1, 4, 2})
            ASSERT_EQ(database.Insert(FRuns[std::size_t(i)]), TInsertOutcome::Inserted)
                << database.LastError().toStdString();
    }

    CliResult Db(std::vector<std::string> args) {
        // Every in-process command gets the test file as its database, never a default location.
        args.push_back("--db");
        args.push_back(SqliteUrl(FFile));
        return Run(args);
    }

    // The runs' numbers (1 to 6) in the order the JSON lists them.
    std::vector<int> Listed(const QJsonObject& json) const {
        std::vector<int> listed;
        for (const QJsonValue& run : json["runs"].toArray()) {
            const QString id = run["run_id"].toString();
            int n = 0;
            // A run id matching none of the hand-made runs stays 0, so an unexpected run shows up
            // as 0 and fails the comparison.
            for (std::size_t i = 0; i < FRuns.size(); ++i)
                if (FRuns[i].RunId.toString(QUuid::WithoutBraces) == id)
                    n = int(i) + 1;
            listed.push_back(n);
        }
        return listed;
    }

    std::string IdOf(int n) const {
        // The id as the CLI prints it, without braces, for the command line and for searching text
        // output.
        return FRuns[std::size_t(n - 1)].RunId.toString(QUuid::WithoutBraces).toStdString();
    }

    QTemporaryDir FDir;
    QString FFile;
    std::vector<TRunRecord> FRuns;
};

TEST_F(CliHistoryTest, EachFilterListsItsRunsNewestFirst) {
    WriteHandSet();
    struct Case {
        const char* name;
        std::vector<std::string> filter;
        std::vector<int> runs;
    };
    // Serial matching is partial and ignores case. "--verdict CONFORME" keeps 6, 3 and 2 but
    // neither 5 nor 1, so a verdict matches whole and not as part of "NON CONFORME". In "between",
    // R2 (03-03 08:00Z) and R3 (03-04 04:30Z) fall inside the bounds, while R1 (03-02 09:00Z) does
    // not.
    const std::vector<Case> cases{
        {"no filter", {}, {6, 5, 4, 3, 2, 1}},
        {"part of a serial", {"--serial", "000300"}, {6, 5, 4}},
        {"serial in another case", {"--serial", "kq256-0001"}, {2, 1}},
        {"report's verdict", {"--verdict", "NON CONFORME"}, {5, 1}},
        {"verdict in lower case", {"--verdict", "non-conforme"}, {5, 1}},
        {"verdict incomplete", {"--verdict", "incomplet"}, {4}},
        {"verdict pass", {"--verdict", "CONFORME"}, {6, 3, 2}},
        {"station", {"--station", "Poste-2"}, {4, 3}},
        {"operator", {"--operator", "Chloé"}, {6, 5}},
        {"plan", {"--plan", "Plan rapide"}, {3}},
        {"since, in UTC", {"--since", "2026-03-05T00:00:00Z"}, {6, 5, 4}},
        // R5 started exactly then: the lower bound keeps it.
        {"since, with an offset", {"--since", "2026-03-06T08:00:00+01:00"}, {6, 5}},
        // R2 started exactly then: the upper bound leaves it out.
        {"until, with an offset", {"--until", "2026-03-03T09:00+01:00"}, {1}},
        {"between", {"--since", "2026-03-03 00:00Z", "--until", "2026-03-04T23:59Z"}, {3, 2}},
        {"filters together", {"--station", "Poste-1", "--verdict", "conforme"}, {6, 2}},
        {"nothing kept", {"--serial", "KQ999"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"history", "--json"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        const CliResult r = Db(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const QJsonObject json = Json(r.out);
        EXPECT_EQ(Listed(json), c.runs);
        // Without --limit, total equals the number of runs listed.
        EXPECT_EQ(json["total"].toInteger(), qint64(c.runs.size()));
    }
}

TEST_F(CliHistoryTest, JsonCarriesTheRunsFieldsAndLimitKeepsTheNewest) {
    WriteHandSet();
    const CliResult r = Db({"history", "--json", "--limit", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject json = Json(r.out);
    EXPECT_EQ(Listed(json), (std::vector<int>{6, 5}));
    // total still counts all six matches, though only two runs are listed.
    EXPECT_EQ(json["total"].toInteger(), 6);
    const QJsonObject r5 = json["runs"].toArray()[1].toObject();
    // started_at keeps the run's own +01:00 offset, not UTC.
    EXPECT_EQ(r5["started_at"].toString(), QStringLiteral("2026-03-06T08:00:00.000+01:00"));
    EXPECT_EQ(r5["duration_ms"].toInteger(), 30000);
    EXPECT_EQ(r5["serial"].toString(), QStringLiteral("KQ256-000300"));
    EXPECT_EQ(r5["station"].toString(), QStringLiteral("Poste-1"));
    EXPECT_EQ(r5["operator"].toString(), QStringLiteral("Chloé"));
    EXPECT_EQ(r5["plan"].toString(), QStringLiteral("Plan complet"));
    EXPECT_EQ(r5["plan_revision"].toString(), QStringLiteral("C.4"));
    // verdict is the machine value and verdict_text the word used in the report.
    EXPECT_EQ(r5["verdict"].toString(), QStringLiteral("fail"));
    EXPECT_EQ(r5["verdict_text"].toString(), QStringLiteral("NON CONFORME"));
    // R5 failed only channel 17.
    EXPECT_EQ(r5["failed_channels"].toInt(), 1);
    EXPECT_FALSE(r5["simulated"].toBool());
}

TEST_F(CliHistoryTest, TextListsOneAlignedLinePerRunAndSaysWhatTheLimitLeftOut) {
    WriteHandSet();
    // A station name that would forge a line of its own.
    TRecordsLocation location;
    location.FilePath = FFile;
    TRecordsDatabase database;
    ASSERT_TRUE(database.Open(location));
    // R7 is dated 03-07, newer than the hand set, so it heads the list. Its station holds a
    // newline that, printed raw, would split its line in two and break the count of lines below.
    TRunRecord forged = HandRun(7, QStringLiteral("KQ256-000400"), QStringLiteral("P\nfaux"),
                                QStringLiteral("Anne"), QStringLiteral("Plan complet"),
                                TRecordVerdict::Pass, At(7, 9, 0, 1));
    forged.Simulated = true;
    ASSERT_EQ(database.Insert(forged), TInsertOutcome::Inserted);

    const CliResult r = Db({"history", "--limit", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QStringList lines = QString::fromStdString(r.out).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6) << r.out; // title, 3 runs, what was left, ""
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Début"))) << r.out;
    const QString newest = lines[1];
    EXPECT_TRUE(newest.startsWith(QStringLiteral("2026-03-07 09:00:00 +01:00  KQ256-000400")))
        << r.out;
    EXPECT_TRUE(newest.contains(QStringLiteral("CONFORME (simulé)"))) << r.out;
    // The newline is printed as backslash and n, so the run keeps a single line.
    EXPECT_TRUE(newest.contains(QStringLiteral("P\\nfaux"))) << r.out;
    EXPECT_TRUE(newest.endsWith(forged.RunId.toString(QUuid::WithoutBraces))) << r.out;
    // lines[2] is R6 and lines[3] is R5, the next newest runs; the plan is printed with its
    // revision.
    EXPECT_TRUE(lines[2].contains(QStringLiteral("Plan complet rév. C.4"))) << r.out;
    EXPECT_TRUE(lines[3].contains(QStringLiteral("NON CONFORME"))) << r.out;
    // Every column starts where its title does, after a space.
    for (const QString& title :
         {QStringLiteral("Verdict"), QStringLiteral("Poste"), QStringLiteral("Essai")}) {
        // For each of the three runs, the character before the title's column is a space and the
        // one at the column is not, so every value starts exactly under its title.
        const qsizetype column = lines[0].indexOf(title);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(lines[i].at(column - 1), QLatin1Char(' ')) << title.toStdString() << r.out;
            EXPECT_NE(lines[i].at(column), QLatin1Char(' ')) << title.toStdString() << r.out;
        }
    }
    // Seven runs in the base, three shown, four left out.
    EXPECT_EQ(lines[4], QStringLiteral("… et 4 autres essais (--limit)"));
}

TEST_F(CliHistoryTest, LocalDatesCountTheDayOfThisComputer) {
    WriteHandSet();
    // The process's time zone decides what "2026-03-03" means.
    struct Case {
        const char* zone;
        QStringList runs; // serial numbers, newest first
    };
    const std::vector<Case> cases{
        {"UTC", {QStringLiteral("KQ256-000100")}},
        // 03-03 05:00Z to 03-04 05:00Z: R3 (03-04 04:30Z) too.
        {"America/New_York", {QStringLiteral("KQ256-000200"), QStringLiteral("KQ256-000100")}},
    };
    // The program file runs here because the time zone comes from the TZ variable of its
    // environment. Since and until naming the same date take that whole local day. In UTC that is
    // 03-03 00:00Z to 03-04 00:00Z, which holds only R2 (08:00Z), because R3 falls at 04:30Z on
    // 03-04.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), QString::fromLatin1(c.zone));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KESTRINE_CLI_PROGRAM),
                      {"history", "--json", "--since", "2026-03-03", "--until", "2026-03-03",
                       "--db", QString::fromStdString(SqliteUrl(FFile))});
        ASSERT_TRUE(process.waitForFinished(kProcessDeadlineMs));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QStringList serials;
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        for (const QJsonValue& run : json["runs"].toArray())
            serials << run["serial"].toString();
        EXPECT_EQ(serials, c.runs);
    }
}

TEST_F(CliHistoryTest, StatisticsAgreeWithTheFiguresCountedByHand) {
    WriteHandSet();
    // These statistics run over the whole hand set, with no filter.
    const CliResult all = Db({"history", "stats", "--json"});
    ASSERT_EQ(all.status, 0) << all.err;
    const QJsonObject s = Json(all.out);
    EXPECT_EQ(s["runs"].toInteger(), 6);
    EXPECT_EQ(s["passed"].toInteger(), 3);
    EXPECT_EQ(s["failed"].toInteger(), 2);
    EXPECT_EQ(s["incomplete"].toInteger(), 1);
    EXPECT_EQ(s["units"].toInteger(), 3);
    // Only KQ256-000200 passed its first run; every unit passed its last.
    EXPECT_EQ(s["units_first_pass"].toInteger(), 1);
    EXPECT_EQ(s["units_final_pass"].toInteger(), 3);
    EXPECT_DOUBLE_EQ(s["first_pass_yield"].toDouble(), 1.0 / 3);
    EXPECT_DOUBLE_EQ(s["final_yield"].toDouble(), 1.0);
    // Without --by there is no breakdown, and "by" is null.
    EXPECT_TRUE(s["by"].isNull());

    // Runs the statistics with --by, checks that the breakdown named is echoed back, and returns
    // the (key, count) pairs in the JSON's order. toVariant().toString() turns a numeric key such
    // as a channel into text.
    auto breakdown = [&](const std::string& by, const QString& key, const QString& count) {
        const CliResult r = Db({"history", "stats", "--json", "--by", by});
        EXPECT_EQ(r.status, 0) << r.err;
        const QJsonObject json = Json(r.out);
        EXPECT_EQ(json["by"].toString().toStdString(), by);
        std::vector<std::pair<QString, qint64>> entries;
        for (const QJsonValue& entry : json["breakdown"].toArray())
            entries.emplace_back(entry[key].toVariant().toString(), entry[count].toInteger());
        return entries;
    };
    using Entries = std::vector<std::pair<QString, qint64>>;
    using Counts = std::map<QString, qint64>;
    // The station's own day: R3 started on 03-03 where it ran.
    EXPECT_EQ(
        breakdown("day", "day", "runs"),
        (Entries{{"2026-03-02", 1}, {"2026-03-03", 2}, {"2026-03-05", 1}, {"2026-03-06", 2}}));
    // On 03-06, R5 failed and R6 passed, so that day has 1 passed run.
    EXPECT_EQ(
        breakdown("day", "day", "passed"),
        (Entries{{"2026-03-02", 0}, {"2026-03-03", 2}, {"2026-03-05", 0}, {"2026-03-06", 1}}));
    EXPECT_EQ(breakdown("station", "station", "runs"), (Entries{{"Poste-1", 4}, {"Poste-2", 2}}));
    EXPECT_EQ(breakdown("station", "station", "incomplete"),
              (Entries{{"Poste-1", 0}, {"Poste-2", 1}}));
    // Channel 17 failed in R1 and R5, so it ranks first with 2. Channels 3 and 200 have 1 each, in
    // an order the test leaves open, so they are compared as a map.
    const Entries channels = breakdown("channel", "channel", "runs");
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels.front(), (std::pair<QString, qint64>{"17", 2}));
    EXPECT_EQ(Counts(channels.begin() + 1, channels.end()), (Counts{{"3", 1}, {"200", 1}}));
    const Entries diagnoses = breakdown("diagnosis", "diagnosis", "channels");
    // Diagnoses count failing channels: stuck-at-1 on 17 twice, and short on 3 and 200.
    EXPECT_EQ(Counts(diagnoses.begin(), diagnoses.end()),
              (Counts{{"stuck-at-1", 2}, {"short", 2}}));

    // The filter applies to the statistics too: Poste-1 alone.
    const CliResult station = Db({"history", "stats", "--json", "--station", "Poste-1"});
    ASSERT_EQ(station.status, 0) << station.err;
    EXPECT_EQ(Json(station.out)["runs"].toInteger(), 4);
    // On Poste-1, unit 100 first ran R1 (fail) and unit 300 first ran R5 (fail), while unit 200
    // never ran there, so no unit passed first.
    EXPECT_EQ(Json(station.out)["units_first_pass"].toInteger(), 0);

    const CliResult text = Db({"history", "stats", "--by", "channel"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text form uses French number formatting, with a comma as the decimal mark.
    EXPECT_NE(text.out.find("Essais : 6 (conformes : 3, non conformes : 2, incomplets : 1)"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Rendement au premier passage : 33,3 % (1 unité sur 3)"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Rendement final : 100,0 % (3 unités sur 3)"), std::string::npos)
        << text.out;
    // Channel 17 failed in 2 of the 4 channel failures: half, then the rest.
    const QString pareto = QString::fromStdString(text.out).simplified();
    // simplified() collapses the column padding to single spaces. Channel 17 is byte 2, bit 1 (17
    // = 2 × 8 + 1), and 2 of the 4 channel failures give 50,0 %.
    EXPECT_TRUE(pareto.contains(
        QStringLiteral("Voie 17 (octet 2, bit 1) 2 essais 50,0 % cumul 50,0 % Voie ")))
        << text.out;
    EXPECT_NE(text.out.find("cumul 100,0 %"), std::string::npos) << text.out;

    // Passed runs only: no failing channel to rank.
    const CliResult passed = Db({"history", "stats", "--verdict", "conforme", "--by", "channel"});
    ASSERT_EQ(passed.status, 0) << passed.err;
    EXPECT_NE(passed.out.find("Essais : 3 (conformes : 3, non conformes : 0, incomplets : 0)"),
              std::string::npos)
        << passed.out;
    // With only passed runs, the channel section says there is no fault instead of listing
    // channels.
    EXPECT_NE(passed.out.find(":\n  (aucun défaut)\n"), std::string::npos) << passed.out;
}

// The CSV without its "reissued" line, the JSON without its key: what must
// equal the original's.
QStringList CsvWithoutReissue(const QByteArray& bytes, int& reissuedLines) {
    // Splits the text into lines, counts every line that contains "reissued" in reissuedLines, and
    // returns all the others in order.
    QStringList kept;
    reissuedLines = 0;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("reissued")))
            ++reissuedLines;
        else
            kept << line;
    }
    return kept;
}

TEST_F(CliHistoryTest, ShowPrintsTheRunAndReissuesTheReportsOfItsQualifyRun) {
    for (const std::string separator : {",", ";"}) {
        SCOPED_TRACE(separator);
        // Removed on each pass, so the base holds only the run this pass records.
        QFile::remove(FFile);
        const QString original = FDir.filePath(QStringLiteral("original"));
        const QString again = FDir.filePath(QStringLiteral("réédité"));
        // A run without a plan file, with a failing channel and a short.
        const CliResult run =
            Db({"qualify", "--simulate", "--sim-fault", "stuck1:9", "--sim-fault", "short:40,41",
                "--sequence", "fast-screen", "--timeout", "10000", "--operator", "Zoé",
                "--csv-separator", separator, "--report", original.toStdString() + ".csv",
                "--report", original.toStdString() + ".json"});
        ASSERT_EQ(run.status, 1) << run.err;
        const CliResult list = Db({"history", "--json"});
        ASSERT_EQ(list.status, 0) << list.err;
        const QJsonArray runs = Json(list.out)["runs"].toArray();
        ASSERT_EQ(runs.size(), 1);
        const std::string id = runs[0]["run_id"].toString().toStdString();

        const CliResult show =
            Db({"history", "show", id, "--csv-separator", separator, "--report",
                again.toStdString() + ".csv", "--report", again.toStdString() + ".json"});
        ASSERT_EQ(show.status, 0) << show.err;
        EXPECT_NE(show.out.find("Essai : " + id), std::string::npos) << show.out;
        EXPECT_NE(show.out.find("opérateur : Zoé"), std::string::npos) << show.out;
        EXPECT_NE(show.out.find("Essai sur l'interface simulée."), std::string::npos) << show.out;
        // The summary qualify printed, word for word, from "Interface :" on.
        const std::size_t summary = run.out.find("Interface :");
        const std::size_t summaryEnd = run.out.find("Essai enregistré");
        ASSERT_NE(summary, std::string::npos);
        EXPECT_NE(show.out.find(run.out.substr(summary, summaryEnd - summary)), std::string::npos)
            << run.out << "\n---\n"
            << show.out;

        int reissued = 0;
        const QStringList csv =
            CsvWithoutReissue(FileBytes(again + QStringLiteral(".csv")), reissued);
        // The reissued CSV carries exactly one extra line and is otherwise identical to the
        // original, which carries none.
        EXPECT_EQ(reissued, 1);
        int originalReissued = 0;
        EXPECT_EQ(
            csv, CsvWithoutReissue(FileBytes(original + QStringLiteral(".csv")), originalReissued));
        EXPECT_EQ(originalReissued, 0);
        QJsonObject json =
            QJsonDocument::fromJson(FileBytes(again + QStringLiteral(".json"))).object();
        EXPECT_TRUE(json.contains(QStringLiteral("reissued")));
        // With its "reissued" key removed, the reissued JSON must equal the original exactly.
        json.remove(QStringLiteral("reissued"));
        EXPECT_EQ(json,
                  QJsonDocument::fromJson(FileBytes(original + QStringLiteral(".json"))).object());
    }
}

TEST_F(CliHistoryTest, ShowReissuesAPdfThroughTheProgramFile) {
    ASSERT_EQ(
        Db({"qualify", "--simulate", "--sequence", "fast-screen", "--timeout", "10000"}).status, 0);
    const CliResult list = Db({"history", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    const QString id = Json(list.out)["runs"].toArray()[0].toObject()["run_id"].toString();
    const QString pdf = FDir.filePath(QStringLiteral("essai réédité.pdf"));
    QProcess process;
    process.start(
        QStringLiteral(KESTRINE_CLI_PROGRAM),
        {"history", "show", id, "--report", pdf, "--db", QString::fromStdString(SqliteUrl(FFile))});
    ASSERT_TRUE(process.waitForFinished(kProcessDeadlineMs));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // A PDF file starts with the "%PDF-" signature.
    EXPECT_TRUE(FileBytes(pdf).startsWith("%PDF-"));
}

TEST_F(CliHistoryTest, DatabaseErrorsGiveTheirStatusAndNoFileIsMade) {
    WriteHandSet();
    const std::string missing = SqliteUrl(FDir.filePath(QStringLiteral("absente.sqlite")));
    // Nothing listens on port 1 of this computer: the connection is refused at once.
    const std::string away = "postgresql://qualif@/resultats?host=127.0.0.1&port=1";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    // The file that does not exist gives status 1 for every command and is never created. An
    // unknown run, a scheme that is not a database location, and a report in a folder that does
    // not exist are usage errors with status 2, and none of them prints anything on the standard
    // output.
    const std::vector<Case> cases{
        {"unknown run",
         {"history", "show", "6f1c2a52-0c4e-4a55-9a7e-6a1d3c0b9e10"},
         2,
         "essai introuvable : 6f1c2a52-0c4e-4a55-9a7e-6a1d3c0b9e10"},
        {"missing file", {"history", "--db", missing}, 1, "aucune base des résultats"},
        {"missing file, stats", {"history", "stats", "--db", missing}, 1, "aucune base"},
        {"missing file, check", {"db", "check", "--db", missing}, 1, "aucune base"},
        {"missing file, show", {"history", "show", IdOf(1), "--db", missing}, 1, "aucune base"},
        {"server away", {"history", "--db", away}, 1, "inaccessible"},
        {"server away, stats", {"history", "stats", "--db", away}, 1, "inaccessible"},
        {"server away, show", {"history", "show", IdOf(1), "--db", away}, 1, "inaccessible"},
        {"server away, check", {"db", "check", "--db", away}, 1, "inaccessible"},
        {"not a location", {"history", "--db", "mysql://serveur/base"}, 2, "--db"},
        {"report refused before",
         {"history", "show", IdOf(1), "--report", "/nulle/part/a.csv"},
         2,
         "rapport refusé"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // Rows that name their own --db keep it; the others get the test file, so the missing-file
        // and unreachable-server rows are not overridden.
        if (std::find(args.begin(), args.end(), "--db") == args.end()) {
            args.push_back("--db");
            args.push_back(SqliteUrl(FFile));
        }
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // None of the commands above created the missing file while failing to open it.
    EXPECT_FALSE(QFile::exists(FDir.filePath(QStringLiteral("absente.sqlite"))));
}

TEST_F(CliHistoryTest, CheckPassesASoundFileAndNamesTheRunsOfADamagedOne) {
    WriteHandSet();
    const CliResult sound = Db({"db", "check"});
    EXPECT_EQ(sound.status, 0) << sound.err;
    // Six runs of 256 channels each give 1536 channel rows, and the four fault rows are R1's three
    // plus R5's one.
    for (const char* line : {"Version du schéma : ", "Essais : 6\n", "Lignes de voies : 1536\n",
                             "Lignes de défauts : 4\n", "Aucune anomalie.\n"})
        EXPECT_NE(sound.out.find(line), std::string::npos) << line << "\n" << sound.out;

    {
        // A separate named connection edits the file directly. The scoped block ends the handle
        // before removeDatabase, which Qt needs so that no open connection is left when the name
        // is removed.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "damage");
        raw.setDatabaseName(FFile);
        ASSERT_TRUE(raw.open());
        QSqlQuery remove(raw);
        // R5's channels 0 to 9 go: a run no longer whole.
        ASSERT_TRUE(remove.exec(
            QStringLiteral(
                "DELETE FROM run_channel WHERE channel < 10 AND run_key = (SELECT run_key FROM run "
                "WHERE run_id = '%1')")
                .arg(FRuns[4].RunId.toString(QUuid::WithoutBraces))))
            << remove.lastError().text().toStdString();
        ASSERT_GT(remove.numRowsAffected(), 0);
        raw.close();
    }
    QSqlDatabase::removeDatabase("damage");

    const CliResult damaged = Db({"db", "check"});
    EXPECT_EQ(damaged.status, 1);
    // 1536 − 10 removed rows = 1526.
    EXPECT_NE(damaged.out.find("Lignes de voies : 1526\n"), std::string::npos) << damaged.out;
    EXPECT_NE(damaged.out.find("Anomalies :"), std::string::npos) << damaged.out;
    // The anomaly report names the run that is no longer whole, R5.
    EXPECT_NE(damaged.out.find(IdOf(5)), std::string::npos) << damaged.out;
    EXPECT_NE(damaged.err.find("anomalies"), std::string::npos) << damaged.err;
}

// A run that nothing could keep makes qualify fail, whatever the unit's
// verdict: the file may not grow (a full disk) in the process that records.
TEST_F(CliHistoryTest, QualifyFailsWhenTheDatabaseCannotTakeTheRunAndKeepsTheOthers) {
    WriteHandSet();
    // Room for the journal's shared memory (32 KiB), not for a run's rows.
    const qint64 size = 32 * 1024;
    QProcess process;
    // The modifier runs in the child before the program starts, so the file-size limit binds the
    // program alone and not the test process.
    process.setChildProcessModifier([size] {
        // Writing past the limit then fails with EFBIG instead of a signal.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(size), rlim_t(size)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(QStringLiteral(KESTRINE_CLI_PROGRAM),
                  {"qualify", "--simulate", "--sequence", "fast-screen", "--timeout", "10000",
                   "--db", QString::fromStdString(SqliteUrl(FFile))});
    ASSERT_TRUE(process.waitForFinished(kProcessDeadlineMs));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // Status 1 even though the unit itself passed, as the verdict check on the next line confirms.
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("essai non enregistré"))) << err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput())
                    .contains(QStringLiteral("Verdict : CONFORME")));

    // Checked in-process, with no limit: the six earlier runs are all still there and the file is
    // sound after the failed write.
    const CliResult check = Db({"db", "check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("Essais : 6\n"), std::string::npos) << check.out;
}

TEST_F(CliHistoryTest, TwoQualifyProcessesRecordInTheSameFileAtOnce) {
    std::vector<std::unique_ptr<QProcess>> processes;
    // Both processes start before either is waited on, so their runs overlap on the same file.
    for (int i = 0; i < 2; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(KESTRINE_CLI_PROGRAM),
                       {"qualify", "--simulate", "--sequence", "walking-one", "--timeout", "10000",
                        "--station", QStringLiteral("Banc-%1").arg(i), "--db",
                        QString::fromStdString(SqliteUrl(FFile))});
        processes.push_back(std::move(process));
    }
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(kProcessDeadlineMs));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    const CliResult list = Db({"history", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    QStringList stations;
    for (const QJsonValue& run : Json(list.out)["runs"].toArray())
        stations << run["station"].toString();
    // Sorted, because the listing order depends on which run started first.
    stations.sort();
    EXPECT_EQ(stations, (QStringList{"Banc-0", "Banc-1"}));
    EXPECT_EQ(Db({"db", "check"}).status, 0);
}

// Without --db the program records where the window does: the default file
// under the user's data folder, Kestrine/kestrine256, not a folder of its own.
TEST_F(CliHistoryTest, WithoutADatabaseNamedTheRunGoesToTheWindowsDefaultFile) {
    // KESTRINE_DB is removed so nothing names a database, and XDG_DATA_HOME points into the test
    // folder so the default file lands where the test can find it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("KESTRINE_DB"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), FDir.filePath(QStringLiteral("données")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRINE_CLI_PROGRAM),
                  {"qualify", "--simulate", "--sequence", "fast-screen", "--timeout", "10000"});
    ASSERT_TRUE(process.waitForFinished(kProcessDeadlineMs));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QString expected =
        FDir.filePath(QStringLiteral("données/Kestrine/kestrine256/qualifications.sqlite"));
    ASSERT_TRUE(QFile::exists(expected));
    TRecordsLocation location;
    location.FilePath = expected;
    TRecordsDatabase database;
    ASSERT_TRUE(database.Open(location)) << database.LastError().toStdString();
    // The new file holds exactly the one run just recorded.
    const auto ids = database.RunIds();
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->size(), 1u);
}

// --- the shared server ---------------------------------------------------------

class CliSyncTest : public CliTest {
protected:
    // Starts a throwaway PostgreSQL cluster holding a "resultats" database for each test, and
    // skips the test when the server programs are missing. The default spool file is removed here
    // and in TearDown, so runs spooled by other tests never count.
    void SetUp() override {
        CliTest::SetUp();
        if (TPgCluster::ServerBinDir().isEmpty())
            GTEST_SKIP() << "PostgreSQL's server programs are not installed (Debian: "
                            "postgresql-15): db sync is not tested here";
        FCluster.emplace();
        ASSERT_TRUE(FCluster->Start()) << FCluster->Error().toStdString();
        ASSERT_TRUE(FCluster->CreateDatabase(QStringLiteral("resultats")));
        FUrl = FCluster->Url(QStringLiteral("resultats")).toStdString();
        FSpool = TRecordsStore::DefaultSpoolPath();
        QFile::remove(FSpool);
    }
    void TearDown() override {
        if (!FSpool.isEmpty())
            QFile::remove(FSpool);
        FCluster.reset(); // stopped, whatever the test did
        CliTest::TearDown();
    }

    CliResult Qualify() {
        return Run({"qualify", "--simulate", "--sequence", "fast-screen", "--timeout", "10000",
                    "--db", FUrl});
    }
    // Counts the rows of the server's run table, or gives -1 when the query returns nothing, which
    // then fails any count check.
    qint64 ServerRuns() {
        return FCluster
            ->Number(QStringLiteral("SELECT count(*) FROM run"), QStringLiteral("resultats"))
            .value_or(-1);
    }

    std::optional<TPgCluster> FCluster;
    std::string FUrl;
    QString FSpool;
};

TEST_F(CliSyncTest, SpooledRunsAreSentOnceWhenTheServerIsBack) {
    // One run reaches the server, so that its tables are there.
    ASSERT_EQ(Qualify().status, 0);
    ASSERT_EQ(ServerRuns(), 1);
    ASSERT_TRUE(FCluster->Stop());
    // With the server stopped, each qualify keeps its run in the spool and still exits with 0.
    for (int i = 0; i < 2; ++i) {
        const CliResult r = Qualify();
        EXPECT_EQ(r.status, 0) << r.err; // the run is kept: the unit's verdict counts
        EXPECT_NE(r.err.find("essai gardé en attente"), std::string::npos) << r.err;
    }
    // The spool also holds a run the server already has (its answer lost).
    {
        // The server is started just long enough to load the run it already holds, which is then
        // copied into the spool and the server stopped again. The spool now holds three runs: two
        // never sent and one the server has.
        TRecordsLocation location;
        location.FilePath = FSpool;
        TRecordsDatabase spool;
        ASSERT_TRUE(spool.Open(location)) << spool.LastError().toStdString();
        ASSERT_TRUE(FCluster->Start()) << FCluster->Error().toStdString();
        const CliResult list = Run({"history", "--json", "--db", FUrl});
        ASSERT_EQ(list.status, 0) << list.err;
        const QString id = Json(list.out)["runs"].toArray()[0].toObject()["run_id"].toString();
        TRecordsLocation server = *TRecordsLocation::Parse(QString::fromStdString(FUrl), nullptr);
        TRecordsDatabase database;
        ASSERT_TRUE(database.Open(server)) << database.LastError().toStdString();
        const std::optional<TRunRecord> known = database.Load(QUuid::fromString(id));
        ASSERT_TRUE(known.has_value());
        ASSERT_EQ(spool.Insert(*known), TInsertOutcome::Inserted);
        ASSERT_TRUE(FCluster->Stop());
    }

    // With the server still down, sync sends nothing, exits with 1 and reports all three runs as
    // waiting.
    const CliResult away = Run({"db", "sync", "--db", FUrl});
    EXPECT_EQ(away.status, 1);
    EXPECT_NE(away.out.find("En attente : 3\n"), std::string::npos) << away.out;
    EXPECT_NE(away.err.find("3 essai(s) attendent"), std::string::npos) << away.err;

    ASSERT_TRUE(FCluster->Start()) << FCluster->Error().toStdString();
    // Two runs are sent and one is recognised as already on the server, so the server ends with 3
    // runs and none is duplicated.
    const CliResult back = Run({"db", "sync", "--db", FUrl});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.out.find("Envoyés : 2\nDéjà sur le serveur : 1\nEn attente : 0\n"),
              std::string::npos)
        << back.out;
    EXPECT_EQ(ServerRuns(), 3);

    // A second sync finds nothing left to send and leaves the server at 3 runs.
    const CliResult again = Run({"db", "sync", "--db", FUrl});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Envoyés : 0\nDéjà sur le serveur : 0\nEn attente : 0\n"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(ServerRuns(), 3);
    // The server's check sees the three runs and no run waiting to be sent.
    const CliResult check = Run({"db", "check", "--db", FUrl});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("Essais : 3\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("Essais en attente d'envoi : 0\n"), std::string::npos) << check.out;
}

} // namespace
} // namespace kestrine::test
