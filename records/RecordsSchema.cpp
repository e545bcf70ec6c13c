/*
 * Creates and upgrades the results schema. The tables are a list of migration steps, with
 * placeholders that ForBackend fills in for each backend. ReadVersion looks at the table list:
 * schema_version gives its highest version, no tables gives 0, and any other tables get a refusal.
 * Migrate opens one write transaction, takes PostgreSQL's advisory lock there, and reads the
 * version again under that lock. It refuses a newer schema, has RunSteps apply and log each
 * missing step, and commits. Every failure after the transaction starts rolls it back, so a
 * database is either fully migrated or left as it was.
 */
#include "records/RecordsSchema.h"

#include "records/RecordsSql.h"

#include <QDateTime>

using krecords::Run;

namespace {

// Every process that migrates a PostgreSQL database takes this lock first.
constexpr qint64 kMigrationLock = 0x4b513235364d4947; // "KQ256MIG"

// The table whose presence in db.tables() marks a database as one of ours, so it must match the
// name in the CREATE TABLE of version 1 exactly.
const QString kVersionTable = QStringLiteral("schema_version");

// clang-format off
const QStringList kVersion1 = {
    "CREATE TABLE schema_version ("
    " version INTEGER NOT NULL PRIMARY KEY,"
    " applied_utc_ms BIGINT NOT NULL,"
    " program_version TEXT NOT NULL)",

    "CREATE TABLE plan_text ("
    " plan_sha256 TEXT NOT NULL PRIMARY KEY,"
    " content TEXT NOT NULL)",

    "CREATE TABLE run ("
    " run_key {KEY},"
    " run_id TEXT NOT NULL UNIQUE,"
    " station TEXT NOT NULL,"
    " socket TEXT NOT NULL,"
    " operator_name TEXT NOT NULL,"
    " host_name TEXT NOT NULL,"
    " program_version TEXT NOT NULL,"
    " plan_name TEXT NOT NULL,"
    " plan_revision TEXT NOT NULL,"
    " plan_sha256 TEXT NOT NULL REFERENCES plan_text (plan_sha256),"
    " limits_text TEXT NOT NULL,"
    " vendor_id INTEGER NOT NULL,"
    " product_id INTEGER NOT NULL,"
    " version_number INTEGER NOT NULL,"
    " manufacturer TEXT NOT NULL,"
    " product TEXT NOT NULL,"
    " serial_number TEXT NOT NULL,"
    " device_path TEXT NOT NULL,"
    " started_utc_ms BIGINT NOT NULL,"
    " started_offset_s INTEGER NOT NULL,"
    " ended_utc_ms BIGINT NOT NULL,"
    " ended_offset_s INTEGER NOT NULL,"
    " duration_ms BIGINT NOT NULL,"
    " verdict TEXT NOT NULL,"
    " end_cause TEXT NOT NULL,"
    " end_detail TEXT NOT NULL,"
    " steps_total INTEGER NOT NULL,"
    " steps_done INTEGER NOT NULL,"
    " acknowledged INTEGER NOT NULL,"
    " timeouts INTEGER NOT NULL,"
    " unexplained_timeouts INTEGER NOT NULL,"
    " late_acknowledgements INTEGER NOT NULL,"
    " retries INTEGER NOT NULL,"
    " rtt_count INTEGER NOT NULL,"
    " rtt_min_us DOUBLE PRECISION NOT NULL,"
    " rtt_median_us DOUBLE PRECISION NOT NULL,"
    " rtt_p99_us DOUBLE PRECISION NOT NULL,"
    " rtt_max_us DOUBLE PRECISION NOT NULL,"
    " seed BIGINT NOT NULL,"
    " timeout_ms INTEGER NOT NULL,"
    " simulated INTEGER NOT NULL,"
    " injected_faults TEXT NOT NULL,"
    " extra TEXT NOT NULL,"
    " failed_channels INTEGER NOT NULL,"
    " recorded_utc_ms BIGINT NOT NULL)",

    // The history lists runs newest first, and a unit's runs in order. Both
    // indexes also carry what the statistics count (verdict, station, local
    // day; a unit's first and last verdicts), so that those read the indexes,
    // not the wide run rows.
    "CREATE INDEX run_started ON run (started_utc_ms, run_key, started_offset_s, verdict, station)",
    "CREATE INDEX run_unit ON run (serial_number, started_utc_ms, run_key, verdict)",

    "CREATE TABLE run_channel ("
    " run_key BIGINT NOT NULL REFERENCES run (run_key),"
    " channel INTEGER NOT NULL,"
    " failed INTEGER NOT NULL,"
    " diagnoses TEXT NOT NULL,"
    " partners TEXT NOT NULL,"
    " coupling TEXT NOT NULL,"
    " errors BIGINT NOT NULL,"
    " error_rate DOUBLE PRECISION NOT NULL,"
    " coverage DOUBLE PRECISION NOT NULL,"
    " PRIMARY KEY (run_key, channel)) {WITHOUT ROWID}",

    "CREATE TABLE run_failure ("
    " run_key BIGINT NOT NULL REFERENCES run (run_key),"
    " channel INTEGER NOT NULL,"
    " diagnosis TEXT NOT NULL,"
    " PRIMARY KEY (run_key, channel, diagnosis)) {WITHOUT ROWID}",
};
// clang-format on

std::optional<int> ReadVersionIn(QSqlDatabase& db, QString* error) {
    // On an empty schema_version, MAX gives one row holding NULL, which toInt turns into 0, the
    // same as getting no row at all.
    auto query = Run(db, QStringLiteral("SELECT MAX(version) FROM schema_version"), {}, error);
    if (!query)
        return std::nullopt;
    return query->next() ? query->value(0).toInt() : 0;
}

// Applies only the steps above from, in list order. For example, from = 0 runs step 1 and from = 1
// runs nothing. Each step's statements are followed by its own schema_version row. Nothing here
// commits: a failure returns false with the caller's transaction still open, and the caller undoes
// the earlier steps with a rollback.
bool RunSteps(QSqlDatabase& db, TRecordsBackend backend, const std::vector<TMigrationStep>& steps,
              int from, QString* error) {
    for (const TMigrationStep& step : steps) {
        if (step.Version <= from)
            continue;
        for (const QString& statement : step.Statements) {
            // With no bound values, Run executes the statement directly rather than preparing it,
            // which the DDL here needs on PostgreSQL.
            if (!Run(db, TRecordsSchema::ForBackend(statement, backend), {}, error))
                return false;
        }
        // One value for each NOT NULL column of schema_version: the step's version, the current
        // time in milliseconds since the epoch, and the program's version text.
        const QVariantList values{step.Version, QDateTime::currentMSecsSinceEpoch(),
                                  QStringLiteral("Kestrine-256 " KESTRINE_VERSION)};
        if (!Run(db,
                 QStringLiteral("INSERT INTO schema_version (version, applied_utc_ms, "
                                "program_version) VALUES (?, ?, ?)"),
                 values, error))
            return false;
    }
    return true;
}

} // namespace

// Built once on first call. Versions must rise along the list, because Migrate takes the last
// step's version as the newest one the program knows.
const std::vector<TMigrationStep>& TRecordsSchema::Steps() {
    static const std::vector<TMigrationStep> steps{{1, kVersion1}};
    return steps;
}

// The statement is taken by value, so the replacements edit a copy. For example, "PRIMARY KEY
// (run_key, channel)) {WITHOUT ROWID}" becomes "...channel)) WITHOUT ROWID" on SQLite and ends at
// "channel))" on PostgreSQL. The leading space is removed along with the placeholder, so no
// trailing space is left. On SQLite, INTEGER PRIMARY KEY makes run_key the rowid, so each new run
// gets its number automatically.
QString TRecordsSchema::ForBackend(QString statement, TRecordsBackend backend) {
    const bool sqlite = backend == TRecordsBackend::SQLite;
    statement.replace(QStringLiteral("{KEY}"),
                      sqlite
                          ? QStringLiteral("INTEGER PRIMARY KEY")
                          : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    statement.replace(QStringLiteral(" {WITHOUT ROWID}"),
                      sqlite ? QStringLiteral(" WITHOUT ROWID") : QString());
    return statement;
}

std::optional<int> TRecordsSchema::ReadVersion(QSqlDatabase& db, QString* error) {
    // The error is checked right after listing the tables, so a database that cannot be read is
    // reported rather than taken for an empty one, which would then be migrated.
    const QStringList tables = db.tables();
    if (db.lastError().isValid()) {
        *error = krecords::ErrorText(db.lastError(), krecords::BackendOf(db));
        return std::nullopt;
    }
    if (tables.contains(kVersionTable))
        return ReadVersionIn(db, error);
    // A single unknown table is enough to refuse the database. The message names at most the first
    // five tables.
    if (!tables.isEmpty()) {
        *error = QStringLiteral("elle contient déjà d'autres tables (%1) : ce n'est pas une base "
                                "de résultats de qualification ; rien n'y a été modifié")
                     .arg(tables.mid(0, 5).join(QStringLiteral(", ")));
        return std::nullopt;
    }
    // No tables at all: version 0, so Migrate runs every step.
    return 0;
}

QString TRecordsSchema::NewerVersionProblem(int found, int known) {
    return QStringLiteral("elle est au schéma version %1, plus récent que celui que ce programme "
                          "connaît (version %2) : mettez le programme à jour ; elle n'a pas été "
                          "modifiée")
        .arg(found)
        .arg(known);
}

bool TRecordsSchema::Migrate(QSqlDatabase& db, TRecordsBackend backend,
                             const std::vector<TMigrationStep>& steps, QString* error) {
    // With an empty step list, known is 0 and any database that already has a version is refused
    // as newer.
    const int known = steps.empty() ? 0 : steps.back().Version;
    if (!krecords::BeginWrite(db, backend, error))
        return false;
    // pg_advisory_xact_lock blocks until it is granted and is released at the end of the
    // transaction, by commit or rollback alike. A second process therefore waits, then re-reads
    // version 1 below, runs no step and commits.
    if (backend == TRecordsBackend::PostgreSQL &&
        !Run(db, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kMigrationLock}, error)) {
        krecords::Rollback(db);
        return false;
    }
    // Read again under the lock: another process may have migrated meanwhile.
    const auto version = ReadVersion(db, error);
    if (!version) {
        krecords::Rollback(db);
        return false;
    }
    // For example, a database at version 2 against a program whose last step is 1 is rolled back
    // untouched and the newer-version message is returned.
    if (*version > known) {
        krecords::Rollback(db);
        *error = NewerVersionProblem(*version, known);
        return false;
    }
    // RunSteps has already set error; the rollback discards any steps that had run.
    if (!RunSteps(db, backend, steps, *version, error)) {
        krecords::Rollback(db);
        return false;
    }
    // Commit rolls back by itself when COMMIT fails.
    return krecords::Commit(db, error);
}
