// One connection to a results database (a SQLite file or a PostgreSQL
// server): opened with its migrations, runs written whole in one transaction
// and read back. A run's UUID is its key: writing a run that is already there
// changes nothing and says so, however many connections or processes write at
// once. Use an object from one thread only (Qt SQL's rule for connections).
#pragma once

#include "records/RecordsLocation.h"
#include "records/RecordsSchema.h"
#include "records/RunRecord.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <optional>
#include <vector>

enum class TInsertOutcome { Inserted, AlreadyThere, Failed };

class TRecordsDatabase {
public:
    TRecordsDatabase();
    ~TRecordsDatabase();
    TRecordsDatabase(const TRecordsDatabase&) = delete;
    TRecordsDatabase& operator=(const TRecordsDatabase&) = delete;

    // Connects, creates a missing SQLite file with its folder, refuses a
    // database whose schema is newer than the program's (leaving it as it
    // was) and runs the migrations an older one needs. A SQLite file is put
    // in write-ahead-log mode, so that several processes may write it.
    bool Open(const TRecordsLocation& location);
    void Close();
    bool IsOpen() const;
    const TRecordsLocation& Location() const { return FLocation; }
    TRecordsBackend Backend() const { return FLocation.Backend; }
    // Why the last call failed, in French; empty after a success.
    const QString& LastError() const { return FLastError; }
    int SchemaVersion() const { return FSchemaVersion; }

    // The run and its channel rows in one transaction: all or nothing.
    TInsertOutcome Insert(const TRunRecord& run);
    // Nothing with an empty LastError() when no such run is there.
    std::optional<TRunRecord> Load(const QUuid& runId);
    // The run and its rows; true also when it was not there.
    bool Remove(const QUuid& runId);
    // Every run's UUID, in the order they were written here.
    std::optional<std::vector<QUuid>> RunIds();

    // The open connection, for the history's queries and the checks.
    QSqlDatabase& Connection() { return FDb; }

    // The migration steps Open() runs instead of the program's own.
    void SetMigrationSteps(std::vector<TMigrationStep> steps);
    // Called inside each insert's transaction, after its rows and before the
    // commit (the tests stop a process there).
    void SetBeforeCommit(std::function<void()> hook) { FBeforeCommit = std::move(hook); }

private:
    bool OpenConnection();
    bool PrepareSqlite();
    bool Fail(const QString& error);
    TInsertOutcome InsertInTransaction(const TRunRecord& run);
    bool InsertChannels(qint64 runKey, const TRunRecord& run);
    bool InsertFailures(qint64 runKey, const TRunRecord& run);
    std::optional<qint64> RunKey(const QUuid& runId);

    TRecordsLocation FLocation;
    QString FConnectionName;
    QSqlDatabase FDb;
    std::optional<QSqlQuery> FInsertRun;
    std::optional<QSqlQuery> FInsertChannels;
    std::vector<TMigrationStep> FSteps;
    int FSchemaVersion = 0;
    QString FLastError;
    std::function<void()> FBeforeCommit;
};
