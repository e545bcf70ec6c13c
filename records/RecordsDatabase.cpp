#include "records/RecordsDatabase.h"

#include "records/RecordsSql.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QTimeZone>

#include <atomic>
#include <bit>

using krecords::Run;
using krecords::Text;

namespace {

// How long a SQLite writer waits for another process's write to end.
constexpr int kSqliteBusyTimeoutMs = 30000;

// Get gives the value bound for a run. Set writes a read value back. Set is null for derived
// columns and for the times, which Load rebuilds from separately selected columns.
struct TRunColumn {
    const char* Name;
    QVariant (*Get)(const TRunRecord&);
    void (*Set)(TRunRecord&, const QVariant&); // none: derived, or read with another column
};

// Gives 64 lowercase hex characters of the SHA-256 of the UTF-8 text. These key plan_text, so
// identical plans are stored once.
QString PlanDigest(const QString& planText) {
    return QString::fromLatin1(
        QCryptographicHash::hash(planText.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// clang-format off
const TRunColumn kRunColumns[] = {
    {"run_id", [](const TRunRecord& r) { return Text(r.RunId.toString(QUuid::WithoutBraces)); },
     [](TRunRecord& r, const QVariant& v) { r.RunId = QUuid::fromString(v.toString()); }},
    {"station", [](const TRunRecord& r) { return Text(r.Station); },
     [](TRunRecord& r, const QVariant& v) { r.Station = v.toString(); }},
    {"socket", [](const TRunRecord& r) { return Text(r.Socket); },
     [](TRunRecord& r, const QVariant& v) { r.Socket = v.toString(); }},
    {"operator_name", [](const TRunRecord& r) { return Text(r.Operator); },
     [](TRunRecord& r, const QVariant& v) { r.Operator = v.toString(); }},
    {"host_name", [](const TRunRecord& r) { return Text(r.HostName); },
     [](TRunRecord& r, const QVariant& v) { r.HostName = v.toString(); }},
    {"program_version", [](const TRunRecord& r) { return Text(r.ProgramVersion); },
     [](TRunRecord& r, const QVariant& v) { r.ProgramVersion = v.toString(); }},
    {"plan_name", [](const TRunRecord& r) { return Text(r.PlanName); },
     [](TRunRecord& r, const QVariant& v) { r.PlanName = v.toString(); }},
    {"plan_revision", [](const TRunRecord& r) { return Text(r.PlanRevision); },
     [](TRunRecord& r, const QVariant& v) { r.PlanRevision = v.toString(); }},
    {"plan_sha256", [](const TRunRecord& r) { return QVariant(PlanDigest(r.PlanText)); }, nullptr},
    {"limits_text", [](const TRunRecord& r) { return Text(r.Limits); },
     [](TRunRecord& r, const QVariant& v) { r.Limits = v.toString(); }},
    {"vendor_id", [](const TRunRecord& r) { return QVariant(int(r.Device.VendorID)); },
     [](TRunRecord& r, const QVariant& v) { r.Device.VendorID = std::uint16_t(v.toInt()); }},
    {"product_id", [](const TRunRecord& r) { return QVariant(int(r.Device.ProductID)); },
     [](TRunRecord& r, const QVariant& v) { r.Device.ProductID = std::uint16_t(v.toInt()); }},
    {"version_number", [](const TRunRecord& r) { return QVariant(int(r.Device.VersionNumber)); },
     [](TRunRecord& r, const QVariant& v) { r.Device.VersionNumber = std::uint16_t(v.toInt()); }},
    {"manufacturer", [](const TRunRecord& r) { return Text(r.Device.Manufacturer); },
     [](TRunRecord& r, const QVariant& v) { r.Device.Manufacturer = v.toString(); }},
    {"product", [](const TRunRecord& r) { return Text(r.Device.Product); },
     [](TRunRecord& r, const QVariant& v) { r.Device.Product = v.toString(); }},
    {"serial_number", [](const TRunRecord& r) { return Text(r.Device.SerialNumber); },
     [](TRunRecord& r, const QVariant& v) { r.Device.SerialNumber = v.toString(); }},
    {"device_path", [](const TRunRecord& r) { return Text(r.Device.Path); },
     [](TRunRecord& r, const QVariant& v) { r.Device.Path = v.toString(); }},
    {"started_utc_ms", [](const TRunRecord& r) { return QVariant(r.StartedAt.toMSecsSinceEpoch()); }, nullptr},
    {"started_offset_s", [](const TRunRecord& r) { return QVariant(r.StartedAt.offsetFromUtc()); }, nullptr},
    {"ended_utc_ms", [](const TRunRecord& r) { return QVariant(r.EndedAt.toMSecsSinceEpoch()); }, nullptr},
    {"ended_offset_s", [](const TRunRecord& r) { return QVariant(r.EndedAt.offsetFromUtc()); }, nullptr},
    {"duration_ms", [](const TRunRecord& r) { return QVariant(r.DurationMs()); }, nullptr},
    {"verdict", [](const TRunRecord& r) { return QVariant(RecordVerdictId(r.Verdict)); },
     [](TRunRecord& r, const QVariant& v) {
         // A verdict id this code does not know reads back as Incomplete.
         r.Verdict = RecordVerdictFromId(v.toString()).value_or(TRecordVerdict::Incomplete); }},
    {"end_cause", [](const TRunRecord& r) { return Text(r.EndCause); },
     [](TRunRecord& r, const QVariant& v) { r.EndCause = v.toString(); }},
    {"end_detail", [](const TRunRecord& r) { return Text(r.EndDetail); },
     [](TRunRecord& r, const QVariant& v) { r.EndDetail = v.toString(); }},
    {"steps_total", [](const TRunRecord& r) { return QVariant(r.StepsTotal); },
     [](TRunRecord& r, const QVariant& v) { r.StepsTotal = v.toInt(); }},
    {"steps_done", [](const TRunRecord& r) { return QVariant(r.StepsDone); },
     [](TRunRecord& r, const QVariant& v) { r.StepsDone = v.toInt(); }},
    {"acknowledged", [](const TRunRecord& r) { return QVariant(r.Acknowledged); },
     [](TRunRecord& r, const QVariant& v) { r.Acknowledged = v.toInt(); }},
    {"timeouts", [](const TRunRecord& r) { return QVariant(r.Timeouts); },
     [](TRunRecord& r, const QVariant& v) { r.Timeouts = v.toInt(); }},
    {"unexplained_timeouts", [](const TRunRecord& r) { return QVariant(r.UnexplainedTimeouts); },
     [](TRunRecord& r, const QVariant& v) { r.UnexplainedTimeouts = v.toInt(); }},
    {"late_acknowledgements", [](const TRunRecord& r) { return QVariant(r.LateAcknowledgements); },
     [](TRunRecord& r, const QVariant& v) { r.LateAcknowledgements = v.toInt(); }},
    {"retries", [](const TRunRecord& r) { return QVariant(r.Retries); },
     [](TRunRecord& r, const QVariant& v) { r.Retries = v.toInt(); }},
    {"rtt_count", [](const TRunRecord& r) { return QVariant(r.RoundTrip.Count); },
     [](TRunRecord& r, const QVariant& v) { r.RoundTrip.Count = v.toInt(); }},
    {"rtt_min_us", [](const TRunRecord& r) { return QVariant(r.RoundTrip.MinUs); },
     [](TRunRecord& r, const QVariant& v) { r.RoundTrip.MinUs = v.toDouble(); }},
    {"rtt_median_us", [](const TRunRecord& r) { return QVariant(r.RoundTrip.MedianUs); },
     [](TRunRecord& r, const QVariant& v) { r.RoundTrip.MedianUs = v.toDouble(); }},
    {"rtt_p99_us", [](const TRunRecord& r) { return QVariant(r.RoundTrip.P99Us); },
     [](TRunRecord& r, const QVariant& v) { r.RoundTrip.P99Us = v.toDouble(); }},
    {"rtt_max_us", [](const TRunRecord& r) { return QVariant(r.RoundTrip.MaxUs); },
     [](TRunRecord& r, const QVariant& v) { r.RoundTrip.MaxUs = v.toDouble(); }},
    // The seed's 64 bits, kept in a signed column.
    {"seed", [](const TRunRecord& r) { return QVariant(std::bit_cast<qint64>(r.Seed)); },
     [](TRunRecord& r, const QVariant& v) { r.Seed = std::bit_cast<std::uint64_t>(v.toLongLong()); }},
    {"timeout_ms", [](const TRunRecord& r) { return QVariant(r.TimeoutMs); },
     [](TRunRecord& r, const QVariant& v) { r.TimeoutMs = v.toInt(); }},
    {"simulated", [](const TRunRecord& r) { return QVariant(r.Simulated ? 1 : 0); },
     [](TRunRecord& r, const QVariant& v) { r.Simulated = v.toInt() != 0; }},
    {"injected_faults", [](const TRunRecord& r) { return Text(r.InjectedFaults.join(QLatin1Char('\n'))); },
     [](TRunRecord& r, const QVariant& v) {
         // SkipEmptyParts makes an empty stored text read back as an empty list instead of one
         // empty entry.
         r.InjectedFaults = v.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }},
    {"extra", [](const TRunRecord& r) { return Text(r.Extra); },
     [](TRunRecord& r, const QVariant& v) { r.Extra = v.toString(); }},
    {"failed_channels", [](const TRunRecord& r) { return QVariant(r.FailedChannelCount()); }, nullptr},
    {"recorded_utc_ms", [](const TRunRecord&) { return QVariant(QDateTime::currentMSecsSinceEpoch()); }, nullptr},
};
// clang-format on

constexpr int kChannelColumns = 9;

// With prefix "r." this gives "r.run_id, r.station, …", in kRunColumns order.
QString RunColumnList(const QString& prefix) {
    QStringList names;
    for (const TRunColumn& column : kRunColumns)
        names << prefix + QLatin1String(column.Name);
    return names.join(QStringLiteral(", "));
}

// Placeholders(2, 3) gives "(?, ?, ?), (?, ?, ?)".
QString Placeholders(int rows, int columns) {
    QStringList cells(columns, QStringLiteral("?"));
    const QString row = QLatin1Char('(') + cells.join(QStringLiteral(", ")) + QLatin1Char(')');
    return QStringList(rows, row).join(QStringLiteral(", "));
}

// RETURNING gives the new run_key. When run_id already exists, DO NOTHING makes the statement
// return no row.
QString InsertRunSql() {
    return QStringLiteral("INSERT INTO run (%1) VALUES %2 ON CONFLICT (run_id) DO NOTHING "
                          "RETURNING run_key")
        .arg(RunColumnList(QString()), Placeholders(1, int(std::size(kRunColumns))));
}

// One statement holds every channel of a run. kChannelColumns must match the nine column names
// here and the nine values InsertChannels binds per channel.
QString InsertChannelsSql() {
    return QStringLiteral("INSERT INTO run_channel (run_key, channel, failed, diagnoses, partners, "
                          "coupling, errors, error_rate, coverage) VALUES ") +
           Placeholders(kRecordChannels, kChannelColumns);
}

// {3, 17} becomes "3,17". SplitNumbers turns it back into numbers; empty text gives an empty
// vector.
QString JoinNumbers(const std::vector<int>& numbers) {
    QStringList parts;
    for (int n : numbers)
        parts << QString::number(n);
    return parts.join(QLatin1Char(','));
}

std::vector<int> SplitNumbers(const QString& text) {
    std::vector<int> numbers;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        numbers.push_back(part.toInt());
    return numbers;
}

// Rebuilds the recorded instant with its fixed offset, so an offset of 3600 shows the time as it
// read at UTC+01:00.
QDateTime InstantWithOffset(qint64 utcMs, int offsetS) {
    return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(offsetS));
}

// Atomic, so connections opened on different threads still get distinct names.
std::atomic<int> gConnectionCount{0};

} // namespace

TRecordsDatabase::TRecordsDatabase() : FSteps(TRecordsSchema::Steps()) {}

TRecordsDatabase::~TRecordsDatabase() {
    Close();
}

// Takes effect at the next Open. The last step's Version is taken as the newest known version, so
// the steps must be in order.
void TRecordsDatabase::SetMigrationSteps(std::vector<TMigrationStep> steps) {
    FSteps = std::move(steps);
}

bool TRecordsDatabase::IsOpen() const {
    return FDb.isValid() && FDb.isOpen();
}

// Stores the reason and returns false, so callers can write return Fail(...).
bool TRecordsDatabase::Fail(const QString& error) {
    FLastError = error;
    return false;
}

// The prepared queries belong to the connection, so they go first. FDb is emptied before
// removeDatabase, because Qt expects no handle still using a connection it removes.
void TRecordsDatabase::Close() {
    FInsertRun.reset();
    FInsertChannels.reset();
    if (FDb.isValid())
        FDb.close();
    FDb = QSqlDatabase();
    if (!FConnectionName.isEmpty())
        QSqlDatabase::removeDatabase(FConnectionName);
    FConnectionName.clear();
    FSchemaVersion = 0;
}

// Any previous connection is closed first. On failure the half-made connection is closed too, and
// the message names the location and the inner reason.
bool TRecordsDatabase::Open(const TRecordsLocation& location) {
    Close();
    FLocation = location;
    FLastError.clear();
    const QString where = location.DisplayText();
    // The reason is taken from FLastError before the second Close, so the final message can wrap
    // it.
    if (!OpenConnection()) {
        const QString why = FLastError;
        Close();
        return Fail(QStringLiteral("La base de résultats « %1 » ne peut être ouverte : %2.")
                        .arg(where, why));
    }
    return true;
}

bool TRecordsDatabase::OpenConnection() {
    const bool sqlite = FLocation.Backend == TRecordsBackend::SQLite;
    if (sqlite && !PrepareSqlite())
        return false;
    // The counter makes each connection name unique in the process, so two databases can be open
    // at once.
    FConnectionName = QStringLiteral("kestrine-records-%1").arg(++gConnectionCount);
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    FDb = QSqlDatabase::addDatabase(driver, FConnectionName);
    // addDatabase gives an invalid handle when the driver plugin cannot be loaded.
    if (!FDb.isValid())
        return Fail(QStringLiteral("le pilote Qt SQL %1 est absent (paquet %2)")
                        .arg(driver, sqlite ? QStringLiteral("libqt6sql6-sqlite")
                                            : QStringLiteral("libqt6sql6-psql")));
    if (sqlite) {
        FDb.setDatabaseName(FLocation.FilePath);
        FDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs));
    } else {
        FDb.setHostName(FLocation.Host);
        // A port of 0 leaves the driver's default port.
        if (FLocation.Port != 0)
            FDb.setPort(FLocation.Port);
        FDb.setUserName(FLocation.User);
        FDb.setDatabaseName(FLocation.Database);
        // Only checked values: Qt passes these to libpq as they are. The
        // keep-alives notice a server gone from the network mid-write.
        QString options = QStringLiteral("connect_timeout=%1;application_name=kestrine256;"
                                         "keepalives=1;keepalives_idle=10;"
                                         "keepalives_interval=5;keepalives_count=3")
                              .arg(FLocation.ConnectTimeoutS);
        if (!FLocation.SslMode.isEmpty())
            options += QStringLiteral(";sslmode=") + FLocation.SslMode;
        FDb.setConnectOptions(options);
    }
    if (!FDb.open())
        return Fail(krecords::ErrorText(FDb.lastError(), FLocation.Backend));

    // With no migration steps, the only version accepted is 0.
    const int known = FSteps.empty() ? 0 : FSteps.back().Version;
    // Look before changing anything: a newer database is left exactly as it is.
    const auto version = TRecordsSchema::ReadVersion(FDb, &FLastError);
    if (!version)
        return false;
    if (*version > known)
        return Fail(TRecordsSchema::NewerVersionProblem(*version, known));
    if (sqlite) {
        // Write-ahead log: readers and one writer at a time across processes,
        // and a process killed mid-write leaves the committed runs whole.
        // synchronous=FULL: a run once committed survives a power cut too.
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                                   "PRAGMA foreign_keys=ON", "PRAGMA cache_size=-65536"}) {
            if (!Run(FDb, QLatin1String(pragma), {}, &FLastError))
                return false;
        }
    }
    // Migration runs only for an older schema; an equal version goes straight on.
    if (*version < known && !TRecordsSchema::Migrate(FDb, FLocation.Backend, FSteps, &FLastError))
        return false;
    // After a successful migration, the version in use is the newest known one.
    FSchemaVersion = known;
    return true;
}

// The file's folder is made on first use; a file that cannot be written is
// refused here with a plain reason, before SQLite's own words for it.
bool TRecordsDatabase::PrepareSqlite() {
    // An empty path means no location was found for the user's data.
    if (FLocation.FilePath.isEmpty())
        return Fail(QStringLiteral("le dossier des données de l'utilisateur est introuvable"));
    const QFileInfo file(FLocation.FilePath);
    if (file.isDir())
        return Fail(QStringLiteral("c'est un dossier, pas un fichier"));
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(file.absolutePath()))
        return Fail(QStringLiteral("le dossier « %1 » ne peut être créé").arg(file.absolutePath()));
    const QFileInfo folder(file.absolutePath());
    // A new file needs a writable folder. An existing file needs both itself and its folder to be
    // writable.
    if ((file.exists() && !file.isWritable()) || !folder.isWritable())
        return Fail(QStringLiteral("elle est en lecture seule (le fichier ou son dossier est "
                                   "protégé en écriture)"));
    return true;
}

// Validation and the open check come before the transaction, so a bad record never starts a write.
// AlreadyThere leaves FLastError empty.
TInsertOutcome TRecordsDatabase::Insert(const TRunRecord& run) {
    FLastError.clear();
    if (QString problem = RunRecordProblem(run); !problem.isEmpty()) {
        Fail(problem);
        return TInsertOutcome::Failed;
    }
    if (!IsOpen()) {
        Fail(QStringLiteral("La base de résultats n'est pas ouverte."));
        return TInsertOutcome::Failed;
    }
    if (!krecords::BeginWrite(FDb, FLocation.Backend, &FLastError))
        return TInsertOutcome::Failed;
    const TInsertOutcome outcome = InsertInTransaction(run);
    if (outcome == TInsertOutcome::Inserted) {
        // The hook runs after every row is inserted and before the commit.
        if (FBeforeCommit)
            FBeforeCommit();
        // When the commit fails, control falls through to the message below.
        if (krecords::Commit(FDb, &FLastError))
            return outcome;
    } else {
        // A duplicate run is rolled back, along with its plan_text insert, and reported without an
        // error text.
        krecords::Rollback(FDb);
        if (outcome == TInsertOutcome::AlreadyThere)
            return outcome;
    }
    // Wraps the inner reason with the run id and the location.
    FLastError =
        QStringLiteral("L'essai %1 n'a pas été enregistré dans « %2 » : %3.")
            .arg(run.RunId.toString(QUuid::WithoutBraces), FLocation.DisplayText(), FLastError);
    return TInsertOutcome::Failed;
}

// The plan text goes in first, so the digest on the run row names a plan_text row, which Load
// joins on. The digest is the same one the run column computes.
TInsertOutcome TRecordsDatabase::InsertInTransaction(const TRunRecord& run) {
    if (!Run(FDb,
             QStringLiteral("INSERT INTO plan_text (plan_sha256, content) VALUES (?, ?) "
                            "ON CONFLICT (plan_sha256) DO NOTHING"),
             {PlanDigest(run.PlanText), Text(run.PlanText)}, &FLastError))
        return TInsertOutcome::Failed;
    // The run INSERT is prepared once per connection. A failed prepare is dropped, so the next
    // Insert tries again.
    if (!FInsertRun) {
        FInsertRun.emplace(FDb);
        if (!FInsertRun->prepare(InsertRunSql())) {
            Fail(krecords::ErrorText(FInsertRun->lastError(), FLocation.Backend));
            FInsertRun.reset();
            return TInsertOutcome::Failed;
        }
    }
    QSqlQuery& insert = *FInsertRun;
    // Values are bound in kRunColumns order, matching the column list. recorded_utc_ms takes the
    // current time here.
    for (const TRunColumn& column : kRunColumns)
        insert.addBindValue(column.Get(run));
    if (!insert.exec()) {
        Fail(krecords::ErrorText(insert.lastError(), FLocation.Backend));
        return TInsertOutcome::Failed;
    }
    // ON CONFLICT DO NOTHING returns no key when the run is already there,
    // including when another writer committed it while this one waited.
    if (!insert.next()) {
        // finish releases the result, so the cached statement can run again.
        insert.finish();
        return TInsertOutcome::AlreadyThere;
    }
    const qint64 runKey = insert.value(0).toLongLong();
    insert.finish();
    // Channels go before failures. A failure here makes Insert roll back the whole run.
    if (!InsertChannels(runKey, run) || !InsertFailures(runKey, run))
        return TInsertOutcome::Failed;
    return TInsertOutcome::Inserted;
}

// The statement has placeholders for exactly kRecordChannels rows, filled by one bound row per
// entry of run.Channels.
bool TRecordsDatabase::InsertChannels(qint64 runKey, const TRunRecord& run) {
    if (!FInsertChannels) {
        FInsertChannels.emplace(FDb);
        if (!FInsertChannels->prepare(InsertChannelsSql())) {
            FInsertChannels.reset();
            return Fail(krecords::ErrorText(FDb.lastError(), FLocation.Backend));
        }
    }
    QSqlQuery& insert = *FInsertChannels;
    for (const TChannelRecord& c : run.Channels) {
        insert.addBindValue(runKey);
        insert.addBindValue(c.Channel);
        insert.addBindValue(c.Failed ? 1 : 0);
        // Diagnoses are joined with commas; Load splits them back on commas.
        insert.addBindValue(Text(c.Diagnoses.join(QLatin1Char(','))));
        insert.addBindValue(Text(JoinNumbers(c.Partners)));
        insert.addBindValue(Text(CouplingDirectionId(c.Coupling)));
        // Widened to qint64, so a count above the signed 32-bit range is stored unchanged.
        insert.addBindValue(qint64(c.Errors));
        insert.addBindValue(c.ErrorRate);
        insert.addBindValue(c.Coverage);
    }
    if (insert.exec())
        return true;
    return Fail(krecords::ErrorText(insert.lastError(), FLocation.Backend));
}

// One row per diagnosis of each failing channel, all in one statement.
bool TRecordsDatabase::InsertFailures(qint64 runKey, const TRunRecord& run) {
    // Three values per row. A failing channel 5 with two diagnoses adds 2 rows and 6 values.
    QVariantList values;
    int rows = 0;
    for (const TChannelRecord& c : run.Channels) {
        if (!c.Failed)
            continue;
        for (const QString& diagnosis : c.Diagnoses) {
            values << runKey << c.Channel << diagnosis;
            ++rows;
        }
    }
    // With no failing diagnoses, no statement is run, since VALUES with no rows is not valid SQL.
    if (rows == 0)
        return true;
    const QString sql =
        QStringLiteral("INSERT INTO run_failure (run_key, channel, diagnosis) VALUES ") +
        Placeholders(rows, 3);
    return Run(FDb, sql, values, &FLastError).has_value();
}

// Gives nullopt when the query fails, and -1 when no run has this id.
std::optional<qint64> TRecordsDatabase::RunKey(const QUuid& runId) {
    auto query = Run(FDb, QStringLiteral("SELECT run_key FROM run WHERE run_id = ?"),
                     {runId.toString(QUuid::WithoutBraces)}, &FLastError);
    if (!query)
        return std::nullopt;
    return query->next() ? query->value(0).toLongLong() : -1;
}

// The first six selected columns are fixed: the key, the two times with their offsets, and the
// plan text. The kRunColumns list follows from index 6.
std::optional<TRunRecord> TRecordsDatabase::Load(const QUuid& runId) {
    FLastError.clear();
    const QString sql =
        QStringLiteral("SELECT r.run_key, r.started_utc_ms, r.started_offset_s, r.ended_utc_ms, "
                       "r.ended_offset_s, p.content, %1 FROM run r JOIN plan_text p ON "
                       "p.plan_sha256 = r.plan_sha256 WHERE r.run_id = ?")
            .arg(RunColumnList(QStringLiteral("r.")));
    auto query = Run(FDb, sql, {runId.toString(QUuid::WithoutBraces)}, &FLastError);
    // Gives nullopt both when the query fails and when no run has this id.
    if (!query || !query->next())
        return std::nullopt;
    TRunRecord run;
    const qint64 runKey = query->value(0).toLongLong();
    run.StartedAt = InstantWithOffset(query->value(1).toLongLong(), query->value(2).toInt());
    run.EndedAt = InstantWithOffset(query->value(3).toLongLong(), query->value(4).toInt());
    run.PlanText = query->value(5).toString();
    // The index advances for every column, even one with no setter, because the SELECT lists them
    // all.
    int field = 6;
    for (const TRunColumn& column : kRunColumns) {
        if (column.Set != nullptr)
            column.Set(run, query->value(field));
        ++field;
    }
    // The run query is finished before the channel query is run.
    query->finish();

    auto channels = Run(FDb,
                        QStringLiteral("SELECT channel, failed, diagnoses, partners, coupling, "
                                       "errors, error_rate, coverage FROM run_channel "
                                       "WHERE run_key = ? ORDER BY channel"),
                        {runKey}, &FLastError);
    if (!channels)
        return std::nullopt;
    while (channels->next()) {
        TChannelRecord c;
        c.Channel = channels->value(0).toInt();
        c.Failed = channels->value(1).toInt() != 0;
        c.Diagnoses = channels->value(2).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        c.Partners = SplitNumbers(channels->value(3).toString());
        // An unknown coupling id reads back as None.
        c.Coupling = CouplingDirectionFromId(channels->value(4).toString())
                         .value_or(TCouplingDirection::None);
        // Read as a 64-bit value and narrowed back to the 32-bit field it was written from.
        c.Errors = std::uint32_t(channels->value(5).toLongLong());
        c.ErrorRate = channels->value(6).toDouble();
        c.Coverage = channels->value(7).toDouble();
        run.Channels.push_back(std::move(c));
    }
    return run;
}

// Failure rows and channel rows are deleted before the run row they refer to, all in one
// transaction.
bool TRecordsDatabase::Remove(const QUuid& runId) {
    FLastError.clear();
    if (!krecords::BeginWrite(FDb, FLocation.Backend, &FLastError))
        return false;
    const auto runKey = RunKey(runId);
    // A run that is not there (key -1) deletes nothing; the empty transaction is committed and the
    // commit's result is returned.
    bool done = runKey.has_value();
    if (done && *runKey >= 0) {
        for (const char* table : {"run_failure", "run_channel", "run"}) {
            const QString sql = QStringLiteral("DELETE FROM %1 WHERE run_key = ?").arg(table);
            // After a failed delete, the remaining deletes are skipped and the transaction is
            // rolled back.
            done = done && Run(FDb, sql, {*runKey}, &FLastError).has_value();
        }
    }
    if (!done) {
        krecords::Rollback(FDb);
        return false;
    }
    return krecords::Commit(FDb, &FLastError);
}

// Gives the ids in run_key order, or nullopt when the query fails.
std::optional<std::vector<QUuid>> TRecordsDatabase::RunIds() {
    FLastError.clear();
    auto query =
        Run(FDb, QStringLiteral("SELECT run_id FROM run ORDER BY run_key"), {}, &FLastError);
    if (!query)
        return std::nullopt;
    std::vector<QUuid> ids;
    while (query->next())
        ids.push_back(QUuid::fromString(query->value(0).toString()));
    return ids;
}
