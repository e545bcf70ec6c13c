// Where the results database lives: a SQLite file (by default one in the
// user's data folder) or a shared PostgreSQL server, given as a URL.
//
// Accepted texts:
//   (empty)                                   the default file, DefaultFilePath()
//   sqlite:///absolute/path/file.sqlite       another file (percent-encoding allowed:
//   sqlite:/absolute/path/file.sqlite           %20 for a space, %25 for '%')
//   postgresql://[user@][host][:port]/database[?param=value&...]
//   postgres://...                            the same
// host is a name, an IPv4 address or [an IPv6 one]; left out, libpq's default
// (the local socket). The parameters are host (a name, an address or the
// folder of a Unix socket), port, sslmode (disable, allow, prefer, require,
// verify-ca, verify-full) and connect_timeout (seconds). A password is never
// part of the URL: libpq takes it from PGPASSWORD, the file PGPASSFILE names
// or ~/.pgpass, so that it is never kept in the program's settings, written
// in a log or shown in a message.
#pragma once

#include <QString>

#include <optional>

enum class TRecordsBackend { SQLite, PostgreSQL };

struct TRecordsLocation {
    TRecordsBackend Backend = TRecordsBackend::SQLite;
    QString FilePath; // SQLite: absolute path of the file

    // PostgreSQL; an empty field or a zero port leaves the choice to libpq.
    QString Host; // a name, an address, or the folder of a Unix socket
    int Port = 0;
    QString User;
    QString Database;
    QString SslMode;
    int ConnectTimeoutS = 10;

    // The names the window and the command line both take, so that they find
    // the same default file, spool and settings (Kestrine/kestrine256 under
    // the user's data and configuration folders). Call once, at start.
    static void UseProgramNames();
    // The default file: qualifications.sqlite in QStandardPaths::AppDataLocation.
    static QString DefaultFilePath();
    static TRecordsLocation DefaultLocation();
    // The location a text names, or nothing with why in French (never quoting
    // a password the text may hold).
    static std::optional<TRecordsLocation> Parse(const QString& text, QString* error);

    // For messages: the file's path or the URL, without secrets.
    QString DisplayText() const;

    bool operator==(const TRecordsLocation&) const = default;
};
