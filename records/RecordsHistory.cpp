/*
 * Builds the SQL behind the run history and runs it on the TRecordsDatabase connection. FilterSql
 * turns a TRunFilter into a WHERE fragment over "run r" with its bound values, and Page, Count,
 * Counts, Yield and Paretos wrap their own SQL around it. Failures land in FLastError through
 * krecords::Run. Statistics opens one transaction, then runs Counts, Yield and Paretos in that
 * order before rolling back. Summaries reads rows in the order of kSummaryColumns through
 * SummaryAt, so the column list and the indexes SummaryAt reads must change together.
 */
#include "records/RecordsHistory.h"

#include "records/RecordsSql.h"

#include <QSqlQuery>
#include <QTimeZone>

#include <algorithm>
#include <map>

using krecords::Run;

namespace {

// Milliseconds in a day; Counts divides a local instant by it to get a day number counted from
// 1970-01-01.
constexpr qint64 kMsPerDay = 86400000;

// A filter as SQL over "run r" with its values, in order. Only fixed
// fragments: every value the user typed is bound.
struct TWhere {
    QString Sql;
    QVariantList Values;
};

// LIKE's wildcards in the user's text match themselves.
QString LikeContains(const QString& text) {
    QString escaped;
    // Upper-cased to match UPPER(r.serial_number) in FilterSql, and '!' is the escape that its
    // ESCAPE '!' declares: "a_1" becomes "%A!_1%", so the underscore matches only an underscore.
    for (const QChar c : text.toUpper()) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

TWhere FilterSql(const TRunFilter& filter) {
    // "1 = 1" keeps the fragment valid when no criterion is set and lets every part be joined with
    // AND. Parts and values are appended in step, so the placeholders and the values stay in the
    // same order.
    QStringList parts{QStringLiteral("1 = 1")};
    QVariantList values;
    if (!filter.SerialContains.isEmpty()) {
        parts << QStringLiteral("UPPER(r.serial_number) LIKE ? ESCAPE '!'");
        values << LikeContains(filter.SerialContains);
    }
    // From is inclusive and Until exclusive, so consecutive day ranges never count a run twice.
    if (filter.From.isValid()) {
        parts << QStringLiteral("r.started_utc_ms >= ?");
        values << filter.From.toMSecsSinceEpoch();
    }
    if (filter.Until.isValid()) {
        parts << QStringLiteral("r.started_utc_ms < ?");
        values << filter.Until.toMSecsSinceEpoch();
    }
    if (filter.Verdict) {
        parts << QStringLiteral("r.verdict = ?");
        values << RecordVerdictId(*filter.Verdict);
    }
    // Station, operator and plan must match exactly; an empty one adds no criterion.
    const std::pair<const char*, const QString*> exact[] = {
        {"r.station = ?", &filter.Station},
        {"r.operator_name = ?", &filter.Operator},
        {"r.plan_name = ?", &filter.PlanName}};
    for (const auto& [sql, value] : exact) {
        if (!value->isEmpty()) {
            parts << QLatin1String(sql);
            values << *value;
        }
    }
    if (filter.Simulated) {
        parts << QStringLiteral("r.simulated = ?");
        // The simulated flag is stored as 0 or 1.
        values << (*filter.Simulated ? 1 : 0);
    }
    return {parts.join(QStringLiteral(" AND ")), values};
}

// Index 0, run_key, is read by Summaries for the cursor, not by SummaryAt; indexes 1 to 14 are
// read by SummaryAt.
const QString kSummaryColumns = QStringLiteral(
    "r.run_key, r.run_id, r.started_utc_ms, r.started_offset_s, r.duration_ms, r.serial_number, "
    "r.station, r.socket, r.operator_name, r.plan_name, r.plan_revision, r.verdict, r.end_cause, "
    "r.failed_channels, r.simulated");

TRunSummary SummaryAt(const QSqlQuery& q) {
    TRunSummary s;
    s.RunId = QUuid::fromString(q.value(1).toString());
    // The stored offset in seconds becomes a fixed-offset zone, so StartedAt shows the station's
    // local time at the start.
    s.StartedAt =
        QDateTime::fromMSecsSinceEpoch(q.value(2).toLongLong(), QTimeZone(q.value(3).toInt()));
    s.DurationMs = q.value(4).toLongLong();
    s.SerialNumber = q.value(5).toString();
    s.Station = q.value(6).toString();
    s.Socket = q.value(7).toString();
    s.Operator = q.value(8).toString();
    s.PlanName = q.value(9).toString();
    s.PlanRevision = q.value(10).toString();
    // A verdict text that RecordVerdictFromId does not know is shown as Incomplete.
    s.Verdict = RecordVerdictFromId(q.value(11).toString()).value_or(TRecordVerdict::Incomplete);
    s.EndCause = q.value(12).toString();
    s.FailedChannels = q.value(13).toInt();
    s.Simulated = q.value(14).toInt() != 0;
    return s;
}

// Verdict ids bound as values into the CASE expressions of Counts and Yield, never written into
// the SQL text.
const QString kPass = RecordVerdictId(TRecordVerdict::Pass);
const QString kFail = RecordVerdictId(TRecordVerdict::Fail);

} // namespace

std::optional<std::vector<TRunSummary>> TRecordsHistory::Summaries(const QString& sql,
                                                                   const QVariantList& values,
                                                                   std::vector<qint64>* runKeys) {
    // Cleared first, so an empty LastError() means the last call succeeded.
    FLastError.clear();
    auto query = Run(FDatabase.Connection(), sql, values, &FLastError);
    if (!query)
        return std::nullopt;
    std::vector<TRunSummary> runs;
    while (query->next()) {
        runs.push_back(SummaryAt(*query));
        if (runKeys != nullptr)
            runKeys->push_back(query->value(0).toLongLong());
    }
    return runs;
}

std::optional<TRunPage> TRecordsHistory::Page(const TRunFilter& filter,
                                              const std::optional<TRunCursor>& after, int limit) {
    TWhere where = FilterSql(filter);
    if (after) {
        // A row value: SQLite and PostgreSQL both walk the index from there.
        where.Sql += QStringLiteral(" AND (r.started_utc_ms, r.run_key) < (?, ?)");
        where.Values << after->StartedUtcMs << after->RunKey;
    }
    // One more than asked tells whether another page follows.
    const QString sql = QStringLiteral("SELECT %1 FROM run r WHERE %2 ORDER BY r.started_utc_ms "
                                       "DESC, r.run_key DESC LIMIT ?")
                            .arg(kSummaryColumns, where.Sql);
    std::vector<qint64> keys;
    // The LIMIT value is appended last because its placeholder ends the SQL. A limit below 1
    // counts as 1. For a limit of 50 the query asks for 51 rows.
    auto runs = Summaries(sql, where.Values << qMax(limit, 1) + 1, &keys);
    if (!runs)
        return std::nullopt;
    TRunPage page;
    // With 51 rows back for a limit of 50, the 51st is dropped. The cursor then takes the 50th
    // row's start and its run key, which is keys[49] since keys still has 51 entries.
    if (int(runs->size()) > qMax(limit, 1)) {
        runs->pop_back();
        page.Next = TRunCursor{runs->back().StartedAt.toMSecsSinceEpoch(), keys[runs->size() - 1]};
    }
    page.Runs = std::move(*runs);
    return page;
}

std::optional<qint64> TRecordsHistory::Count(const TRunFilter& filter) {
    FLastError.clear();
    const TWhere where = FilterSql(filter);
    auto query =
        Run(FDatabase.Connection(), QStringLiteral("SELECT COUNT(*) FROM run r WHERE ") + where.Sql,
            where.Values, &FLastError);
    // COUNT(*) gives a row even for no match, so a missing row is treated as a failure.
    if (!query || !query->next())
        return std::nullopt;
    return query->value(0).toLongLong();
}

std::optional<std::vector<TRunSummary>> TRecordsHistory::RunsOfSerial(const QString& serialNumber) {
    const QString sql = QStringLiteral("SELECT %1 FROM run r WHERE r.serial_number = ? ORDER BY "
                                       "r.started_utc_ms, r.run_key")
                            .arg(kSummaryColumns);
    return Summaries(sql, {serialNumber}, nullptr);
}

std::optional<QStringList> TRecordsHistory::Values(TRunField field) {
    FLastError.clear();
    // The column comes from the enum, never from user text, so it can be formatted into the SQL;
    // any field other than Station and Operator reads plan_name.
    const char* column = field == TRunField::Station    ? "station"
                         : field == TRunField::Operator ? "operator_name"
                                                        : "plan_name";
    auto query =
        Run(FDatabase.Connection(),
            QStringLiteral("SELECT DISTINCT %1 FROM run ORDER BY %1").arg(column), {}, &FLastError);
    if (!query)
        return std::nullopt;
    QStringList values;
    while (query->next())
        values << query->value(0).toString();
    return values;
}

std::optional<TRecordsStatistics> TRecordsHistory::Statistics(const TRunFilter& filter) {
    FLastError.clear();
    QSqlDatabase& db = FDatabase.Connection();
    const bool sqlite = FDatabase.Backend() == TRecordsBackend::SQLite;
    // PostgreSQL's REPEATABLE READ READ ONLY holds one snapshot for the whole transaction. A
    // deferred SQLite BEGIN takes its read snapshot at the first read and keeps it until the
    // rollback.
    const QString begin = sqlite
                              ? QStringLiteral("BEGIN")
                              : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!Run(db, begin, {}, &FLastError))
        return std::nullopt;
    TRecordsStatistics stats;
    // && stops at the first failing step; the partly filled stats are then discarded.
    const bool done = Counts(filter, stats) && Yield(filter, stats) && Paretos(filter, stats);
    // Rolled back on success and failure alike, so no transaction is left open on the connection.
    krecords::Rollback(db); // read only: nothing to keep
    if (!done)
        return std::nullopt;
    return stats;
}

// Totals, days and stations from one grouped pass: a row per station and
// local day (the instant moved by the station's offset at the time), summed
// here. The indexes on the start hold every column it reads.
bool TRecordsHistory::Counts(const TRunFilter& filter, TRecordsStatistics& stats) {
    const TWhere where = FilterSql(filter);
    // Example: 1970-01-02 23:30 UTC (171000000 ms) with an offset of +3600 s gives 174600000 ms,
    // and the integer division by 86400000 gives day 2, which is 1970-01-03 local.
    const QString day =
        QStringLiteral("(r.started_utc_ms + r.started_offset_s * 1000) / %1").arg(kMsPerDay);
    const QString sql = QStringLiteral("SELECT %1, r.station, COUNT(*), "
                                       "SUM(CASE WHEN r.verdict = ? THEN 1 ELSE 0 END), "
                                       "SUM(CASE WHEN r.verdict = ? THEN 1 ELSE 0 END) "
                                       "FROM run r WHERE %2 GROUP BY %1, r.station")
                            .arg(day, where.Sql);
    auto query =
        Run(FDatabase.Connection(), sql, QVariantList{kPass, kFail} + where.Values, &FLastError);
    if (!query)
        return false;
    std::map<qint64, TDayCount> days;
    std::map<QString, TGroupCount> stations;
    const QDate epoch(1970, 1, 1);
    while (query->next()) {
        const qint64 dayNumber = query->value(0).toLongLong();
        const QString station = query->value(1).toString();
        const qint64 runs = query->value(2).toLongLong();
        const qint64 passed = query->value(3).toLongLong();
        const qint64 failed = query->value(4).toLongLong();
        // Rows of several stations on one day add into one TDayCount; the map keeps the days
        // oldest first.
        TDayCount& dayCount = days[dayNumber];
        dayCount.Day = epoch.addDays(dayNumber);
        dayCount.Runs += runs;
        dayCount.Passed += passed;
        TGroupCount& group = stations[station];
        group.Name = station;
        group.Runs += runs;
        group.Passed += passed;
        group.Failed += failed;
        // A run that neither passed nor failed counts as incomplete.
        group.Incomplete += runs - passed - failed;
        stats.Runs += runs;
        stats.Passed += passed;
        stats.Failed += failed;
    }
    stats.Incomplete = stats.Runs - stats.Passed - stats.Failed;
    for (const auto& [number, count] : days)
        stats.PerDay.push_back(count);
    for (const auto& [name, group] : stations)
        stats.PerStation.push_back(group);
    // The stable sort keeps stations with equal run counts in name order, the order the map
    // produced.
    std::stable_sort(stats.PerStation.begin(), stats.PerStation.end(),
                     [](const TGroupCount& a, const TGroupCount& b) { return a.Runs > b.Runs; });
    return true;
}

// A unit's first and last runs among those the filter keeps, by start time,
// in one grouped pass over the unit index: each run's start, doubled, carries
// in its lowest bit whether it passed (for the first run 0 means passed, so
// that MIN finds it; for the last, 1, so that MAX does). Two runs of one unit
// started in the same millisecond count as passed if either did.
bool TRecordsHistory::Yield(const TRunFilter& filter, TRecordsStatistics& stats) {
    const TWhere where = FilterSql(filter);
    // Example: a unit fails at t=10 and passes at t=20. first_key is MIN(21, 40) = 21, odd, so its
    // first run did not pass. last_key is MAX(20, 41) = 41, odd, so its final run passed. Runs
    // with an empty serial number count as no unit.
    const QString sql =
        QStringLiteral("SELECT COUNT(*), SUM(CASE WHEN u.first_key % 2 = 0 THEN 1 ELSE 0 END), "
                       "SUM(CASE WHEN u.last_key % 2 = 1 THEN 1 ELSE 0 END) FROM ("
                       " SELECT MIN(r.started_utc_ms * 2 + CASE WHEN r.verdict = ? THEN 0 ELSE 1 "
                       "END) AS first_key, MAX(r.started_utc_ms * 2 + CASE WHEN r.verdict = ? "
                       "THEN 1 ELSE 0 END) AS last_key FROM run r WHERE r.serial_number <> '' AND "
                       "%1 GROUP BY r.serial_number) u")
            .arg(where.Sql);
    auto query =
        Run(FDatabase.Connection(), sql, QVariantList{kPass, kPass} + where.Values, &FLastError);
    if (!query || !query->next())
        return false;
    // With no unit, COUNT gives 0 and the SUMs give NULL, which is read as 0.
    stats.Units = query->value(0).toLongLong();
    stats.UnitsFirstPass = query->value(1).toLongLong();
    stats.UnitsFinalPass = query->value(2).toLongLong();
    return true;
}

// From run_failure, a few rows per failing run, never the 256 channel rows.
bool TRecordsHistory::Paretos(const TRunFilter& filter, TRecordsStatistics& stats) {
    const TWhere where = FilterSql(filter);
    // Nothing to filter: the failure rows alone, without a look at their runs.
    const QString from = where.Values.isEmpty()
                             ? QStringLiteral("run_failure f")
                             : QStringLiteral("run_failure f JOIN run r ON r.run_key = f.run_key "
                                              "WHERE ") +
                                   where.Sql;
    // A channel with several failure rows in one run counts that run once. Equal counts are
    // ordered by channel number.
    const QString channels =
        QStringLiteral("SELECT f.channel, COUNT(DISTINCT f.run_key) FROM %1 GROUP BY f.channel "
                       "ORDER BY COUNT(DISTINCT f.run_key) DESC, f.channel")
            .arg(from);
    auto query = Run(FDatabase.Connection(), channels, where.Values, &FLastError);
    if (!query)
        return false;
    while (query->next())
        stats.Channels.push_back({query->value(0).toInt(), query->value(1).toLongLong()});

    // Counts failure rows, one per failing channel carrying the diagnosis, not runs.
    const QString diagnoses = QStringLiteral("SELECT f.diagnosis, COUNT(*) FROM %1 GROUP BY "
                                             "f.diagnosis ORDER BY COUNT(*) DESC, f.diagnosis")
                                  .arg(from);
    // PostgreSQL reads a forward-only result row by row: end it before the next.
    query.reset();
    query = Run(FDatabase.Connection(), diagnoses, where.Values, &FLastError);
    if (!query)
        return false;
    while (query->next())
        stats.Diagnoses.push_back({query->value(0).toString(), query->value(1).toLongLong()});
    return true;
}
