// The history's queries on both backends, over a synthetic production of 240
// runs written in shuffled order: every filter pages through exactly the runs
// it keeps, newest first, and the statistics agree with the same figures
// counted here from the records themselves.
#include "records/RecordsHistory.h"
#include "tests/records/records_backends.h"
#include "tests/records/records_fixture.h"

#include <QDir>
#include <QTimeZone>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace {

using namespace kestrine::test;

constexpr int kRuns = 240;

// The filter's meaning, written again without SQL.
bool Keeps(const TRunFilter& f, const TRunRecord& r) {
    if (!f.SerialContains.isEmpty() &&
        !r.Device.SerialNumber.contains(f.SerialContains, Qt::CaseInsensitive))
        return false;
    if (f.From.isValid() && r.StartedAt < f.From)
        return false;
    if (f.Until.isValid() && !(r.StartedAt < f.Until))
        return false;
    if (f.Verdict && r.Verdict != *f.Verdict)
        return false;
    if (!f.Station.isEmpty() && r.Station != f.Station)
        return false;
    if (!f.Operator.isEmpty() && r.Operator != f.Operator)
        return false;
    if (!f.PlanName.isEmpty() && r.PlanName != f.PlanName)
        return false;
    return !f.Simulated || r.Simulated == *f.Simulated;
}

std::vector<const TRunRecord*> Kept(const std::vector<TRunRecord>& runs, const TRunFilter& f) {
    std::vector<const TRunRecord*> kept;
    for (const TRunRecord& r : runs)
        if (Keeps(f, r))
            kept.push_back(&r);
    return kept;
}

TRecordsStatistics Expected(const std::vector<TRunRecord>& runs, const TRunFilter& f) {
    TRecordsStatistics s;
    std::map<QString, std::pair<const TRunRecord*, const TRunRecord*>> units; // first, last
    std::map<QDate, TDayCount> days;
    std::map<QString, TGroupCount> stations;
    std::map<int, qint64> channels;
    std::map<QString, qint64> diagnoses;
    for (const TRunRecord* r : Kept(runs, f)) {
        ++s.Runs;
        const bool pass = r->Verdict == TRecordVerdict::Pass;
        s.Passed += pass;
        s.Failed += r->Verdict == TRecordVerdict::Fail;
        TDayCount& day = days[r->StartedAt.date()];
        day.Day = r->StartedAt.date();
        ++day.Runs;
        day.Passed += pass;
        TGroupCount& station = stations[r->Station];
        station.Name = r->Station;
        ++station.Runs;
        station.Passed += pass;
        station.Failed += r->Verdict == TRecordVerdict::Fail;
        station.Incomplete += r->Verdict == TRecordVerdict::Incomplete;
        if (!r->Device.SerialNumber.isEmpty()) {
            auto [it, added] = units.try_emplace(r->Device.SerialNumber, r, r);
            if (!added && r->StartedAt < it->second.first->StartedAt)
                it->second.first = r;
            if (!added && it->second.second->StartedAt < r->StartedAt)
                it->second.second = r;
        }
        for (const TChannelRecord& c : r->Channels) {
            if (!c.Failed)
                continue;
            ++channels[c.Channel];
            for (const QString& d : c.Diagnoses)
                ++diagnoses[d];
        }
    }
    s.Incomplete = s.Runs - s.Passed - s.Failed;
    s.Units = qint64(units.size());
    for (const auto& [serial, ends] : units) {
        s.UnitsFirstPass += ends.first->Verdict == TRecordVerdict::Pass;
        s.UnitsFinalPass += ends.second->Verdict == TRecordVerdict::Pass;
    }
    for (const auto& [day, count] : days)
        s.PerDay.push_back(count);
    for (const auto& [name, count] : stations)
        s.PerStation.push_back(count);
    std::stable_sort(s.PerStation.begin(), s.PerStation.end(),
                     [](const TGroupCount& a, const TGroupCount& b) { return a.Runs > b.Runs; });
    for (const auto& [channel, count] : channels)
        s.Channels.push_back({channel, count});
    std::stable_sort(
        s.Channels.begin(), s.Channels.end(),
        [](const TChannelCount& a, const TChannelCount& b) { return a.Runs > b.Runs; });
    for (const auto& [name, count] : diagnoses)
        s.Diagnoses.push_back({name, count});
    std::stable_sort(
        s.Diagnoses.begin(), s.Diagnoses.end(),
        [](const TDiagnosisCount& a, const TDiagnosisCount& b) { return a.Channels > b.Channels; });
    return s;
}

struct TNamedFilter {
    const char* Name;
    TRunFilter Filter;
};

std::vector<TNamedFilter> Filters() {
    const QDateTime from(QDate(2026, 3, 3), QTime(0, 0), QTimeZone(3600));
    const QDateTime until(QDate(2026, 3, 5), QTime(12, 0), QTimeZone::utc());
    std::vector<TNamedFilter> filters(11);
    filters[0].Name = "everything";
    filters[1] = {"part of a serial, other case", {}};
    filters[1].Filter.SerialContains = QStringLiteral("kq256-00001");
    filters[2] = {"failed", {}};
    filters[2].Filter.Verdict = TRecordVerdict::Fail;
    filters[3] = {"one station", {}};
    filters[3].Filter.Station = QStringLiteral("Poste-2");
    filters[4] = {"one operator", {}};
    filters[4].Filter.Operator = QStringLiteral("Chloé");
    filters[5] = {"one plan", {}};
    filters[5].Filter.PlanName = QStringLiteral("Plan rapide");
    filters[6] = {"date range", {}};
    filters[6].Filter.From = from;
    filters[6].Filter.Until = until;
    filters[7] = {"real units only", {}};
    filters[7].Filter.Simulated = false;
    filters[8] = {"station, verdict and start", {}};
    filters[8].Filter.Station = QStringLiteral("Poste-1");
    filters[8].Filter.Verdict = TRecordVerdict::Pass;
    filters[8].Filter.From = from;
    filters[9] = {"a statement for a serial", {}};
    filters[9].Filter.SerialContains = QStringLiteral("' OR 1=1 --");
    filters[10] = {"unknown station", {}};
    filters[10].Filter.Station = QStringLiteral("Poste-9");
    return filters;
}

class RecordsHistoryTest : public RecordsBackendTest {
protected:
    void SetUp() override {
        RecordsBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // One production per backend, written once: these tests only read.
        static std::map<TBackend, TRecordsLocation> written;
        static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kestrine history-XXXXXX"));
        auto found = written.find(GetParam());
        if (found == written.end()) {
            if (!OnPostgres())
                FLocation.FilePath = folder.filePath(QStringLiteral("historique.sqlite"));
            ASSERT_TRUE(FDb.Open(FLocation)) << FDb.LastError().toStdString();
            std::vector<int> order(kRuns);
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), std::mt19937(5));
            for (int index : order)
                ASSERT_EQ(FDb.Insert(ProductionRun(index)), TInsertOutcome::Inserted)
                    << FDb.LastError().toStdString();
            found = written.emplace(GetParam(), FLocation).first;
        } else {
            ASSERT_TRUE(FDb.Open(found->second)) << FDb.LastError().toStdString();
        }
        for (int index = 0; index < kRuns; ++index)
            FRuns.push_back(ProductionRun(index));
    }

    TRecordsDatabase FDb;
    std::vector<TRunRecord> FRuns;
};

TEST_P(RecordsHistoryTest, EachFilterPagesThroughItsRunsNewestFirst) {
    TRecordsHistory history(FDb);
    for (const TNamedFilter& named : Filters()) {
        SCOPED_TRACE(named.Name);
        auto want = Kept(FRuns, named.Filter);
        std::sort(want.begin(), want.end(), [](const TRunRecord* a, const TRunRecord* b) {
            return b->StartedAt < a->StartedAt;
        });
        std::vector<QUuid> got;
        std::optional<TRunCursor> cursor;
        int pages = 0;
        do {
            const auto page = history.Page(named.Filter, cursor, 7);
            ASSERT_TRUE(page.has_value()) << history.LastError().toStdString();
            EXPECT_LE(page->Runs.size(), 7u);
            for (const TRunSummary& s : page->Runs)
                got.push_back(s.RunId);
            cursor = page->Next;
            ASSERT_LT(++pages, kRuns) << "paging does not end";
        } while (cursor);
        std::vector<QUuid> wantIds;
        for (const TRunRecord* r : want)
            wantIds.push_back(r->RunId);
        EXPECT_EQ(got, wantIds);
        EXPECT_EQ(history.Count(named.Filter), qint64(want.size()));
    }
}

TEST_P(RecordsHistoryTest, SummariesCarryTheRunsFields) {
    TRecordsHistory history(FDb);
    const auto page = history.Page({}, std::nullopt, 50);
    ASSERT_TRUE(page.has_value()) << history.LastError().toStdString();
    ASSERT_EQ(page->Runs.size(), 50u);
    ASSERT_TRUE(page->Next.has_value());
    std::map<QUuid, const TRunRecord*> byId;
    for (const TRunRecord& r : FRuns)
        byId[r.RunId] = &r;
    for (const TRunSummary& s : page->Runs) {
        const TRunRecord& r = *byId.at(s.RunId);
        EXPECT_EQ(s.StartedAt.toMSecsSinceEpoch(), r.StartedAt.toMSecsSinceEpoch());
        EXPECT_EQ(s.StartedAt.offsetFromUtc(), r.StartedAt.offsetFromUtc());
        EXPECT_EQ(s.DurationMs, r.DurationMs());
        EXPECT_EQ(s.SerialNumber, r.Device.SerialNumber);
        EXPECT_EQ(s.Station, r.Station);
        EXPECT_EQ(s.Socket, r.Socket);
        EXPECT_EQ(s.Operator, r.Operator);
        EXPECT_EQ(s.PlanName, r.PlanName);
        EXPECT_EQ(s.PlanRevision, r.PlanRevision);
        EXPECT_EQ(s.Verdict, r.Verdict);
        EXPECT_EQ(s.EndCause, r.EndCause);
        EXPECT_EQ(s.FailedChannels, r.FailedChannelCount());
        EXPECT_EQ(s.Simulated, r.Simulated);
    }
}

TEST_P(RecordsHistoryTest, EveryRunOfOneUnitOldestFirst) {
    TRecordsHistory history(FDb);
    std::map<QString, std::vector<const TRunRecord*>> units;
    for (const TRunRecord& r : FRuns)
        units[r.Device.SerialNumber].push_back(&r);
    int checked = 0;
    for (auto& [serial, runs] : units) {
        if (serial.isEmpty() || ++checked > 6)
            continue;
        SCOPED_TRACE(serial.toStdString());
        std::sort(runs.begin(), runs.end(), [](const TRunRecord* a, const TRunRecord* b) {
            return a->StartedAt < b->StartedAt;
        });
        const auto got = history.RunsOfSerial(serial);
        ASSERT_TRUE(got.has_value()) << history.LastError().toStdString();
        ASSERT_EQ(got->size(), runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ((*got)[i].RunId, runs[i]->RunId);
    }
    // Exact, not a part: no unit is "KQ256-00001".
    const auto none = history.RunsOfSerial(QStringLiteral("KQ256-00001"));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_P(RecordsHistoryTest, StatisticsAgreeWithTheRecords) {
    TRecordsHistory history(FDb);
    for (const TNamedFilter& named : Filters()) {
        SCOPED_TRACE(named.Name);
        const TRecordsStatistics want = Expected(FRuns, named.Filter);
        const auto got = history.Statistics(named.Filter);
        ASSERT_TRUE(got.has_value()) << history.LastError().toStdString();
        EXPECT_EQ(got->Runs, want.Runs);
        EXPECT_EQ(got->Passed, want.Passed);
        EXPECT_EQ(got->Failed, want.Failed);
        EXPECT_EQ(got->Incomplete, want.Incomplete);
        EXPECT_EQ(got->Units, want.Units);
        EXPECT_EQ(got->UnitsFirstPass, want.UnitsFirstPass);
        EXPECT_EQ(got->UnitsFinalPass, want.UnitsFinalPass);
        EXPECT_DOUBLE_EQ(got->FirstPassYield(), want.FirstPassYield());
        ASSERT_EQ(got->PerDay.size(), want.PerDay.size());
        for (std::size_t i = 0; i < want.PerDay.size(); ++i) {
            EXPECT_EQ(got->PerDay[i].Day, want.PerDay[i].Day);
            EXPECT_EQ(got->PerDay[i].Runs, want.PerDay[i].Runs);
            EXPECT_EQ(got->PerDay[i].Passed, want.PerDay[i].Passed);
        }
        ASSERT_EQ(got->PerStation.size(), want.PerStation.size());
        for (std::size_t i = 0; i < want.PerStation.size(); ++i) {
            EXPECT_EQ(got->PerStation[i].Name, want.PerStation[i].Name);
            EXPECT_EQ(got->PerStation[i].Runs, want.PerStation[i].Runs);
            EXPECT_EQ(got->PerStation[i].Passed, want.PerStation[i].Passed);
            EXPECT_EQ(got->PerStation[i].Failed, want.PerStation[i].Failed);
            EXPECT_EQ(got->PerStation[i].Incomplete, want.PerStation[i].Incomplete);
        }
        ASSERT_EQ(got->Channels.size(), want.Channels.size());
        for (std::size_t i = 0; i < want.Channels.size(); ++i) {
            EXPECT_EQ(got->Channels[i].Channel, want.Channels[i].Channel) << "rank " << i;
            EXPECT_EQ(got->Channels[i].Runs, want.Channels[i].Runs) << "rank " << i;
        }
        ASSERT_EQ(got->Diagnoses.size(), want.Diagnoses.size());
        for (std::size_t i = 0; i < want.Diagnoses.size(); ++i) {
            EXPECT_EQ(got->Diagnoses[i].Diagnosis, want.Diagnoses[i].Diagnosis);
            EXPECT_EQ(got->Diagnoses[i].Channels, want.Diagnoses[i].Channels);
        }
    }
}

TEST_P(RecordsHistoryTest, ValuesToFilterOn) {
    TRecordsHistory history(FDb);
    std::set<QString> stations, operators, plans;
    for (const TRunRecord& r : FRuns) {
        stations.insert(r.Station);
        operators.insert(r.Operator);
        plans.insert(r.PlanName);
    }
    const std::pair<TRunField, std::set<QString>*> cases[] = {{TRunField::Station, &stations},
                                                              {TRunField::Operator, &operators},
                                                              {TRunField::PlanName, &plans}};
    for (const auto& [field, want] : cases) {
        const auto got = history.Values(field);
        ASSERT_TRUE(got.has_value()) << history.LastError().toStdString();
        EXPECT_EQ(*got, QStringList(want->begin(), want->end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordsHistoryTest,
                         testing::Values(TBackend::SQLite, TBackend::PostgreSQL), BackendName);

// Cases the production does not hold: runs that started in the same
// millisecond, serial numbers with LIKE's wildcards, days across midnight.
using RecordsHistoryEdgeTest = RecordsBackendTest;

TRunRecord RunAt(const QDateTime& start, const QString& serial, TRecordVerdict verdict) {
    TRunRecord run = ProductionRun(0);
    run.RunId = QUuid::createUuid();
    run.StartedAt = start;
    run.EndedAt = start.addSecs(30);
    run.Device.SerialNumber = serial;
    run.Verdict = verdict;
    run.Simulated = false;
    return run;
}

TEST_P(RecordsHistoryEdgeTest, RunsStartedTogetherArePagedOnceEach) {
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
    const QDateTime same(QDate(2026, 5, 4), QTime(10, 0), QTimeZone::utc());
    std::set<QUuid> want;
    for (int i = 0; i < 9; ++i) {
        const TRunRecord run = RunAt(i < 6 ? same : same.addSecs(i), "KQ-1", TRecordVerdict::Pass);
        ASSERT_EQ(db.Insert(run), TInsertOutcome::Inserted);
        want.insert(run.RunId);
    }
    TRecordsHistory history(db);
    for (int limit : {1, 2, 5, 9, 10}) {
        SCOPED_TRACE(limit);
        std::vector<QUuid> got;
        std::optional<TRunCursor> cursor;
        do {
            const auto page = history.Page({}, cursor, limit);
            ASSERT_TRUE(page.has_value()) << history.LastError().toStdString();
            for (const TRunSummary& s : page->Runs)
                got.push_back(s.RunId);
            cursor = page->Next;
            ASSERT_LE(got.size(), want.size());
        } while (cursor);
        EXPECT_EQ(std::set<QUuid>(got.begin(), got.end()), want);
        EXPECT_EQ(got.size(), want.size());
    }
}

TEST_P(RecordsHistoryEdgeTest, WildcardsInASerialMatchThemselves) {
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
    const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), QTimeZone::utc());
    const QStringList serials{"AB%C", "AB_C", "ABXC", "ab!c", "ABXXC"};
    std::map<QString, QUuid> ids;
    for (int i = 0; i < serials.size(); ++i) {
        const TRunRecord run = RunAt(start.addSecs(i), serials[i], TRecordVerdict::Pass);
        ASSERT_EQ(db.Insert(run), TInsertOutcome::Inserted);
        ids[serials[i]] = run.RunId;
    }
    const std::pair<const char*, QStringList> cases[] = {
        {"b%c", {"AB%C"}},         {"b_c", {"AB_C"}}, {"b!c", {"ab!c"}}, {"%", {"AB%C"}},
        {"bx", {"ABXC", "ABXXC"}}, {"AB", serials},   {"c", serials},    {"abxxc", {"ABXXC"}}};
    TRecordsHistory history(db);
    for (const auto& [part, want] : cases) {
        SCOPED_TRACE(part);
        TRunFilter filter;
        filter.SerialContains = QString::fromUtf8(part);
        const auto page = history.Page(filter, std::nullopt, 20);
        ASSERT_TRUE(page.has_value()) << history.LastError().toStdString();
        std::set<QUuid> got, expected;
        for (const TRunSummary& s : page->Runs)
            got.insert(s.RunId);
        for (const QString& serial : want)
            expected.insert(ids.at(serial));
        EXPECT_EQ(got, expected);
    }
}

// A unit failed first, passed on its second run: final yield counts it, the
// first-pass yield does not; days are the station's own.
TEST_P(RecordsHistoryEdgeTest, YieldAndLocalDays) {
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
    const QTimeZone paris(7200), montreal(-14400);
    const TRunRecord runs[] = {
        // 23:30 in Paris on the 4th is 21:30 UTC: the 4th.
        RunAt(QDateTime(QDate(2026, 5, 4), QTime(23, 30), paris), "U1", TRecordVerdict::Fail),
        // 00:30 in Paris on the 5th is 22:30 UTC on the 4th: the 5th.
        RunAt(QDateTime(QDate(2026, 5, 5), QTime(0, 30), paris), "U1", TRecordVerdict::Pass),
        // 21:00 in Montréal on the 4th is 01:00 UTC on the 5th: the 4th.
        RunAt(QDateTime(QDate(2026, 5, 4), QTime(21, 0), montreal), "U2", TRecordVerdict::Pass),
        RunAt(QDateTime(QDate(2026, 5, 5), QTime(9, 0), paris), "U3", TRecordVerdict::Pass),
        RunAt(QDateTime(QDate(2026, 5, 5), QTime(10, 0), paris), "U3", TRecordVerdict::Fail),
        RunAt(QDateTime(QDate(2026, 5, 5), QTime(11, 0), paris), "", TRecordVerdict::Pass),
        RunAt(QDateTime(QDate(2026, 5, 5), QTime(12, 0), paris), "U4", TRecordVerdict::Incomplete),
    };
    for (const TRunRecord& run : runs)
        ASSERT_EQ(db.Insert(run), TInsertOutcome::Inserted);
    TRecordsHistory history(db);
    const auto stats = history.Statistics({});
    ASSERT_TRUE(stats.has_value()) << history.LastError().toStdString();
    EXPECT_EQ(stats->Runs, 7);
    EXPECT_EQ(stats->Units, 4);          // U1..U4; the run without a serial is no unit
    EXPECT_EQ(stats->UnitsFirstPass, 2); // U2, U3
    EXPECT_EQ(stats->UnitsFinalPass, 2); // U1, U2
    EXPECT_DOUBLE_EQ(stats->FirstPassYield(), 0.5);
    ASSERT_EQ(stats->PerDay.size(), 2u);
    EXPECT_EQ(stats->PerDay[0].Day, QDate(2026, 5, 4));
    EXPECT_EQ(stats->PerDay[0].Runs, 2);
    EXPECT_EQ(stats->PerDay[0].Passed, 1);
    EXPECT_EQ(stats->PerDay[1].Day, QDate(2026, 5, 5));
    EXPECT_EQ(stats->PerDay[1].Runs, 5);
    EXPECT_EQ(stats->PerDay[1].Passed, 3);
    // A window that leaves out U1's first run: its first run there passed.
    TRunFilter later;
    later.From = QDateTime(QDate(2026, 5, 5), QTime(0, 0), paris);
    const auto window = history.Statistics(later);
    ASSERT_TRUE(window.has_value()) << history.LastError().toStdString();
    EXPECT_EQ(window->Units, 4);
    EXPECT_EQ(window->UnitsFirstPass, 3); // U1, U2, U3
    EXPECT_EQ(window->UnitsFinalPass, 2); // U1, U2
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordsHistoryEdgeTest,
                         testing::Values(TBackend::SQLite, TBackend::PostgreSQL), BackendName);

} // namespace
