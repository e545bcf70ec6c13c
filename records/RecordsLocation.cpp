#include "records/RecordsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <set>

namespace {

const QString kForms = QStringLiteral(
    "Formes acceptées : postgresql://utilisateur@serveur[:port]/base, "
    "sqlite:///chemin/absolu/fichier.sqlite, ou rien pour la base locale par défaut.");

const QString kPasswordAdvice = QStringLiteral(
    "Le mot de passe ne fait pas partie de l'adresse de la base de résultats : mettez-le "
    "dans ~/.pgpass (ou le fichier que nomme PGPASSFILE) ou dans la variable PGPASSWORD.");

// The error pointer may be null. Returning false lets ApplyParameter return the result directly.
bool Fail(QString* error, const QString& why) {
    if (error != nullptr)
        *error = why;
    return false;
}

std::optional<TRecordsLocation> ParseSqlite(const QString& text, QString* error) {
    QString rest = text.mid(int(qstrlen("sqlite:")));
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    const QString path = QUrl::fromPercentEncoding(rest.toUtf8());
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.endsWith(QLatin1Char('/'))) {
        Fail(error, QStringLiteral("Le fichier d'une base SQLite se donne par son chemin absolu : "
                                   "sqlite:///chemin/fichier.sqlite."));
        return std::nullopt;
    }
    TRecordsLocation location;
    // cleanPath drops "." and ".." steps and doubled slashes.
    location.FilePath = QDir::cleanPath(path);
    return location;
}

std::optional<int> ParsePort(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok);
    // toInt fails on anything but an integer, and 0 stays free to mean "no port given".
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

bool ApplyParameter(TRecordsLocation& location, const QString& key, const QString& value,
                    QString* error) {
    static const std::set<QString> sslModes{"disable", "allow",     "prefer",
                                            "require", "verify-ca", "verify-full"};
    if (key == QLatin1String("password"))
        return Fail(error, kPasswordAdvice);
    if (key == QLatin1String("host")) {
        if (!location.Host.isEmpty() || value.isEmpty())
            return Fail(error,
                        QStringLiteral("Le serveur de la base est donné deux fois, ou vide."));
        location.Host = value;
    } else if (key == QLatin1String("port")) {
        const auto port = ParsePort(value);
        // As for host: a port in the authority and a port= parameter together are refused.
        if (location.Port != 0 || !port)
            return Fail(error, QStringLiteral("Port de la base invalide ou donné deux fois : "
                                              "un nombre de 1 à 65535."));
        location.Port = *port;
    } else if (key == QLatin1String("sslmode")) {
        if (sslModes.count(value) == 0)
            return Fail(error, QStringLiteral("sslmode invalide : disable, allow, prefer, require, "
                                              "verify-ca ou verify-full."));
        location.SslMode = value;
    } else if (key == QLatin1String("connect_timeout")) {
        bool ok = false;
        const int seconds = value.toInt(&ok);
        if (!ok || seconds < 1 || seconds > 3600)
            return Fail(error, QStringLiteral("connect_timeout invalide : un nombre de secondes "
                                              "de 1 à 3600."));
        location.ConnectTimeoutS = seconds;
    } else {
        return Fail(error, QStringLiteral("Paramètre inconnu « %1 » dans l'adresse de la base ; "
                                          "connus : host, port, sslmode, connect_timeout.")
                               .arg(key));
    }
    return true;
}

// What stands before '@' in the URL's authority: where a password would be.
QString UserInfo(const QString& url) {
    const QString afterScheme = url.section(QLatin1String("://"), 1);
    const int end = afterScheme.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    const QString authority = end < 0 ? afterScheme : afterScheme.left(end);
    const int at = authority.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QString() : authority.left(at);
}

std::optional<TRecordsLocation> ParsePostgres(const QString& text, QString* error) {
    const QUrl url(text, QUrl::StrictMode);
    // Checked on the raw text before the URL's validity, so a password is refused even in a
    // malformed address.
    if (UserInfo(text).contains(QLatin1Char(':'))) {
        Fail(error, kPasswordAdvice);
        return std::nullopt;
    }
    if (!url.isValid() || url.hasFragment()) {
        Fail(error, QStringLiteral("Adresse PostgreSQL mal formée. ") + kForms);
        return std::nullopt;
    }
    TRecordsLocation location;
    location.Backend = TRecordsBackend::PostgreSQL;
    location.User = url.userName(QUrl::FullyDecoded);
    location.Host = url.host(QUrl::FullyDecoded);
    // QUrl gives -1 when no port is written, and Port then stays 0.
    if (url.port() > 0)
        location.Port = url.port();
    // The path "/base" gives "base"; an empty path or one like "/a/b" is refused.
    location.Database = url.path(QUrl::FullyDecoded).mid(1);
    if (location.Database.isEmpty() || location.Database.contains(QLatin1Char('/'))) {
        Fail(error, QStringLiteral("Indiquez la base après le serveur : "
                                   "postgresql://utilisateur@serveur/base."));
        return std::nullopt;
    }
    std::set<QString> seen;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items) {
        // A key seen before is refused before it is applied.
        if (!seen.insert(key).second) {
            Fail(error, QStringLiteral("Paramètre « %1 » donné deux fois.").arg(key));
            return std::nullopt;
        }
        if (!ApplyParameter(location, key, value, error))
            return std::nullopt;
    }
    return location;
}

} // namespace

void TRecordsLocation::UseProgramNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrine"));
    QCoreApplication::setApplicationName(QStringLiteral("kestrine256"));
}

QString TRecordsLocation::DefaultFilePath() {
    // Empty when no writable data folder exists, and the default location then has an empty
    // FilePath.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(QStringLiteral("qualifications.sqlite"));
}

TRecordsLocation TRecordsLocation::DefaultLocation() {
    TRecordsLocation location;
    location.FilePath = DefaultFilePath();
    return location;
}

std::optional<TRecordsLocation> TRecordsLocation::Parse(const QString& text, QString* error) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return DefaultLocation();
    // The scheme is the text before the first ':', lower-cased. The contains check keeps plain
    // "sqlite" from being taken as a scheme.
    const QString scheme = trimmed.section(QLatin1Char(':'), 0, 0).toLower();
    if (trimmed.contains(QLatin1Char(':')) && scheme == QLatin1String("sqlite"))
        return ParseSqlite(trimmed, error);
    if (trimmed.contains(QLatin1String("://")) &&
        (scheme == QLatin1String("postgresql") || scheme == QLatin1String("postgres")))
        return ParsePostgres(trimmed, error);
    if (QDir::isAbsolutePath(trimmed))
        Fail(error, QStringLiteral("Un fichier SQLite se donne sous la forme sqlite://%1.")
                        .arg(QString::fromUtf8(QUrl::toPercentEncoding(trimmed, "/"))));
    else if (trimmed.contains(QLatin1String("://")))
        Fail(error,
             QStringLiteral("Type de base non pris en charge : « %1 ». ").arg(scheme) + kForms);
    else
        Fail(error, QStringLiteral("Adresse de base de résultats non reconnue. ") + kForms);
    return std::nullopt;
}

QString TRecordsLocation::DisplayText() const {
    if (Backend == TRecordsBackend::SQLite)
        return FilePath;
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(User);
    // A host starting with '/' is libpq's socket folder. A URL host cannot hold it, so it goes
    // into the query, and the port goes with it.
    const bool socketFolder = Host.startsWith(QLatin1Char('/'));
    url.setHost(socketFolder ? QString() : Host);
    if (Port != 0 && !socketFolder)
        url.setPort(Port);
    url.setPath(QLatin1Char('/') + Database);
    QUrlQuery query;
    if (socketFolder) {
        query.addQueryItem(QStringLiteral("host"), Host);
        if (Port != 0)
            query.addQueryItem(QStringLiteral("port"), QString::number(Port));
    }
    if (!SslMode.isEmpty())
        query.addQueryItem(QStringLiteral("sslmode"), SslMode);
    url.setQuery(query);
    // EncodeSpaces keeps spaces in names percent-encoded in the shown text.
    QString text = url.toString(QUrl::RemovePassword | QUrl::EncodeSpaces);
    // QUrl drops an empty authority; libpq's form keeps it ("postgresql:///base").
    const QString scheme = QStringLiteral("postgresql:");
    if (!text.startsWith(scheme + QStringLiteral("//")))
        text.insert(scheme.size(), QStringLiteral("//"));
    return text;
}
