/*
 * Sends finished runs to the configured database or, for a PostgreSQL server, falls back to a
 * local SQLite spool. Two connections are held, one to the configured database and one to the
 * spool. Each is opened the first time it is needed and then kept. Record checks the run first. On
 * SQLite it inserts once and reports the outcome as it stands. On a server it calls
 * InsertOnServer, which can retry once on a new connection, spools the run when that fails, and
 * otherwise drains the spool with Sync. Sync and Waiting do nothing for SQLite or when no spool
 * file exists.
 */
#include "records/RecordsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

TRecordsStore::TRecordsStore(TRecordsLocation location, QString spoolPath)
    : FLocation(std::move(location)), FSpoolPath(std::move(spoolPath)) {}

QString TRecordsStore::DefaultSpoolPath() {
    // Empty when Qt finds no writable data folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(QStringLiteral("qualifications-en-attente.sqlite"));
}

bool TRecordsStore::OpenDatabase(QString* error) {
    // An open connection is reused as is; a failed open leaves it closed, so the next call tries
    // again.
    if (FDatabase.IsOpen())
        return true;
    if (FDatabase.Open(FLocation))
        return true;
    *error = FDatabase.LastError();
    return false;
}

bool TRecordsStore::OpenSpool(QString* error) {
    if (FSpool.IsOpen())
        return true;
    // A default location is SQLite, so only the path needs setting.
    TRecordsLocation spool;
    spool.FilePath = FSpoolPath;
    if (FSpool.Open(spool))
        return true;
    *error = FSpool.LastError();
    return false;
}

TRecordsDatabase* TRecordsStore::Database(QString* error) {
    return OpenDatabase(error) ? &FDatabase : nullptr;
}

// A connection that the server dropped since its last use fails once; the
// write is tried again on a new one before the run goes to the spool. Both
// tries are safe: a run already there is not written twice.
TInsertOutcome TRecordsStore::InsertOnServer(const TRunRecord& run, QString* error) {
    // At most two tries. If the connection was already open and the insert fails, it is closed and
    // a second try opens a new one. A connection opened on this same try gets no retry, and a
    // failed open returns at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool wasOpen = FDatabase.IsOpen();
        if (!OpenDatabase(error))
            return TInsertOutcome::Failed;
        const TInsertOutcome outcome = FDatabase.Insert(run);
        if (outcome != TInsertOutcome::Failed)
            return outcome;
        *error = FDatabase.LastError();
        // Closing makes the next OpenDatabase build a new connection instead of reusing the failed
        // one.
        FDatabase.Close();
        if (!wasOpen)
            break;
    }
    return TInsertOutcome::Failed;
}

TRecordResult TRecordsStore::Record(const TRunRecord& run) {
    // Invalid runs go nowhere, neither to the database nor to the spool.
    if (QString problem = RunRecordProblem(run); !problem.isEmpty())
        return {TRecordOutcome::Failed, problem};
    QString error;
    // A SQLite file has no spool: a failed insert is final.
    if (FLocation.Backend == TRecordsBackend::SQLite) {
        if (!OpenDatabase(&error))
            return {TRecordOutcome::Failed, error};
        switch (FDatabase.Insert(run)) {
        case TInsertOutcome::Inserted:
            return {TRecordOutcome::Recorded, {}};
        case TInsertOutcome::AlreadyThere:
            return {TRecordOutcome::AlreadyRecorded, {}};
        case TInsertOutcome::Failed:
            break;
        }
        return {TRecordOutcome::Failed, FDatabase.LastError()};
    }
    const TInsertOutcome outcome = InsertOnServer(run, &error);
    // The Spooled outcome still carries the server's error, so the caller can say why the run was
    // kept locally.
    if (outcome == TInsertOutcome::Failed)
        return Spool(run, error);
    // The server is there: what waited goes now. Its failure leaves the runs
    // waiting and does not change this run's outcome.
    if (QFileInfo::exists(FSpoolPath))
        Sync();
    return {outcome == TInsertOutcome::Inserted ? TRecordOutcome::Recorded
                                                : TRecordOutcome::AlreadyRecorded,
            {}};
}

TRecordResult TRecordsStore::Spool(const TRunRecord& run, const QString& serverError) {
    QString spoolError;
    if (OpenSpool(&spoolError)) {
        // A run already in the spool also counts as spooled.
        if (FSpool.Insert(run) != TInsertOutcome::Failed)
            return {TRecordOutcome::Spooled, serverError};
        spoolError = FSpool.LastError();
    }
    return {TRecordOutcome::Failed,
            QStringLiteral("L'essai n'a été gardé ni par le serveur (%1) ni dans la file d'attente "
                           "locale (%2).")
                .arg(serverError, spoolError)};
}

TSyncResult TRecordsStore::Sync() {
    TSyncResult result;
    if (FLocation.Backend == TRecordsBackend::SQLite || !QFileInfo::exists(FSpoolPath))
        return result;
    if (!OpenSpool(&result.Error))
        return result;
    const auto ids = FSpool.RunIds();
    if (!ids) {
        result.Error = FSpool.LastError();
        return result;
    }
    // Starts at the number of ids and drops by one for each run sent or found gone, so after a
    // stop it counts the runs still waiting.
    result.Waiting = qint64(ids->size());
    for (const QUuid& id : *ids) {
        const auto run = FSpool.Load(id);
        if (!run) {
            // No run with an empty LastError means the id is simply gone; with an error set,
            // reading stops.
            if (!FSpool.LastError().isEmpty()) {
                result.Error = FSpool.LastError();
                break;
            }
            --result.Waiting; // another process sent it meanwhile
            continue;
        }
        // Runs go in the order RunIds gave them. The first server failure stops the loop, leaving
        // its error in result.Error.
        const TInsertOutcome outcome = InsertOnServer(*run, &result.Error);
        if (outcome == TInsertOutcome::Failed)
            break;
        // A first try that failed before the retry succeeded leaves its text in result.Error, so
        // it is cleared here.
        result.Error.clear();
        // Only after the server's commit: a failure here sends it again later,
        // which the server takes as already there.
        if (!FSpool.Remove(id)) {
            result.Error = FSpool.LastError();
            break;
        }
        --result.Waiting;
        // The ternary picks which counter to increment: an insert counts as Sent, a run the server
        // already had counts as AlreadyThere.
        ++(outcome == TInsertOutcome::Inserted ? result.Sent : result.AlreadyThere);
    }
    return result;
}

std::optional<qint64> TRecordsStore::Waiting(QString* error) {
    // No spooling backend or no spool file means nothing waits, and no spool is opened.
    if (FLocation.Backend == TRecordsBackend::SQLite || !QFileInfo::exists(FSpoolPath))
        return 0;
    if (!OpenSpool(error))
        return std::nullopt;
    const auto ids = FSpool.RunIds();
    if (!ids) {
        *error = FSpool.LastError();
        return std::nullopt;
    }
    return qint64(ids->size());
}
