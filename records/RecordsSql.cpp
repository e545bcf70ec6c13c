/*
 * Thin layer over Qt SQL shared by the records code. Run executes one statement, directly when no
 * values are bound and prepared with positional values otherwise. On failure it returns nothing
 * and sets the caller's error. BeginWrite, Commit and Rollback issue plain transaction statements
 * on the connection, with SQLite taking its write lock at BEGIN. ErrorText turns a QSqlError into
 * a French cause picked from the backend's native code, followed by the database's own text.
 */
#include "records/RecordsSql.h"

namespace krecords {

namespace {

// SQLite's primary result codes that a user can act on.
QString SqliteCause(int code) {
    // Masking with 0xff keeps SQLite's primary result code out of an extended one; for example,
    // 261 & 0xff gives 5, a busy database. A native code that is not a number converts to 0 and
    // falls through to no cause.
    switch (code & 0xff) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return QStringLiteral("base occupée par un autre programme");
    case 8: // SQLITE_READONLY
        return QStringLiteral("base en lecture seule");
    case 10: // SQLITE_IOERR
        return QStringLiteral("erreur d'entrée-sortie du disque");
    case 11: // SQLITE_CORRUPT
        return QStringLiteral("fichier de base endommagé");
    case 13: // SQLITE_FULL
        return QStringLiteral("disque plein");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral("fichier impossible à ouvrir");
    case 23: // SQLITE_AUTH
        return QStringLiteral("accès refusé");
    case 26: // SQLITE_NOTADB
        return QStringLiteral("ce fichier n'est pas une base SQLite");
    default:
        return {};
    }
}

// PostgreSQL's SQLSTATE classes that a user can act on.
QString PostgresCause(const QString& state) {
    // The checks run in this order: 53100 is tested before the broader "53" class so that its more
    // precise text wins.
    if (state.startsWith(QLatin1String("08")))
        return QStringLiteral("connexion au serveur perdue");
    if (state == QLatin1String("53100"))
        return QStringLiteral("disque du serveur plein");
    if (state.startsWith(QLatin1String("53")))
        return QStringLiteral("ressources du serveur épuisées");
    if (state == QLatin1String("42501"))
        return QStringLiteral("droits insuffisants sur la base");
    if (state == QLatin1String("25006"))
        return QStringLiteral("base en lecture seule");
    if (state == QLatin1String("57014"))
        return QStringLiteral("requête interrompue (délai dépassé)");
    if (state.startsWith(QLatin1String("57P")))
        return QStringLiteral("serveur arrêté");
    return {};
}

} // namespace

QVariant Text(const QString& text) {
    // Keeps a null QString out of the bindings, where it would be bound as SQL NULL.
    return QVariant(text.isNull() ? QStringLiteral("") : text);
}

TRecordsBackend BackendOf(const QSqlDatabase& db) {
    // Any driver other than QPSQL counts as SQLite.
    return db.driverName() == QLatin1String("QPSQL") ? TRecordsBackend::PostgreSQL
                                                     : TRecordsBackend::SQLite;
}

std::optional<QSqlQuery> Run(QSqlDatabase& db, const QString& sql, const QVariantList& values,
                             QString* error) {
    QSqlQuery query(db);
    // Forward-only results need no row cache; callers read the rows once, with next().
    query.setForwardOnly(true);
    // Without values, run it as it is: PostgreSQL cannot prepare DDL.
    if (values.isEmpty()) {
        if (query.exec(sql))
            return query;
        *error = ErrorText(query.lastError(), BackendOf(db));
        return std::nullopt;
    }
    // Values bind to the ? placeholders by position, so the list must follow the order of the
    // placeholders.
    if (!query.prepare(sql)) {
        *error = ErrorText(query.lastError(), BackendOf(db));
        return std::nullopt;
    }
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *error = ErrorText(query.lastError(), BackendOf(db));
        return std::nullopt;
    }
    // The query is returned positioned before its first row.
    return query;
}

bool BeginWrite(QSqlDatabase& db, TRecordsBackend backend, QString* error) {
    QSqlQuery query(db);
    const bool sqlite = backend == TRecordsBackend::SQLite;
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so a busy database fails here, before
    // anything has been written.
    if (query.exec(sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return true;
    *error = ErrorText(query.lastError(), BackendOf(db));
    return false;
}

bool Commit(QSqlDatabase& db, QString* error) {
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("COMMIT")))
        return true;
    *error = ErrorText(query.lastError(), BackendOf(db));
    // Rolls back so the connection is not left inside a transaction after a failed COMMIT; the
    // error set just above is kept.
    Rollback(db);
    return false;
}

void Rollback(QSqlDatabase& db) {
    QSqlQuery query(db);
    // The result is ignored, so this also serves when no transaction is open.
    query.exec(QStringLiteral("ROLLBACK"));
}

QString ErrorText(const QSqlError& error, TRecordsBackend backend) {
    const QString code = error.nativeErrorCode();
    QString cause =
        backend == TRecordsBackend::SQLite ? SqliteCause(code.toInt()) : PostgresCause(code);
    // The database's text is preferred and the driver's text is the fallback. For example, cause
    // "disque plein" with words "database or disk is full" gives "disque plein (database or disk
    // is full)".
    QString words = error.databaseText().trimmed();
    if (words.isEmpty())
        words = error.driverText().trimmed();
    if (cause.isEmpty())
        return words;
    return words.isEmpty() ? cause : QStringLiteral("%1 (%2)").arg(cause, words);
}

} // namespace krecords
