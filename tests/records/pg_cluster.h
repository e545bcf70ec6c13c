// A throwaway PostgreSQL cluster for the tests and benchmarks of the results
// database: initdb and pg_ctl from Debian's server package, in a fresh folder
// under /tmp, on a free port, with its Unix socket in that folder. Run as
// root, the server runs as the unprivileged user "nobody" (PostgreSQL refuses
// root), the folder handed to that user; otherwise as the current user.
//
// It is always stopped and its folder removed: by the destructor, and, should
// the process die any other way (a crash, SIGKILL, a time-out), by a small
// watcher process in its own session that waits for this process's end on a
// pipe, then stops the server at once ("immediate") and removes the folder.
//
// Local connections (the socket) need no password; TCP connections on
// 127.0.0.1 need one (scram-sha-256), for the roles a test creates.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace kestrine::test {

class TPgCluster {
public:
    static constexpr const char* kSuperUser = "kestrine";

    TPgCluster();
    ~TPgCluster();
    TPgCluster(const TPgCluster&) = delete;
    TPgCluster& operator=(const TPgCluster&) = delete;

    // The folder of initdb and pg_ctl (KESTRINE_PG_BINDIR, else the newest
    // /usr/lib/postgresql/N/bin); empty when the server is not installed.
    static QString ServerBinDir();

    // Creates the cluster on the first start; waits until it accepts connections.
    bool Start();
    // A clean shutdown that waits for the sessions to end ("fast").
    bool Stop();
    // As a crash: open transactions are lost, the server stops at once.
    bool Kill();
    bool Running() const { return FRunning; }
    // Why the last call failed, with the end of the server's log.
    const QString& Error() const { return FError; }

    QString SocketDir() const { return FRoot; }
    int Port() const { return FPort; }
    // postgresql://user@/database?host=<socket folder>&port=<port>
    QString Url(const QString& database, const QString& user = kSuperUser) const;
    // postgresql://user@127.0.0.1:<port>/database (needs a password)
    QString TcpUrl(const QString& database, const QString& user) const;

    // Statements run as the superuser, in database.
    bool Execute(const QString& sql, const QString& database = QStringLiteral("postgres"));
    std::optional<qint64> Number(const QString& sql,
                                 const QString& database = QStringLiteral("postgres"));
    // Every row of a query, its columns joined by '|'.
    std::optional<QStringList> Rows(const QString& sql, const QString& database);
    // A new empty database.
    bool CreateDatabase(const QString& name);

private:
    bool Initialise();
    bool RunTool(const QString& tool, const QStringList& arguments, int timeoutS);
    bool StartWatcher();
    void StopWatcher();
    bool Fail(const QString& why);

    QString FBinDir;
    QString FRoot; // the cluster's folder; also its socket folder
    QString FData;
    int FPort = 0;
    bool FInitialised = false;
    bool FRunning = false;
    uid_t FUid = 0;
    gid_t FGid = 0;
    bool FSwitchUser = false;
    int FWatcherPipe = -1;
    pid_t FWatcher = -1;
    QString FError;
};

} // namespace kestrine::test
