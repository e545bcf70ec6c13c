// Small helpers over Qt SQL shared by the results store: statements with
// bound values only, write transactions per backend, and error texts in French.
#pragma once

#include "records/RecordsLocation.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

#include <optional>

namespace krecords {

// A QString bound as is: Qt binds a null QString as SQL NULL, which the
// schema's NOT NULL columns refuse, so a null string becomes an empty one.
QVariant Text(const QString& text);

// Prepares sql, binds values in order and runs it; nothing, with why, on failure.
std::optional<QSqlQuery> Run(QSqlDatabase& db, const QString& sql, const QVariantList& values,
                             QString* error);

// Starts a transaction that writes: SQLite takes its write lock at once (so
// that waiting happens at the start, under the busy time-out, never halfway);
// PostgreSQL a plain one.
bool BeginWrite(QSqlDatabase& db, TRecordsBackend backend, QString* error);
bool Commit(QSqlDatabase& db, QString* error);
void Rollback(QSqlDatabase& db);

// The cause of a failed statement in French ("disque plein", "base en lecture
// seule", ...) followed by the database's own words.
QString ErrorText(const QSqlError& error, TRecordsBackend backend);
TRecordsBackend BackendOf(const QSqlDatabase& db);

} // namespace krecords
