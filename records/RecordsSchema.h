// The tables of the results database, one schema for SQLite and PostgreSQL,
// and the migrations that bring an older database up to this program's
// version. A database newer than the program is refused, never altered.
//
// Version 1:
//   schema_version  one row per migration applied (version, when, by which program)
//   plan_text       each plan's content once, keyed by its SHA-256
//   run             one row per run, keyed by run_key; run_id (the run's UUID) unique
//   run_channel     256 rows per run: diagnoses, partners, errors, coverage
//   run_failure     one row per diagnosis of a failing channel: the failure
//                   statistics read this small table, not 256 rows per run
#pragma once

#include "records/RecordsLocation.h"

#include <QSqlDatabase>
#include <QStringList>

#include <optional>
#include <vector>

struct TMigrationStep {
    int Version = 0;        // the schema's version once the step has run
    QStringList Statements; // may hold {KEY} and {WITHOUT ROWID}, set per backend
};

class TRecordsSchema {
public:
    static constexpr int kVersion = 1;

    // The program's steps, oldest first; the last one's version is kVersion.
    static const std::vector<TMigrationStep>& Steps();

    // A statement of a step for one backend: {KEY} is the run's generated
    // integer key, {WITHOUT ROWID} a SQLite table stored in its key's order.
    static QString ForBackend(QString statement, TRecordsBackend backend);

    // The schema version of an open database without changing anything in
    // it: 0 when it is empty. Nothing, with why, when it holds other tables
    // than ours or cannot be read. Errors here are causes in French, to
    // follow "La base ... ne peut être ouverte : ".
    static std::optional<int> ReadVersion(QSqlDatabase& db, QString* error);

    // Why a version above the steps' last one is refused, in French.
    static QString NewerVersionProblem(int found, int known);

    // Runs the steps above the database's version in one transaction; on any
    // failure nothing is changed. Another process migrating at the same time
    // waits (SQLite's write lock, PostgreSQL's advisory lock) and finds the
    // work done.
    static bool Migrate(QSqlDatabase& db, TRecordsBackend backend,
                        const std::vector<TMigrationStep>& steps, QString* error);
};
