/*
 * Checks a results database and gathers what it finds. CheckRecords first reads the totals and the
 * schema version in one statement. On SQLite only, it then runs the engine's own integrity and
 * foreign-key checks. On both backends it compares each run's channel rows with its announced
 * failed count, and it matches failing channels against failure rows in both directions. Every
 * problem goes through TProblems, which caps the list and adds a summary line for the rest. Any
 * query that fails stops the check with nullopt and its reason in error.
 */
#include "records/RecordsCheck.h"

#include "records/RecordsSql.h"

using krecords::Run;

namespace {

// Writes into the caller's QStringList by reference, so it must not outlive that list.
class TProblems {
public:
    explicit TProblems(QStringList& list) : FList(list) {}
    // Adds the count of dropped problems when it is destroyed: with a cap of 50 and 53 problems,
    // the list holds 50 lines, then "… et 3 autres anomalies".
    ~TProblems() {
        if (FMore > 0)
            FList << QStringLiteral("… et %1 autres anomalies").arg(FMore);
    }
    // A copy would add the summary line a second time when it is destroyed.
    TProblems(const TProblems&) = delete;
    TProblems& operator=(const TProblems&) = delete;

    // Once the list holds kMaxCheckProblems lines, further problems are only counted.
    void Add(const QString& problem) {
        if (FList.size() < kMaxCheckProblems)
            FList << problem;
        else
            ++FMore;
    }

private:
    QStringList& FList;
    qint64 FMore = 0;
};

// Scalar subqueries give one row. On an empty schema_version table MAX is NULL, and toInt reads
// that as 0.
bool Counts(QSqlDatabase& db, TRecordsCheck& check, QString* error) {
    auto query = Run(db,
                     QStringLiteral("SELECT (SELECT COUNT(*) FROM run), (SELECT COUNT(*) FROM "
                                    "run_channel), (SELECT COUNT(*) FROM run_failure), "
                                    "(SELECT COUNT(*) FROM plan_text), "
                                    "(SELECT MAX(version) FROM schema_version)"),
                     {}, error);
    if (!query || !query->next())
        return false;
    check.Runs = query->value(0).toLongLong();
    check.ChannelRows = query->value(1).toLongLong();
    check.FailureRows = query->value(2).toLongLong();
    check.Plans = query->value(3).toLongLong();
    check.SchemaVersion = query->value(4).toInt();
    return true;
}

// integrity_check returns a single "ok" row when the file is whole, and one row per problem
// otherwise.
bool SqliteIntegrity(QSqlDatabase& db, TProblems& problems, QString* error) {
    auto query = Run(db, QStringLiteral("PRAGMA integrity_check"), {}, error);
    if (!query)
        return false;
    while (query->next()) {
        const QString line = query->value(0).toString();
        if (line != QLatin1String("ok"))
            problems.Add(QStringLiteral("intégrité SQLite : %1").arg(line));
    }
    query.reset(); // a forward-only result ends before the next statement
    query = Run(db, QStringLiteral("PRAGMA foreign_key_check"), {}, error);
    if (!query)
        return false;
    // In foreign_key_check rows, column 0 is the child table and column 2 is the parent table it
    // lacks.
    while (query->next())
        problems.Add(QStringLiteral("ligne de « %1 » sans sa ligne dans « %2 »")
                         .arg(query->value(0).toString(), query->value(2).toString()));
    return true;
}

// The LEFT JOIN keeps runs that have no channel rows, and COALESCE counts them as 0. The WHERE
// clause keeps only runs whose row count differs from kRecordChannels or whose failed sum differs
// from failed_channels.
bool ChannelRows(QSqlDatabase& db, TProblems& problems, QString* error) {
    auto query = Run(
        db,
        QStringLiteral("SELECT r.run_id, COALESCE(c.row_count, 0), COALESCE(c.failed_count, 0), "
                       "r.failed_channels FROM run r LEFT JOIN (SELECT run_key, COUNT(*) AS "
                       "row_count, SUM(failed) AS failed_count FROM run_channel GROUP BY "
                       "run_key) c ON c.run_key = r.run_key WHERE COALESCE(c.row_count, 0) <> ? "
                       "OR COALESCE(c.failed_count, 0) <> r.failed_channels ORDER BY r.run_key"),
        {kRecordChannels}, error);
    if (!query)
        return false;
    while (query->next()) {
        const QString run = query->value(0).toString();
        const qint64 rows = query->value(1).toLongLong();
        // A wrong row count is reported alone, so a run with both mismatches gives one line.
        if (rows != kRecordChannels)
            problems.Add(QStringLiteral("essai %1 : %2 lignes de voies au lieu de %3")
                             .arg(run)
                             .arg(rows)
                             .arg(kRecordChannels));
        else
            problems.Add(QStringLiteral("essai %1 : %2 voies en défaut au lieu des %3 annoncées")
                             .arg(run)
                             .arg(query->value(2).toLongLong())
                             .arg(query->value(3).toLongLong()));
    }
    return true;
}

// First finds failing channels with no diagnosis row, then diagnosis rows whose channel row is
// missing (failed IS NULL) or not failing.
bool FailureRows(QSqlDatabase& db, TProblems& problems, QString* error) {
    auto query = Run(
        db,
        QStringLiteral("SELECT r.run_id, c.channel FROM run_channel c JOIN run r ON r.run_key = "
                       "c.run_key WHERE c.failed = 1 AND NOT EXISTS (SELECT 1 FROM run_failure "
                       "f WHERE f.run_key = c.run_key AND f.channel = c.channel) "
                       "ORDER BY r.run_key, c.channel"),
        {}, error);
    if (!query)
        return false;
    while (query->next())
        problems.Add(QStringLiteral("essai %1 : voie %2 en défaut sans diagnostic enregistré")
                         .arg(query->value(0).toString())
                         .arg(query->value(1).toInt()));
    query.reset(); // a forward-only result ends before the next statement
    query = Run(db,
                QStringLiteral("SELECT r.run_id, f.channel FROM run_failure f JOIN run r ON "
                               "r.run_key = f.run_key LEFT JOIN run_channel c ON c.run_key = "
                               "f.run_key AND c.channel = f.channel WHERE c.failed IS NULL OR "
                               "c.failed = 0 ORDER BY r.run_key, f.channel"),
                {}, error);
    if (!query)
        return false;
    while (query->next())
        problems.Add(QStringLiteral("essai %1 : diagnostic de défaut sur la voie %2, qui n'est "
                                    "pas en défaut")
                         .arg(query->value(0).toString())
                         .arg(query->value(1).toInt()));
    return true;
}

} // namespace

// Returns the counts even when problems were found; nullopt means only that a query failed.
std::optional<TRecordsCheck> CheckRecords(TRecordsDatabase& database, QString* error) {
    QSqlDatabase& db = database.Connection();
    TRecordsCheck check;
    if (!Counts(db, check, error))
        return std::nullopt;
    {
        // The inner block ends before the return, so the destructor's summary line is in
        // check.Problems when it is returned.
        TProblems problems(check.Problems);
        if (database.Backend() == TRecordsBackend::SQLite && !SqliteIntegrity(db, problems, error))
            return std::nullopt;
        if (!ChannelRows(db, problems, error) || !FailureRows(db, problems, error))
            return std::nullopt;
    }
    return check;
}
