// The store in front of a real PostgreSQL server that goes away: stopped
// before a run, killed in the middle of a run's transaction, killed between
// runs, stopped after one, killed while the spool is being sent, and a commit
// whose answer never came back. Nothing is lost and nothing is written twice.
// Also: the password comes only from libpq's own sources, and the embedded
// SQLite path never spools.
#include "records/RecordsCheck.h"
#include "records/RecordsStore.h"
#include "tests/records/records_backends.h"
#include "tests/records/records_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace kestrine::test;
using Clock = std::chrono::steady_clock;

// Waits for a condition, polling, up to a deadline far beyond a passing run.
bool WaitFor(const std::function<bool()>& condition) {
    // Polls every 20 ms. It returns false only when the two-minute deadline passes.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QThread::msleep(20);
    }
    return true;
}

class RecordsStoreTest : public testing::Test {
protected:
    void SetUp() override {
        KESTRINE_NEED_POSTGRES();
        // FCount is shared by all tests and only grows, so each test gets a database of its own:
        // store_1, store_2, and so on.
        FName = QStringLiteral("store_%1").arg(++FCount);
        ASSERT_TRUE(Cluster().CreateDatabase(FName)) << Cluster().Error().toStdString();
        QString error;
        const auto location = TRecordsLocation::Parse(Cluster().Url(FName), &error);
        ASSERT_TRUE(location) << error.toStdString();
        FLocation = *location;
        NewTestFolder(FDir);
        // The spool name holds a space and an apostrophe, so paths are exercised with both.
        FSpool = FDir.filePath(QStringLiteral("file d'attente.sqlite"));
    }
    void TearDown() override {
        // Tests stop or kill the server; restarting it here leaves it running for the next test
        // even when one failed midway.
        if (!Cluster().Running())
            Cluster().Start();
    }

    static TPgCluster& Cluster() { return SharedCluster(); }

    // Counted on the server by a connection of the test's own.
    qint64 ServerCount(const char* table) {
        // Gives -1 when the query fails, for example with the server down, and -1 never matches an
        // expected count.
        return Cluster()
            .Number(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table), FName)
            .value_or(-1);
    }

    // The server's copy of each run, whole, once.
    void ExpectOnServer(const std::vector<TRunRecord>& runs) {
        // Counts come first, so a run stored twice is caught even when each loaded copy matches.
        EXPECT_EQ(ServerCount("run"), qint64(runs.size()));
        EXPECT_EQ(ServerCount("run_channel"), qint64(runs.size()) * kRecordChannels);
        TRecordsDatabase db;
        ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
        for (const TRunRecord& run : runs) {
            const auto got = db.Load(run.RunId);
            ASSERT_TRUE(got.has_value()) << run.RunId.toString().toStdString();
            ExpectSameRun(*got, run);
        }
        QString error;
        const auto check = CheckRecords(db, &error);
        ASSERT_TRUE(check.has_value()) << error.toStdString();
        EXPECT_TRUE(check->Ok()) << check->Problems.join('\n').toStdString();
    }

    // Gives -1 on failure, and the error is reported as a failed expectation.
    qint64 Waiting(TRecordsStore& store) {
        QString error;
        const auto waiting = store.Waiting(&error);
        EXPECT_TRUE(waiting.has_value()) << error.toStdString();
        return waiting.value_or(-1);
    }

    // Holds a lock on run_channel from another session: a run's transaction
    // then waits in its middle, after its run row, before its channel rows.
    class TTableLock {
    public:
        // The connection name includes the database, so it never clashes with the store's
        // connections. It connects through the cluster's socket directory as the superuser.
        TTableLock(const TPgCluster& cluster, const QString& database)
            : FName(QStringLiteral("lock-%1").arg(database)) {
            FDb = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), FName);
            FDb.setHostName(cluster.SocketDir());
            FDb.setPort(cluster.Port());
            FDb.setUserName(QString::fromLatin1(TPgCluster::kSuperUser));
            FDb.setDatabaseName(database);
            QSqlQuery query(FDb);
            // BEGIN with no commit keeps the transaction open. The ACCESS EXCLUSIVE lock therefore
            // lasts until the connection closes, and any other session touching run_channel waits.
            FHeld = FDb.open() && query.exec(QStringLiteral("BEGIN")) &&
                    query.exec(QStringLiteral("LOCK TABLE run_channel IN ACCESS EXCLUSIVE MODE"));
        }
        ~TTableLock() {
            // Closing ends the open transaction and releases the lock. FDb is emptied before
            // removeDatabase so that no handle to the connection is still in use.
            FDb.close();
            FDb = QSqlDatabase();
            QSqlDatabase::removeDatabase(FName);
        }
        TTableLock(const TTableLock&) = delete;
        TTableLock& operator=(const TTableLock&) = delete;
        bool Held() const { return FHeld; }

    private:
        QString FName;
        QSqlDatabase FDb;
        bool FHeld = false;
    };

    // True once any session waits on a lock, which here means the store's transaction is blocked
    // on run_channel. A failed query counts as no one waiting.
    bool SomeoneWaitsForTheLock() {
        return Cluster()
                   .Number(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                          "wait_event_type = 'Lock'"))
                   .value_or(0) > 0;
    }

    // Inline static, so one counter serves every test in the process.
    static inline std::atomic<int> FCount{0};
    QString FName;
    TRecordsLocation FLocation;
    QTemporaryDir FDir;
    QString FSpool;
};

TEST_F(RecordsStoreTest, ServerStoppedBeforeARun) {
    const TRunRecord first = FullRun(QUuid::createUuid());
    const TRunRecord second = ProductionRun(1);
    {
        TRecordsStore store(FLocation, FSpool);
        // The store exists before the server stops, so recording meets a server that has gone
        // away.
        ASSERT_TRUE(Cluster().Stop()) << Cluster().Error().toStdString();
        const TRecordResult result = store.Record(first);
        EXPECT_EQ(result.Outcome, TRecordOutcome::Spooled);
        EXPECT_TRUE(result.Error.contains(FLocation.DisplayText())) << result.Error.toStdString();
        EXPECT_EQ(Waiting(store), 1);
        // Asked again while the server is still away: still one waiting run.
        EXPECT_EQ(store.Record(first).Outcome, TRecordOutcome::Spooled);
        EXPECT_EQ(Waiting(store), 1);
        // Sync fails while the server is down and keeps the run waiting.
        const TSyncResult sync = store.Sync();
        EXPECT_FALSE(sync.Error.isEmpty());
        EXPECT_EQ(sync.Waiting, 1);
    }
    // The next start, as the program's: the server is back, the next run goes
    // and takes the waiting one with it.
    ASSERT_TRUE(Cluster().Start()) << Cluster().Error().toStdString();
    // A new store on the same spool file stands for a restart; the waiting run is read back from
    // that file.
    TRecordsStore store(FLocation, FSpool);
    EXPECT_EQ(Waiting(store), 1);
    // Recording the second run also sends the waiting first one, so the spool empties.
    EXPECT_EQ(store.Record(second).Outcome, TRecordOutcome::Recorded);
    EXPECT_EQ(Waiting(store), 0);
    ExpectOnServer({first, second});
}

TEST_F(RecordsStoreTest, ServerKilledInTheMiddleOfARun) {
    const TRunRecord before = ProductionRun(10);
    const TRunRecord during = FullRun(QUuid::createUuid());
    {
        TRecordsStore store(FLocation, FSpool);
        ASSERT_EQ(store.Record(before).Outcome, TRecordOutcome::Recorded);
    }
    TRecordResult result;
    {
        // The lock from another session blocks the run's channel rows after its run row is
        // written.
        TTableLock lock(Cluster(), FName);
        ASSERT_TRUE(lock.Held());
        // The station's thread writes; the server dies while it waits mid-transaction.
        std::thread station([&] {
            TRecordsStore store(FLocation, FSpool);
            result = store.Record(during);
        });
        // The kill waits until the transaction is blocked, so it lands mid-transaction and not
        // before it began.
        const bool waiting = WaitFor([&] { return SomeoneWaitsForTheLock(); });
        EXPECT_TRUE(waiting) << "the run's transaction never reached the locked table";
        EXPECT_TRUE(Cluster().Kill()) << Cluster().Error().toStdString();
        station.join();
    }
    // Spooled, not Failed: the interrupted run is kept locally.
    EXPECT_EQ(result.Outcome, TRecordOutcome::Spooled) << result.Error.toStdString();
    ASSERT_TRUE(Cluster().Start()) << Cluster().Error().toStdString();
    // Nothing of the interrupted transaction reached the server.
    ExpectOnServer({before});

    TRecordsStore store(FLocation, FSpool);
    // A fresh store reads the spool and sends the one run waiting there.
    const TSyncResult sync = store.Sync();
    EXPECT_TRUE(sync.Error.isEmpty()) << sync.Error.toStdString();
    EXPECT_EQ(sync.Sent, 1);
    EXPECT_EQ(sync.Waiting, 0);
    ExpectOnServer({before, during});
}

TEST_F(RecordsStoreTest, ServerKilledBetweenRuns) {
    const TRunRecord runs[] = {ProductionRun(20), ProductionRun(21), ProductionRun(22)};
    // One store across both kills, so its connection goes stale between runs.
    TRecordsStore store(FLocation, FSpool);
    ASSERT_EQ(store.Record(runs[0]).Outcome, TRecordOutcome::Recorded);
    // Back before the next run: the stale connection is replaced, nothing spooled.
    ASSERT_TRUE(Cluster().Kill()) << Cluster().Error().toStdString();
    ASSERT_TRUE(Cluster().Start()) << Cluster().Error().toStdString();
    const TRecordResult second = store.Record(runs[1]);
    EXPECT_EQ(second.Outcome, TRecordOutcome::Recorded) << second.Error.toStdString();
    // No spool file is created while nothing has been spooled.
    EXPECT_FALSE(QFileInfo::exists(FSpool));
    // Still away at the next run: spooled, then sent by `db sync`.
    ASSERT_TRUE(Cluster().Kill()) << Cluster().Error().toStdString();
    EXPECT_EQ(store.Record(runs[2]).Outcome, TRecordOutcome::Spooled);
    EXPECT_EQ(Waiting(store), 1);
    ASSERT_TRUE(Cluster().Start()) << Cluster().Error().toStdString();
    const TSyncResult sync = store.Sync();
    EXPECT_EQ(sync.Sent, 1) << sync.Error.toStdString();
    EXPECT_EQ(Waiting(store), 0);
    ExpectOnServer({runs[0], runs[1], runs[2]});
}

TEST_F(RecordsStoreTest, ServerStoppedAfterARun) {
    const TRunRecord run = ProductionRun(30);
    TRecordsStore store(FLocation, FSpool);
    ASSERT_EQ(store.Record(run).Outcome, TRecordOutcome::Recorded);
    ASSERT_TRUE(Cluster().Stop()) << Cluster().Error().toStdString();
    // Waiting answers from the spool even while the server is down.
    EXPECT_EQ(Waiting(store), 0);
    // An empty spool makes Sync succeed even with the server away.
    EXPECT_TRUE(store.Sync().Error.isEmpty()) << "nothing to send is no failure";
    EXPECT_FALSE(QFileInfo::exists(FSpool));
    ASSERT_TRUE(Cluster().Start()) << Cluster().Error().toStdString();
    ExpectOnServer({run});
}

TEST_F(RecordsStoreTest, ServerKilledWhileTheSpoolIsSent) {
    std::vector<TRunRecord> runs{ProductionRun(40), ProductionRun(41),
                                 FullRun(QUuid::createUuid())};
    {
        // The schema must exist before the server stops. The lock below takes run_channel, which
        // would otherwise not exist.
        TRecordsDatabase server; // a server that had its schema before going away
        ASSERT_TRUE(server.Open(FLocation)) << server.LastError().toStdString();
    }
    {
        TRecordsStore store(FLocation, FSpool);
        ASSERT_TRUE(Cluster().Stop()) << Cluster().Error().toStdString();
        for (const TRunRecord& run : runs)
            ASSERT_EQ(store.Record(run).Outcome, TRecordOutcome::Spooled);
        // The server is back before the sync, so the sync's first run can block on the lock.
        ASSERT_TRUE(Cluster().Start()) << Cluster().Error().toStdString();
    }
    TSyncResult interrupted;
    {
        TTableLock lock(Cluster(), FName);
        ASSERT_TRUE(lock.Held());
        // Sync runs in its own thread because its first run blocks at run_channel.
        std::thread sync([&] {
            TRecordsStore store(FLocation, FSpool);
            interrupted = store.Sync();
        });
        const bool waiting = WaitFor([&] { return SomeoneWaitsForTheLock(); });
        EXPECT_TRUE(waiting) << "the first run's transaction never reached the locked table";
        EXPECT_TRUE(Cluster().Kill()) << Cluster().Error().toStdString();
        sync.join();
    }
    EXPECT_FALSE(interrupted.Error.isEmpty());
    // None sent and all three still waiting: the blocked run was lost with the server's session,
    // and the spool keeps every run.
    EXPECT_EQ(interrupted.Sent, 0);
    EXPECT_EQ(interrupted.Waiting, 3);
    ASSERT_TRUE(Cluster().Start()) << Cluster().Error().toStdString();
    TRecordsStore store(FLocation, FSpool);
    EXPECT_EQ(Waiting(store), 3);
    const TSyncResult sync = store.Sync();
    EXPECT_TRUE(sync.Error.isEmpty()) << sync.Error.toStdString();
    // All three go in after the restart, and none is written twice.
    EXPECT_EQ(sync.Sent, 3);
    EXPECT_EQ(Waiting(store), 0);
    ExpectOnServer(runs);
}

// The server committed but its answer was lost: the run is in both places.
TEST_F(RecordsStoreTest, CommitWhoseAnswerWasLostIsNotWrittenTwice) {
    const TRunRecord run = FullRun(QUuid::createUuid());
    {
        TRecordsDatabase server, spool;
        ASSERT_TRUE(server.Open(FLocation)) << server.LastError().toStdString();
        TRecordsLocation spoolLocation;
        spoolLocation.FilePath = FSpool;
        ASSERT_TRUE(spool.Open(spoolLocation)) << spool.LastError().toStdString();
        // The same run is put straight into the server and the spool, as when a commit succeeded
        // but its answer never reached the store.
        ASSERT_EQ(server.Insert(run), TInsertOutcome::Inserted);
        ASSERT_EQ(spool.Insert(run), TInsertOutcome::Inserted);
    }
    TRecordsStore store(FLocation, FSpool);
    const TSyncResult sync = store.Sync();
    EXPECT_TRUE(sync.Error.isEmpty()) << sync.Error.toStdString();
    // The sync finds the run already on the server and drops it from the spool without inserting
    // it again.
    EXPECT_EQ(sync.Sent, 0);
    EXPECT_EQ(sync.AlreadyThere, 1);
    EXPECT_EQ(Waiting(store), 0);
    ExpectOnServer({run});
}

TEST_F(RecordsStoreTest, ServerNewerThanTheProgramKeepsRunsWaiting) {
    const TRunRecord run = ProductionRun(50);
    {
        TRecordsStore store(FLocation, FSpool);
        ASSERT_EQ(store.Record(ProductionRun(51)).Outcome, TRecordOutcome::Recorded);
    }
    ASSERT_TRUE(
        Cluster().Execute(QStringLiteral("INSERT INTO schema_version VALUES (9, 0, 'x')"), FName));
    TRecordsStore store(FLocation, FSpool);
    const TRecordResult result = store.Record(run);
    // The run is spooled rather than written, and the error names version 9.
    EXPECT_EQ(result.Outcome, TRecordOutcome::Spooled);
    EXPECT_TRUE(result.Error.contains(QStringLiteral("schéma version 9")))
        << result.Error.toStdString();
    EXPECT_EQ(Waiting(store), 1);
    // Only run 51 from before the change is on the server.
    EXPECT_EQ(ServerCount("run"), 1);
}

// Several connections write the same runs at once: each run once on the server.
TEST_F(RecordsStoreTest, ConcurrentWritersKeepEachRunOnce) {
    constexpr int kWriters = 3, kRuns = 20;
    std::atomic<int> inserted{0}, already{0}, failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            TRecordsDatabase db;
            if (!db.Open(FLocation)) {
                ++failed;
                return;
            }
            for (int i = 0; i < kRuns; ++i) {
                // Each writer in its own order, so that they meet on every run.
                const int index = 100 + (i * (w + 1) * 7) % kRuns;
                switch (db.Insert(ProductionRun(index))) {
                case TInsertOutcome::Inserted:
                    ++inserted;
                    break;
                case TInsertOutcome::AlreadyThere:
                    ++already;
                    break;
                case TInsertOutcome::Failed:
                    ++failed;
                    break;
                }
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(failed, 0);
    // 60 attempts over 20 distinct runs give 20 inserted and 40 already there, whatever the order.
    EXPECT_EQ(inserted, kRuns);
    EXPECT_EQ(already, (kWriters - 1) * kRuns);
    std::vector<TRunRecord> runs;
    // The expected runs are 100..119.
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(ProductionRun(100 + i));
    ExpectOnServer(runs);
}

// Over TCP the server asks for a password: libpq finds it in PGPASSFILE or
// PGPASSWORD; it is never part of the URL, and no message shows it.
TEST_F(RecordsStoreTest, PasswordComesFromLibpqsOwnSources) {
    const QString secret = QStringLiteral("Secret-417");
    ASSERT_TRUE(
        Cluster().Execute(QStringLiteral("CREATE ROLE station LOGIN PASSWORD '%1'").arg(secret)));
    ASSERT_TRUE(Cluster().Execute(QStringLiteral("CREATE DATABASE station_db OWNER station")));
    QString error;
    const auto location =
        TRecordsLocation::Parse(Cluster().TcpUrl(QStringLiteral("station_db"), "station"), &error);
    ASSERT_TRUE(location) << error.toStdString();

    // Saved so the environment can be restored; isNull tells an unset variable from an empty one.
    const QByteArray savedFile = qgetenv("PGPASSFILE"), savedPassword = qgetenv("PGPASSWORD");
    const QString passFile = FDir.filePath(QStringLiteral("pgpass"));
    // libpq is pointed at a password file not yet written and PGPASSWORD is unset, so the first
    // attempt has no password.
    qputenv("PGPASSFILE", passFile.toLocal8Bit()); // not there yet
    qunsetenv("PGPASSWORD");

    TRecordsStore store(*location, FSpool);
    const TRecordResult refused = store.Record(ProductionRun(60));
    // The refused connection spools the run and gives an error.
    EXPECT_EQ(refused.Outcome, TRecordOutcome::Spooled);
    EXPECT_FALSE(refused.Error.isEmpty());

    QFile file(passFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("127.0.0.1:%1:station_db:station:%2\n")
                   .arg(Cluster().Port())
                   .arg(secret)
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner); // libpq ignores a readable one
    // The same store picks up the file at its next connection attempt.
    const TRecordResult fromFile = store.Record(ProductionRun(61));
    EXPECT_EQ(fromFile.Outcome, TRecordOutcome::Recorded) << fromFile.Error.toStdString();
    EXPECT_EQ(Waiting(store), 0) << "the spooled run went with the next one";

    qunsetenv("PGPASSFILE");
    qputenv("PGPASSWORD", secret.toLocal8Bit());
    // A new store, so the connection is made with the variable rather than the file.
    TRecordsStore other(*location, FSpool);
    const TRecordResult fromVariable = other.Record(ProductionRun(62));
    EXPECT_EQ(fromVariable.Outcome, TRecordOutcome::Recorded) << fromVariable.Error.toStdString();

    qputenv("PGPASSWORD", "wrong");
    TRecordsStore wrong(*location, FSpool);
    // A wrong password spools the run like a missing one.
    const TRecordResult denied = wrong.Record(ProductionRun(63));
    EXPECT_EQ(denied.Outcome, TRecordOutcome::Spooled);
    // Neither error message nor the displayed location may carry the secret or the wrong password.
    for (const QString& text : {refused.Error, denied.Error, location->DisplayText()})
        EXPECT_FALSE(text.contains(secret) || text.contains(QStringLiteral("wrong")))
            << text.toStdString();

    savedFile.isNull() ? qunsetenv("PGPASSFILE") : qputenv("PGPASSFILE", savedFile);
    savedPassword.isNull() ? qunsetenv("PGPASSWORD") : qputenv("PGPASSWORD", savedPassword);
    // Runs 60, 61 and 62 reached station_db; 63 stayed spooled.
    EXPECT_EQ(Cluster().Number(QStringLiteral("SELECT COUNT(*) FROM run"), "station_db"), 3);
}

// The embedded database: recorded or refused, never spooled.
TEST(RecordsSqliteStore, RecordsOnceAndNeverSpools) {
    QTemporaryDir dir;
    NewTestFolder(dir);
    TRecordsLocation location;
    location.FilePath = dir.filePath(QStringLiteral("base.sqlite"));
    const QString spool = dir.filePath(QStringLiteral("spool.sqlite"));
    TRecordsStore store(location, spool);
    const TRunRecord run = FullRun(QUuid::createUuid());
    EXPECT_EQ(store.Record(run).Outcome, TRecordOutcome::Recorded);
    // Recording the same run again reports AlreadyRecorded instead of storing a second copy.
    EXPECT_EQ(store.Record(run).Outcome, TRecordOutcome::AlreadyRecorded);
    TRunRecord bad = ProductionRun(1);
    // A run with no channels is refused outright rather than kept for later.
    bad.Channels.clear();
    const TRecordResult refused = store.Record(bad);
    EXPECT_EQ(refused.Outcome, TRecordOutcome::Failed);
    EXPECT_TRUE(refused.Error.contains(QStringLiteral("0 voies au lieu de 256")))
        << refused.Error.toStdString();
    QString error;
    // Nothing waits, sync has nothing to do, and no spool file ever appeared.
    EXPECT_EQ(store.Waiting(&error), 0);
    EXPECT_TRUE(store.Sync().Error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(spool));
    // The run is loaded back through the store's database and compared whole.
    TRecordsDatabase* db = store.Database(&error);
    ASSERT_NE(db, nullptr) << error.toStdString();
    const auto got = db->Load(run.RunId);
    ASSERT_TRUE(got.has_value());
    ExpectSameRun(*got, run);
}

} // namespace
