/*
 * Creates, runs and removes a scratch PostgreSQL cluster: initdb and pg_ctl run as child
 * processes, and queries go through Qt's QPSQL driver over the cluster's Unix socket. The
 * constructor finds the server programs and makes the folder under /tmp. As root, it hands that
 * folder to "nobody". It then spawns a watcher shell that, once this process's end of a pipe
 * closes, stops the server and deletes the folder. Start initialises the data folder once, then
 * launches the server on a loopback port, retrying when the port clashes. Most failures store
 * their reason through Fail, which Error returns.
 */
#include "tests/records/pg_cluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QVersionNumber>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is handed the current environment through environ.
extern char** environ;

namespace kestrine::test {

namespace {

// Generous: initdb and a start take seconds on a loaded machine.
constexpr int kToolTimeoutS = 180;

// The watcher: waits for the end of the process that holds the other end of
// its standard input, then stops the server and removes the folder.
constexpr const char* kWatcherScript = "root=$1; data=$2; shift 2\n"
                                       "cat >/dev/null\n"
                                       "\"$@\" -D \"$data\" -m immediate -w -t 60 stop\n"
                                       "rm -rf -- \"$root\"\n";

// Binds to port 0 on loopback so the kernel picks a free port, reads the port back with
// getsockname, then closes the socket. Any failure gives 0. The port is only known to be free at
// that moment, which is why Start retries.
int FreeTcpPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// The last 2000 bytes of a file, or empty when it cannot be opened, so failure messages stay
// short.
QString Tail(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    return QString::fromUtf8(all.right(2000));
}

// Makes every connection name unique, even across threads.
std::atomic<int> gConnections{0};

} // namespace

// A set KESTRINE_PG_BINDIR always wins: if it lacks initdb the result is empty, with no fallback.
// Otherwise versions are compared as numbers, not text: with folders 9 and 16, 16 is chosen. A
// folder name that does not parse as a version never beats the empty starting version.
QString TPgCluster::ServerBinDir() {
    const QByteArray forced = qgetenv("KESTRINE_PG_BINDIR");
    if (!forced.isEmpty())
        return QFile::exists(QString::fromLocal8Bit(forced) + "/initdb")
                   ? QString::fromLocal8Bit(forced)
                   : QString();
    QString best;
    QVersionNumber bestVersion;
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(name + "/bin");
        const QVersionNumber version = QVersionNumber::fromString(name);
        if (QFile::exists(bin + "/initdb") && QFile::exists(bin + "/pg_ctl") &&
            version > bestVersion) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

TPgCluster::TPgCluster() : FBinDir(ServerBinDir()) {
    if (FBinDir.isEmpty()) {
        Fail(QStringLiteral("PostgreSQL server programs not found (/usr/lib/postgresql/*/bin)"));
        return;
    }
    // /tmp, not the build folder: the server's user must reach it, and a Unix
    // socket's path has a short limit.
    QByteArray pattern("/tmp/kestrine-pg-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail(QStringLiteral("mkdtemp: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    FRoot = QString::fromLocal8Bit(pattern);
    FData = FRoot + QStringLiteral("/data");
    // The server will not run as root, so the folder goes to "nobody", and every tool and the
    // watcher later switch to that user.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr ||
            ::chown(pattern.constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            Fail(QStringLiteral("no user \"nobody\" to run the server as"));
            return;
        }
        FUid = nobody->pw_uid;
        FGid = nobody->pw_gid;
        FSwitchUser = true;
    }
    // A watcher that fails to start leaves FWatcher at -1, and Start then refuses to run.
    StartWatcher();
}

// The server is stopped first. Closing the pipe in StopWatcher then lets the watcher's own stop
// find nothing running and remove the folder. Waiting for the watcher means the folder is gone
// when this returns.
TPgCluster::~TPgCluster() {
    if (FRunning)
        Stop();
    StopWatcher();
}

// Returns false so callers can write return Fail(...).
bool TPgCluster::Fail(const QString& why) {
    FError = why;
    return false;
}

// The shell gets "pg-cluster-watcher" as $0, the folder and data folder as $1 and $2, and the
// pg_ctl command, prefixed with setpriv when switching user, as the rest. Its standard input is
// the pipe's read end, and cat returns at end of file. That happens once every write end is
// closed, which this process's exit does however it dies. O_CLOEXEC keeps the write end out of
// initdb, pg_ctl and the server, which would otherwise hold it open.
bool TPgCluster::StartWatcher() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Fail(QStringLiteral("pipe2 failed"));
    QList<QByteArray> arguments{"/bin/sh",           "-c",
                                kWatcherScript,      "pg-cluster-watcher",
                                FRoot.toLocal8Bit(), FData.toLocal8Bit()};
    if (FSwitchUser)
        arguments << "/usr/bin/setpriv"
                  << "--reuid=" + QByteArray::number(FUid) << "--regid=" + QByteArray::number(FGid)
                  << "--clear-groups"
                  << "--";
    arguments << (FBinDir + QStringLiteral("/pg_ctl")).toLocal8Bit();
    std::vector<char*> argv;
    // argv points into the buffers held by arguments, so arguments must outlive the spawn.
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The watcher works from "/", so its working directory is never inside the folder it removes.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: a signal to this process's group leaves it running.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const int spawned =
        ::posix_spawn(&FWatcher, "/bin/sh", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    if (spawned != 0) {
        ::close(fds[1]);
        FWatcher = -1;
        return Fail(QStringLiteral("the watcher could not be started"));
    }
    // The write end stays open for this object's lifetime; closing it is the watcher's signal.
    FWatcherPipe = fds[1];
    return true;
}

// Blocks until the watcher has stopped the server and removed the folder; an interrupted wait is
// retried.
void TPgCluster::StopWatcher() {
    if (FWatcherPipe >= 0)
        ::close(FWatcherPipe);
    FWatcherPipe = -1;
    if (FWatcher > 0) {
        int status = 0;
        while (::waitpid(FWatcher, &status, 0) < 0 && errno == EINTR) {
        }
    }
    FWatcher = -1;
}

// Every PG* variable is removed, so inherited settings cannot redirect the tools. HOME points at
// the folder, and C.UTF-8 fixes the locale. Output and errors are merged so a failure message
// carries both. On a time-out the tool is killed and reaped. The failure text, including the log
// tail, is what Start inspects to recognise a port clash.
bool TPgCluster::RunTool(const QString& tool, const QStringList& arguments, int timeoutS) {
    QProcess process;
    process.setWorkingDirectory(FRoot);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) {
        if (key.startsWith(QLatin1String("PG")))
            environment.remove(key);
    }
    environment.insert(QStringLiteral("HOME"), FRoot);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = FBinDir + QLatin1Char('/') + tool;
    if (FSwitchUser) {
        process.start(QStringLiteral("/usr/bin/setpriv"),
                      QStringList{QStringLiteral("--reuid=%1").arg(FUid),
                                  QStringLiteral("--regid=%1").arg(FGid),
                                  QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
                          arguments);
    } else {
        process.start(program, arguments);
    }
    if (!process.waitForFinished(timeoutS * 1000)) {
        process.kill();
        process.waitForFinished();
        return Fail(QStringLiteral("%1 did not finish in %2 s").arg(tool).arg(timeoutS));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return Fail(QStringLiteral("%1 failed: %2\n--- server log ---\n%3")
                        .arg(tool, QString::fromLocal8Bit(process.readAll()),
                             Tail(FRoot + QStringLiteral("/server.log"))));
    return true;
}

// The superuser is kestrine, with trust on the socket and scram-sha-256 over TCP. --no-sync trades
// crash safety for speed. The appended lines come after the defaults, so they take effect: the
// socket lives in the folder, and the server listens on loopback only.
bool TPgCluster::Initialise() {
    if (!RunTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), FData, QStringLiteral("-U"),
                  QString::fromLatin1(kSuperUser), QStringLiteral("--auth-local=trust"),
                  QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                  QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")},
                 kToolTimeoutS))
        return false;
    QFile conf(FData + QStringLiteral("/postgresql.conf"));
    if (!conf.open(QIODevice::Append | QIODevice::Text))
        return Fail(QStringLiteral("postgresql.conf cannot be written"));
    conf.write(QStringLiteral("unix_socket_directories = '%1'\n"
                              "listen_addresses = '127.0.0.1'\n")
                   .arg(FRoot)
                   .toUtf8());
    // Set only after both steps succeed, so a later Start repeats nothing.
    FInitialised = true;
    return true;
}

bool TPgCluster::Start() {
    if (FRoot.isEmpty() || FWatcher < 0)
        return false;
    if (!FInitialised && !Initialise())
        return false;
    // A port another program took since it was chosen: try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first attempt keeps a port chosen earlier, so a restart after Stop or Kill keeps the
        // same Url. Retries pick a fresh port.
        if (FPort == 0 || attempt > 0)
            FPort = FreeTcpPort();
        if (RunTool(QStringLiteral("pg_ctl"),
                    {QStringLiteral("-D"), FData, QStringLiteral("-l"),
                     FRoot + QStringLiteral("/server.log"), QStringLiteral("-o"),
                     QStringLiteral("-p %1").arg(FPort), QStringLiteral("-w"), QStringLiteral("-t"),
                     QString::number(kToolTimeoutS), QStringLiteral("start")},
                    kToolTimeoutS + 10)) {
            FRunning = true;
            return true;
        }
        // Only a bind clash, recognised in the failure text, is worth another port. Any other
        // failure ends Start at once, with FError already set.
        if (!FError.contains(QLatin1String("could not bind")) &&
            !FError.contains(QLatin1String("already in use")))
            return false;
    }
    return false;
}

bool TPgCluster::Stop() {
    // Cleared before the call, so a stop that fails is not retried by the destructor.
    FRunning = false;
    return RunTool(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), FData, QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("-w"), QStringLiteral("-t"), QString::number(kToolTimeoutS),
                    QStringLiteral("stop")},
                   kToolTimeoutS + 10);
}

bool TPgCluster::Kill() {
    // Same as Stop except for the immediate mode.
    FRunning = false;
    return RunTool(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), FData, QStringLiteral("-m"), QStringLiteral("immediate"),
                    QStringLiteral("-w"), QStringLiteral("-t"), QString::number(kToolTimeoutS),
                    QStringLiteral("stop")},
                   kToolTimeoutS + 10);
}

// User and database are percent-encoded. The socket folder keeps its '/' unencoded, so the host
// query value stays a plain path.
QString TPgCluster::Url(const QString& database, const QString& user) const {
    return QStringLiteral("postgresql://%1@/%2?host=%3&port=%4")
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(user)),
             QString::fromUtf8(QUrl::toPercentEncoding(database)),
             QString::fromUtf8(QUrl::toPercentEncoding(FRoot, "/")))
        .arg(FPort);
}

QString TPgCluster::TcpUrl(const QString& database, const QString& user) const {
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(user)))
        .arg(FPort)
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(database)));
}

// The first column of the first row, read as an integer. No rows gives 0, as does a value that is
// not a number. A failed connection or query gives no value.
std::optional<qint64> TPgCluster::Number(const QString& sql, const QString& database) {
    const auto rows = Rows(sql, database);
    if (!rows)
        return std::nullopt;
    return rows->isEmpty() ? 0 : rows->front().section(QLatin1Char('|'), 0, 0).toLongLong();
}

// Each call opens its own connection, named pg-cluster-N, to the socket folder as the superuser;
// the socket needs no password. The inner scope destroys db and query before removeDatabase,
// because Qt warns when a connection still in use is removed.
std::optional<QStringList> TPgCluster::Rows(const QString& sql, const QString& database) {
    std::optional<QStringList> result;
    const QString name = QStringLiteral("pg-cluster-%1").arg(++gConnections);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(FRoot);
        db.setPort(FPort);
        db.setUserName(QString::fromLatin1(kSuperUser));
        db.setDatabaseName(database);
        if (!db.open()) {
            Fail(db.lastError().text());
        } else {
            QSqlQuery query(db);
            if (!query.exec(sql)) {
                Fail(query.lastError().text());
            } else {
                result.emplace();
                while (query.next()) {
                    QStringList columns;
                    // A NULL column reads back as an empty string.
                    for (int i = 0; i < query.record().count(); ++i)
                        columns << query.value(i).toString();
                    result->append(columns.join(QLatin1Char('|')));
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// Success means the statement ran; whatever it returned is ignored.
bool TPgCluster::Execute(const QString& sql, const QString& database) {
    return Number(sql, database).has_value();
}

bool TPgCluster::CreateDatabase(const QString& name) {
    // The name is the test's own, made of letters, digits and '_'.
    return Execute(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
}

} // namespace kestrine::test
