// What `db check` reports: the schema version, the counts, and whether the
// database is whole (SQLite's own integrity check and foreign keys; on both
// backends, every run with its 256 channel rows and its failure rows agreeing
// with them).
#pragma once

#include "records/RecordsDatabase.h"

#include <QStringList>

#include <optional>

struct TRecordsCheck {
    int SchemaVersion = 0;
    qint64 Runs = 0;
    qint64 ChannelRows = 0;
    qint64 FailureRows = 0;
    qint64 Plans = 0;
    QStringList Problems; // in French, at most kMaxCheckProblems and a line for the rest

    bool Ok() const { return Problems.isEmpty(); }
};

inline constexpr int kMaxCheckProblems = 50;

// Nothing, with why in error, when the database cannot be read.
std::optional<TRecordsCheck> CheckRecords(TRecordsDatabase& database, QString* error);
