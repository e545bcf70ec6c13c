// The results database's speed, each figure beside a bare baseline measured
// in the same run on the same database:
//  * recording a run (1 + 256 rows, and its failure rows) through
//    TRecordsDatabase::Insert, on a SQLite file and on a local PostgreSQL
//    server, beside a bare insert of the same rows (one prepared statement
//    per row) in one transaction;
//  * with 100,000 runs of 256 channel rows each: the first page of the
//    history under a filter, beside a bare first page (the newest 50 runs by
//    key, no filter); the statistics (yield, runs per day and station, the
//    Paretos) over all runs, beside a bare full scan of the run table.
// The 100,000 runs are made from 500 runs written through Insert, copied 199
// times by SQL with new identifiers, serial numbers and start times.
#include "records/RecordsDatabase.h"
#include "records/RecordsHistory.h"
#include "tests/records/pg_cluster.h"
#include "tests/records/records_fixture.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using namespace kestrine::test;
using Clock = std::chrono::steady_clock;

// CopyTemplates selects the templates as the rows with run_key up to 500. It takes the first 500
// keys of the fresh database to be the runs that FillHistory wrote through Insert.
constexpr int kTemplates = 500;
constexpr int kCopies = 199; // 500 * (1 + 199) = 100,000 runs
// The page length asked for by BM_FirstPage and BM_PageAndCount, so runs_shown is at most 50.
constexpr int kPageSize = 50;

// Converts a measured interval for SetIterationTime, which the manual-time recording benchmarks
// need on every iteration.
double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// On failure, writes the driver's error text through error, which must point somewhere.
bool Exec(QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    *error = query.lastError().text();
    return false;
}

// One database of a backend, opened with the program's schema.
struct TBenchDatabase {
    // The temporary directory holding the SQLite file. Members are destroyed in reverse order, so
    // Db closes before Cluster stops and before Dir removes its files.
    QTemporaryDir Dir;
    std::unique_ptr<TPgCluster> Cluster;
    TRecordsDatabase Db;
    QString Error;

    // Returns IsOpen() rather than Open's own result. When opening fails, Error carries the
    // database's last error for the benchmarks to report.
    bool OpenSqlite(const QString& name) {
        TRecordsLocation location;
        location.FilePath = Dir.filePath(name);
        if (!Db.Open(location))
            Error = Db.LastError();
        return Db.IsOpen();
    }
    // Needs the PostgreSQL server programs. It starts a cluster of its own, creates the named
    // database in it and opens that database through its URL.
    bool OpenPostgres(const QString& name) {
        if (TPgCluster::ServerBinDir().isEmpty()) {
            Error = QStringLiteral("PostgreSQL's server programs are not installed");
            return false;
        }
        Cluster = std::make_unique<TPgCluster>();
        if (!Cluster->Start() || !Cluster->CreateDatabase(name)) {
            Error = Cluster->Error();
            return false;
        }
        const auto location = TRecordsLocation::Parse(Cluster->Url(name), &Error);
        if (!location || !Db.Open(*location)) {
            // When Parse failed, Error already holds Parse's message and is kept. Otherwise it
            // takes the database's error.
            Error = location ? Db.LastError() : Error;
            return false;
        }
        return true;
    }
};

// ---- Recording a run -------------------------------------------------------

// The rows one run writes, read back as the database holds them, for the
// bare insert: bare_run and bare_channel have the same columns, no key, no
// index, no constraint.
struct TBareRows {
    QSqlRecord Run;
    std::vector<QSqlRecord> Channels;
};

// Makes column-for-column empty copies of run and run_channel, then writes one real run through
// Insert. It reads that run back by run_id and its channel rows by run_key, in channel order.
// Returns true only when exactly kRecordChannels channel rows came back.
bool PrepareBare(TRecordsDatabase& database, const TRunRecord& run, TBareRows& rows,
                 QString* error) {
    QSqlDatabase& db = database.Connection();
    if (!Exec(
            db,
            QStringLiteral("CREATE TABLE IF NOT EXISTS bare_run AS SELECT * FROM run WHERE 1 = 0"),
            error) ||
        !Exec(
            db,
            QStringLiteral(
                "CREATE TABLE IF NOT EXISTS bare_channel AS SELECT * FROM run_channel WHERE 1 = 0"),
            error))
        return false;
    if (database.Insert(run) != TInsertOutcome::Inserted) {
        *error = database.LastError();
        return false;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT * FROM run WHERE run_id = ?"));
    query.addBindValue(run.RunId.toString(QUuid::WithoutBraces));
    if (!query.exec() || !query.next()) {
        *error = query.lastError().text();
        return false;
    }
    rows.Run = query.record();
    const qint64 key = rows.Run.value(QStringLiteral("run_key")).toLongLong();
    // Releases the first result set before the same query object is prepared again.
    query.finish();
    query.prepare(QStringLiteral("SELECT * FROM run_channel WHERE run_key = ? ORDER BY channel"));
    query.addBindValue(key);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    while (query.next())
        rows.Channels.push_back(query.record());
    return rows.Channels.size() == kRecordChannels;
}

// Builds one positional INSERT from the record's field order. For fields a, b and c this gives
// "INSERT INTO t (a, b, c) VALUES (?, ?, ?)". BareInsert binds values by the same index order, so
// the two match.
QString InsertSql(const QString& table, const QSqlRecord& record) {
    QStringList names, marks;
    for (int i = 0; i < record.count(); ++i) {
        names << record.fieldName(i);
        marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

// Inserts one run and its channel rows, one statement each, inside one transaction. On SQLite,
// BEGIN IMMEDIATE takes the write lock at the start. Once any exec fails, the && stops further
// channel execs and the transaction is rolled back.
bool BareInsert(QSqlDatabase& db, const TBareRows& rows, QSqlQuery& run, QSqlQuery& channel,
                bool sqlite, QString* error) {
    QSqlQuery control(db);
    if (!control.exec(sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"))) {
        *error = control.lastError().text();
        return false;
    }
    for (int i = 0; i < rows.Run.count(); ++i)
        run.addBindValue(rows.Run.value(i));
    bool done = run.exec();
    for (const QSqlRecord& row : rows.Channels) {
        for (int i = 0; i < row.count(); ++i)
            channel.addBindValue(row.value(i));
        done = done && channel.exec();
    }
    if (!done) {
        *error = run.lastError().text() + channel.lastError().text();
        control.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return control.exec(QStringLiteral("COMMIT"));
}

// One full run is built once. Each iteration gives it a fresh RunId, so Insert never meets a
// duplicate, and only the Insert call itself is timed.
void RecordRun(benchmark::State& state, TBenchDatabase& bench) {
    TRunRecord run = FullRun(QUuid::createUuid());
    for (auto _ : state) {
        run.RunId = QUuid::createUuid();
        const auto start = Clock::now();
        const TInsertOutcome outcome = bench.Db.Insert(run);
        state.SetIterationTime(Seconds(Clock::now() - start));
        if (outcome != TInsertOutcome::Inserted) {
            state.SkipWithError(bench.Db.LastError().toStdString().c_str());
            return;
        }
    }
}

// The single run that PrepareBare writes and the statement preparation both happen before the
// timed loop. Each iteration inserts the same rows again into the bare tables, which have no key,
// so the repeats are accepted.
void RecordBare(benchmark::State& state, TBenchDatabase& bench) {
    TBareRows rows;
    QString error;
    if (!PrepareBare(bench.Db, FullRun(QUuid::createUuid()), rows, &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    QSqlDatabase& db = bench.Db.Connection();
    QSqlQuery run(db), channel(db);
    run.prepare(InsertSql(QStringLiteral("bare_run"), rows.Run));
    channel.prepare(InsertSql(QStringLiteral("bare_channel"), rows.Channels.front()));
    const bool sqlite = bench.Db.Backend() == TRecordsBackend::SQLite;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool done = BareInsert(db, rows, run, channel, sqlite, &error);
        state.SetIterationTime(Seconds(Clock::now() - start));
        if (!done) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
}

// A function-local static, opened the first time a benchmark asks for it and then shared by both
// SQLite recording benchmarks. Their rows accumulate in the same file. An open failure stays in
// Error for BM_Record to report.
TBenchDatabase* SqliteRecording() {
    static auto bench = [] {
        auto made = std::make_unique<TBenchDatabase>();
        made->OpenSqlite(QStringLiteral("enregistrement.sqlite"));
        return made;
    }();
    return bench.get();
}

// Built on first use like the SQLite one. Without server programs, Db stays closed and both
// PostgreSQL recording benchmarks skip with that message.
TBenchDatabase* PostgresRecording() {
    static auto bench = [] {
        auto made = std::make_unique<TBenchDatabase>();
        made->OpenPostgres(QStringLiteral("recording"));
        return made;
    }();
    return bench.get();
}

// Where chooses the database and How chooses the measurement. A database that failed to open makes
// the benchmark skip with its stored error.
template <TBenchDatabase* (*Where)(), void (*How)(benchmark::State&, TBenchDatabase&)>
void BM_Record(benchmark::State& state) {
    TBenchDatabase* bench = Where();
    if (!bench->Db.IsOpen()) {
        state.SkipWithError(bench->Error.toStdString().c_str());
        return;
    }
    How(state, *bench);
}

// With manual time, the reported time is only what SetIterationTime recorded, not the loop around
// it.
BENCHMARK(BM_Record<SqliteRecording, RecordRun>)
    ->Name("BM_Record_Sqlite")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_Record<SqliteRecording, RecordBare>)
    ->Name("BM_Record_Sqlite_BareInsert")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_Record<PostgresRecording, RecordRun>)
    ->Name("BM_Record_Postgres")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_Record<PostgresRecording, RecordBare>)
    ->Name("BM_Record_Postgres_BareInsert")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// ---- The history with 100,000 runs -----------------------------------------

// Copies of the templates: each copy k gets keys shifted by k * kTemplates, a
// run_id whose last 12 digits are 1000 + k, its own serial numbers (so that
// units keep several runs each) and start times later by k periods.
bool CopyTemplates(TRecordsDatabase& database, QString* error) {
    QSqlDatabase& db = database.Connection();
    QStringList columns;
    // The column list is read from the live run table, so the copy names every column the schema
    // has. Columns not handled below are copied unchanged.
    const QSqlRecord record = db.record(QStringLiteral("run"));
    for (int i = 0; i < record.count(); ++i)
        columns << record.fieldName(i);
    // 500 × 37 × 60 × 1000 gives 1,110,000,000 ms per period. The 200 periods of the original plus
    // 199 copies come to about 2,569 days, which is the seven years that MonthAndVerdict refers
    // to.
    const qint64 periodMs = qint64(kTemplates) * 37 * 60 * 1000;
    QStringList values;
    for (const QString& column : columns) {
        if (column == QLatin1String("run_key"))
            values << QStringLiteral("t.run_key + k.n * %1").arg(kTemplates);
        else if (column == QLatin1String("run_id"))
            values << QStringLiteral("SUBSTR(t.run_id, 1, 24) || '00000000' || "
                                     "CAST(1000 + k.n AS TEXT)");
        else if (column == QLatin1String("serial_number"))
            values << QStringLiteral("CASE WHEN t.serial_number = '' THEN '' ELSE "
                                     "t.serial_number || '-' || CAST(k.n AS TEXT) END");
        else if (column == QLatin1String("started_utc_ms") ||
                 column == QLatin1String("ended_utc_ms"))
            values << QStringLiteral("t.%1 + k.n * CAST(%2 AS BIGINT)").arg(column).arg(periodMs);
        else
            values << QStringLiteral("t.") + column;
    }
    // The recursive CTE yields n = 1 to 199. Crossed with the 500 templates, it adds 99,500 runs
    // to make 100,000.
    const QString copies = QStringLiteral("WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                                          "FROM k WHERE n < %1) ")
                               .arg(kCopies);
    // Copy 1 already gets keys 501–1000, above 500, so no copied row is ever taken as a template.
    const QString runs =
        copies + QStringLiteral("INSERT INTO run (%1) SELECT %2 FROM k, run t "
                                "WHERE t.run_key <= %3")
                     .arg(columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")))
                     .arg(kTemplates);
    // This INSERT lists no columns, so the selected expressions must follow run_channel's column
    // order exactly.
    const QString channels =
        copies + QStringLiteral("INSERT INTO run_channel SELECT c.run_key + k.n * %1, c.channel, "
                                "c.failed, c.diagnoses, c.partners, c.coupling, c.errors, "
                                "c.error_rate, c.coverage FROM k, run_channel c WHERE c.run_key "
                                "<= %1")
                     .arg(kTemplates);
    const QString failures =
        copies + QStringLiteral("INSERT INTO run_failure SELECT f.run_key + k.n * %1, f.channel, "
                                "f.diagnosis FROM k, run_failure f WHERE f.run_key <= %1")
                     .arg(kTemplates);
    // SQLite copies in one transaction and runs ANALYZE afterwards so its planner has statistics.
    // On PostgreSQL, VACUUM cannot run inside a transaction block, so VACUUM ANALYZE comes after
    // COMMIT.
    const bool sqlite = database.Backend() == TRecordsBackend::SQLite;
    // PostgreSQL builds the channel rows' key once, after the copies, faster
    // than row by row; a server that has run a while has vacuumed its tables,
    // which lets it answer from the indexes alone.
    const QStringList statements =
        sqlite ? QStringList{"BEGIN IMMEDIATE", runs, channels, failures, "COMMIT", "ANALYZE"}
               : QStringList{"SET maintenance_work_mem = '256MB'",
                             "BEGIN",
                             "ALTER TABLE run_channel DROP CONSTRAINT run_channel_pkey",
                             runs,
                             channels,
                             failures,
                             "ALTER TABLE run_channel ADD PRIMARY KEY (run_key, channel)",
                             "COMMIT",
                             "VACUUM ANALYZE"};
    // Stops at the first failing statement, with its error text in error.
    for (const QString& statement : statements)
        if (!Exec(db, statement, error))
            return false;
    return true;
}

bool FillHistory(TRecordsDatabase& database, QString* error) {
    const auto start = Clock::now();
    const bool sqlite = database.Backend() == TRecordsBackend::SQLite;
    // Set-up only: the recording figures above keep the program's settings.
    if (sqlite && !Exec(database.Connection(), QStringLiteral("PRAGMA synchronous=OFF"), error))
        return false;
    for (int index = 0; index < kTemplates; ++index) {
        if (database.Insert(ProductionRun(index)) != TInsertOutcome::Inserted) {
            *error = database.LastError();
            return false;
        }
    }
    // Set-up only: the copies go straight to the file, without a journal,
    // then the file goes back to the program's write-ahead log.
    const QStringList before{"PRAGMA journal_mode=DELETE", "PRAGMA journal_mode=OFF"};
    if (sqlite)
        for (const QString& pragma : before)
            if (!Exec(database.Connection(), pragma, error))
                return false;
    // PostgreSQL: the copies of checked rows skip the foreign-key triggers.
    if (!sqlite && !Exec(database.Connection(),
                         QStringLiteral("SET session_replication_role = replica"), error))
        return false;
    // Any failure here is passed up, and the caller closes the database.
    if (!CopyTemplates(database, error))
        return false;
    // Returns the file to the write-ahead log before any history benchmark reads it.
    if (sqlite && !Exec(database.Connection(), QStringLiteral("PRAGMA journal_mode=WAL"), error))
        return false;
    std::fprintf(stderr, "%s: 100,000 runs written in %.1f s\n", sqlite ? "SQLite" : "PostgreSQL",
                 Seconds(Clock::now() - start));
    return true;
}

// Filled once, on first use. Where() runs before the benchmark loop, so the fill is not timed. A
// failed fill closes Db, so every SQLite history benchmark skips with Error.
TBenchDatabase* SqliteHistory() {
    static auto bench = [] {
        auto made = std::make_unique<TBenchDatabase>();
        if (made->OpenSqlite(QStringLiteral("historique.sqlite")) &&
            !FillHistory(made->Db, &made->Error))
            made->Db.Close();
        return made;
    }();
    return bench.get();
}

TBenchDatabase* PostgresHistory() {
    static auto bench = [] {
        auto made = std::make_unique<TBenchDatabase>();
        if (made->OpenPostgres(QStringLiteral("history")) && !FillHistory(made->Db, &made->Error))
            made->Db.Close();
        return made;
    }();
    return bench.get();
}

TRunFilter StationAndVerdict() {
    TRunFilter filter;
    filter.Station = QStringLiteral("Poste-2");
    filter.Verdict = TRecordVerdict::Fail;
    return filter;
}

TRunFilter PartOfASerial() {
    TRunFilter filter;
    // Contains-matching, so copies 120–129 of the same serial, such as …000017-125, match as well.
    filter.SerialContains = QStringLiteral("000017-12"); // the runs of one unit
    return filter;
}

// A month in the middle of the seven years, failed runs only: what
// "history --since --until --verdict" asks.
TRunFilter MonthAndVerdict() {
    TRunFilter filter;
    filter.From = QDateTime(QDate(2029, 6, 1), QTime(0, 0), QTimeZone::utc());
    filter.Until = QDateTime(QDate(2029, 7, 1), QTime(0, 0), QTimeZone::utc());
    filter.Verdict = TRecordVerdict::Fail;
    return filter;
}

// What "kestrine256-cli history" reads for one listing: the first page and
// how many runs the filter keeps (its last line).
template <TBenchDatabase* (*Where)(), TRunFilter (*Filter)()>
void BM_PageAndCount(benchmark::State& state) {
    TBenchDatabase* bench = Where();
    if (!bench->Db.IsOpen()) {
        state.SkipWithError(bench->Error.toStdString().c_str());
        return;
    }
    TRecordsHistory history(bench->Db);
    qint64 kept = 0;
    for (auto _ : state) {
        // No cursor means the page starts at the newest run.
        const auto page = history.Page(Filter(), std::nullopt, kPageSize);
        const auto count = history.Count(Filter());
        if (!page || !count) {
            state.SkipWithError(history.LastError().toStdString().c_str());
            return;
        }
        kept = *count;
    }
    state.counters["runs_kept"] = double(kept);
}

template <TBenchDatabase* (*Where)(), TRunFilter (*Filter)()>
void BM_FirstPage(benchmark::State& state) {
    TBenchDatabase* bench = Where();
    if (!bench->Db.IsOpen()) {
        state.SkipWithError(bench->Error.toStdString().c_str());
        return;
    }
    TRecordsHistory history(bench->Db);
    std::size_t shown = 0;
    for (auto _ : state) {
        const auto page = history.Page(Filter(), std::nullopt, kPageSize);
        if (!page) {
            state.SkipWithError(history.LastError().toStdString().c_str());
            return;
        }
        // At most kPageSize, and fewer when the filter keeps fewer runs.
        shown = page->Runs.size();
    }
    state.counters["runs_shown"] = double(shown);
}

// No filter, newest 50 runs by key. Forward-only keeps Qt from caching rows for scrolling back.
// Reading the first column of every row keeps the fetch from being skipped.
template <TBenchDatabase* (*Where)()> void BM_FirstPage_Bare(benchmark::State& state) {
    TBenchDatabase* bench = Where();
    if (!bench->Db.IsOpen()) {
        state.SkipWithError(bench->Error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QSqlQuery query(bench->Db.Connection());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT run_id, started_utc_ms, serial_number, station, "
                                       "verdict FROM run ORDER BY run_key DESC LIMIT %1")
                            .arg(kPageSize))) {
            state.SkipWithError(query.lastError().text().toStdString().c_str());
            return;
        }
        while (query.next())
            benchmark::DoNotOptimize(query.value(0));
    }
}

template <TBenchDatabase* (*Where)()> void BM_Statistics(benchmark::State& state) {
    TBenchDatabase* bench = Where();
    if (!bench->Db.IsOpen()) {
        state.SkipWithError(bench->Error.toStdString().c_str());
        return;
    }
    TRecordsHistory history(bench->Db);
    qint64 runs = 0;
    for (auto _ : state) {
        // An empty filter covers every run in the database.
        const auto stats = history.Statistics({});
        if (!stats) {
            state.SkipWithError(history.LastError().toStdString().c_str());
            return;
        }
        runs = stats->Runs;
    }
    state.counters["runs"] = double(runs);
}

// One pass over every run row, with an aggregate so that nothing is skipped.
template <TBenchDatabase* (*Where)()> void BM_Statistics_BareScan(benchmark::State& state) {
    TBenchDatabase* bench = Where();
    if (!bench->Db.IsOpen()) {
        state.SkipWithError(bench->Error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QSqlQuery query(bench->Db.Connection());
        // Only the COUNT is read back. The SUM still makes the engine visit each row's duration.
        if (!query.exec(QStringLiteral("SELECT COUNT(*), SUM(duration_ms) FROM run")) ||
            !query.next()) {
            state.SkipWithError(query.lastError().text().toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(query.value(0));
    }
}

// The page the history window reads on the GUI thread as its table scrolls
// (TRunsModel::kPageSize rows), halfway down the unfiltered list.
constexpr int kWindowPageSize = 200;

// The cursor row, 50,000 rows down the list by start time and then key, is found before the timed
// loop and outside it. run_key breaks ties between runs that started at the same moment, so the
// cursor names exactly one place in the list.
template <TBenchDatabase* (*Where)()> void BM_WindowPageHalfway(benchmark::State& state) {
    TBenchDatabase* bench = Where();
    if (!bench->Db.IsOpen()) {
        state.SkipWithError(bench->Error.toStdString().c_str());
        return;
    }
    QSqlQuery halfway(bench->Db.Connection());
    if (!halfway.exec(QStringLiteral("SELECT started_utc_ms, run_key FROM run ORDER BY "
                                     "started_utc_ms DESC, run_key DESC LIMIT 1 OFFSET 50000")) ||
        !halfway.next()) {
        state.SkipWithError(halfway.lastError().text().toStdString().c_str());
        return;
    }
    const TRunCursor after{halfway.value(0).toLongLong(), halfway.value(1).toLongLong()};
    halfway.finish();
    TRecordsHistory history(bench->Db);
    std::size_t shown = 0;
    for (auto _ : state) {
        // Each iteration reads the 200 runs that follow the cursor, with no filter.
        const auto page = history.Page({}, after, kWindowPageSize);
        if (!page) {
            state.SkipWithError(history.LastError().toStdString().c_str());
            return;
        }
        shown = page->Runs.size();
    }
    state.counters["runs_shown"] = double(shown);
}

// Registers eight history benchmarks for one backend, each name suffixed with it. The last MinTime
// has no semicolon, so the semicolon at the use site closes it.
#define KESTRINE_HISTORY_BENCHMARKS(Where, Suffix)                                                 \
    BENCHMARK(BM_FirstPage<Where, StationAndVerdict>)                                              \
        ->Name("BM_FirstPage_StationVerdict_" Suffix)                                              \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(0.5);                                                                            \
    BENCHMARK(BM_FirstPage<Where, PartOfASerial>)                                                  \
        ->Name("BM_FirstPage_SerialPart_" Suffix)                                                  \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(0.5);                                                                            \
    BENCHMARK(BM_FirstPage<Where, MonthAndVerdict>)                                                \
        ->Name("BM_FirstPage_MonthVerdict_" Suffix)                                                \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(0.5);                                                                            \
    BENCHMARK(BM_PageAndCount<Where, StationAndVerdict>)                                           \
        ->Name("BM_PageAndCount_StationVerdict_" Suffix)                                           \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(0.5);                                                                            \
    BENCHMARK(BM_FirstPage_Bare<Where>)                                                            \
        ->Name("BM_FirstPage_Bare_" Suffix)                                                        \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(0.5);                                                                            \
    BENCHMARK(BM_WindowPageHalfway<Where>)                                                         \
        ->Name("BM_WindowPageHalfway_" Suffix)                                                     \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(0.5);                                                                            \
    BENCHMARK(BM_Statistics<Where>)                                                                \
        ->Name("BM_Statistics_" Suffix)                                                            \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(1.0);                                                                            \
    BENCHMARK(BM_Statistics_BareScan<Where>)                                                       \
        ->Name("BM_Statistics_BareScan_" Suffix)                                                   \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->MinTime(0.5)

KESTRINE_HISTORY_BENCHMARKS(SqliteHistory, "Sqlite");
KESTRINE_HISTORY_BENCHMARKS(PostgresHistory, "Postgres");

} // namespace

int main(int argc, char** argv) {
    // Qt's SQL driver plugins are loaded only when a QCoreApplication exists, so it is created
    // before any benchmark opens a database.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
