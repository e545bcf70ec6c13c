// Where a finished run goes: the configured results database and, when that
// database is a PostgreSQL server that cannot be reached or fails during the
// write, a local SQLite spool with the same schema. Sync() sends the spooled
// runs to the server, each removed from the spool only once the server has
// committed it; a run the server already has (its earlier answer lost) is not
// written twice. Recording to the server also sends what waits.
// One thread only, as for every Qt SQL connection.
#pragma once

#include "records/RecordsDatabase.h"
#include "records/RecordsLocation.h"
#include "records/RunRecord.h"

#include <optional>

enum class TRecordOutcome {
    Recorded,        // written to the database
    AlreadyRecorded, // the database already had this run: nothing changed
    Spooled,         // the server could not take it: kept in the local spool
    Failed,          // kept nowhere
};

struct TRecordResult {
    TRecordOutcome Outcome = TRecordOutcome::Failed;
    // Spooled: why the server did not take it; Failed: why nothing kept it.
    QString Error;
};

struct TSyncResult {
    int Sent = 0;         // runs the server took
    int AlreadyThere = 0; // runs the server had already (taken from the spool all the same)
    qint64 Waiting = 0;   // runs still in the spool
    QString Error;        // why sending stopped; empty when nothing is left to send
};

class TRecordsStore {
public:
    explicit TRecordsStore(TRecordsLocation location, QString spoolPath = DefaultSpoolPath());
    TRecordsStore(const TRecordsStore&) = delete;
    TRecordsStore& operator=(const TRecordsStore&) = delete;

    // qualifications-en-attente.sqlite in QStandardPaths::AppDataLocation.
    static QString DefaultSpoolPath();

    const TRecordsLocation& Location() const { return FLocation; }
    const QString& SpoolPath() const { return FSpoolPath; }

    TRecordResult Record(const TRunRecord& run);
    TSyncResult Sync();
    // Runs waiting in the spool; nothing, with why, when it cannot be read.
    std::optional<qint64> Waiting(QString* error);
    // The configured database, opened on first use (for the history).
    TRecordsDatabase* Database(QString* error);

private:
    bool OpenDatabase(QString* error);
    bool OpenSpool(QString* error);
    TInsertOutcome InsertOnServer(const TRunRecord& run, QString* error);
    TRecordResult Spool(const TRunRecord& run, const QString& serverError);

    TRecordsLocation FLocation;
    QString FSpoolPath;
    TRecordsDatabase FDatabase;
    TRecordsDatabase FSpool;
};
