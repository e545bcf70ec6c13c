// The results database under hard conditions, with real files, a real server
// and real processes: two processes writing the same database at once, a
// writer killed (SIGKILL) inside a run's transaction or at any moment, a
// read-only database file, and a full disk.
#include "records/RecordsCheck.h"
#include "records/RecordsDatabase.h"
#include "records/RecordsStore.h"
#include "tests/records/records_backends.h"
#include "tests/records/records_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QUrl>

#include <map>
#include <set>

#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace kestrine::test;

// Deadline for every wait on a writer process, both for a line to arrive and for the process to
// exit. At two minutes it is far beyond a passing run.
constexpr int kDeadlineMs = 120000;

// For SQLite the URL is the file path, percent-encoded with slashes kept, so a folder "lecture
// seule" reaches the writer as "lecture%20seule". Any other backend takes the shared cluster's URL
// for the named database.
QString Url(const TRecordsLocation& location, const QString& database) {
    if (location.Backend == TRecordsBackend::SQLite)
        return QStringLiteral("sqlite://") +
               QString::fromUtf8(QUrl::toPercentEncoding(location.FilePath, "/"));
    return SharedCluster().Url(database);
}

// One records_writer process and the lines it printed.
class TWriter {
public:
    TWriter(const QString& url, int from, int to, int hold = -1) {
        // Standard error goes straight to the test's own, so only standard output is buffered and
        // read as lines.
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The process starts at once with the run range from..to and the hold index; a hold of -1
        // is passed on as it is.
        FProcess.start(QStringLiteral(KESTRINE_RECORDS_WRITER),
                       {"--db", url, "--from", QString::number(from), "--to", QString::number(to),
                        "--hold", QString::number(hold)});
    }
    ~TWriter() {
        // A writer still running when the object goes, for example after a failed assertion, is
        // killed and reaped. It then cannot outlive the test or keep writing the database.
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(kDeadlineMs);
        }
    }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    // The next line, waiting for it; empty when the process ended first.
    QString NextLine() {
        // Loops until a whole line is buffered. If the process has stopped or nothing came within
        // the deadline, one more check catches a line that arrived with the last read; otherwise
        // the answer is empty.
        while (!FProcess.canReadLine()) {
            if (FProcess.state() == QProcess::NotRunning || !FProcess.waitForReadyRead(kDeadlineMs))
                return FProcess.canReadLine() ? NextLine() : QString();
        }
        QString line = QString::fromUtf8(FProcess.readLine()).trimmed();
        // Every line read is kept, trimmed, so that Runs and Lines see it later.
        FLines << line;
        return line;
    }
    bool Finish() {
        // Draining every remaining line first means Runs later sees all output, not only what was
        // read so far.
        while (!NextLine().isEmpty()) {
        }
        if (FProcess.state() != QProcess::NotRunning && !FProcess.waitForFinished(kDeadlineMs))
            return false;
        // A crash gives false whatever the exit code; a normal exit gives true even with a nonzero
        // code, which the caller checks through ExitCode.
        return FProcess.exitStatus() == QProcess::NormalExit;
    }
    // Then every line it printed before it died counts, read or not.
    void Kill() {
        ::kill(pid_t(FProcess.processId()), SIGKILL);
        // Waiting for the exit before draining lets the last output reach the buffer. The loop
        // then reads it to the end, and afterwards NextLine returns empty.
        FProcess.waitForFinished(kDeadlineMs);
        while (!NextLine().isEmpty()) {
        }
    }
    int ExitCode() const { return FProcess.exitCode(); }
    // Indexes of the runs on lines that start with what.
    std::set<int> Runs(const QString& what) const {
        std::set<int> runs;
        // The prefix must be followed by a space, so "inserted" matches no longer word. The index
        // is the second space-separated field, cut at its first colon: "inserted 12" and "inserted
        // 12:x" both give 12, and a non-numeric field gives 0.
        for (const QString& line : FLines)
            if (line.startsWith(what + QLatin1Char(' ')))
                runs.insert(
                    line.section(QLatin1Char(' '), 1, 1).section(QLatin1Char(':'), 0, 0).toInt());
        return runs;
    }
    const QStringList& Lines() const { return FLines; }

private:
    QProcess FProcess;
    // Every line read so far, in the order printed.
    QStringList FLines;
};

// Every run there is whole, and the database checks clean.
void ExpectWholeRuns(const TRecordsLocation& location, const std::set<int>& indexes,
                     qint64 expectedRuns) {
    // A fresh connection, so the check sees what was committed, not any writer's state.
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(location)) << db.LastError().toStdString();
    QString error;
    const auto check = CheckRecords(db, &error);
    ASSERT_TRUE(check.has_value()) << error.toStdString();
    EXPECT_TRUE(check->Ok()) << check->Problems.join('\n').toStdString();
    EXPECT_EQ(check->Runs, expectedRuns);
    // Each run owns exactly kRecordChannels channel rows, so any partial run changes this product.
    EXPECT_EQ(check->ChannelRows, expectedRuns * kRecordChannels);
    // Beyond the counts, each listed run is loaded and compared with the run built again from its
    // index.
    for (int index : indexes) {
        const auto run = db.Load(ProductionRunId(index));
        ASSERT_TRUE(run.has_value()) << "run " << index << " lost " << db.LastError().toStdString();
        ExpectSameRun(*run, ProductionRun(index));
    }
}

class RecordsProcessTest : public RecordsBackendTest {
protected:
    void SetUp() override {
        RecordsBackendTest::SetUp();
        // The base fixture may have skipped or failed; nothing is opened then.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The schema is made once here, so that the writers meet on runs only.
        TRecordsDatabase db;
        // Opening creates the schema, so writers started later never race to create it.
        ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
        // FUrl is built only once the schema exists.
        FUrl = Url(FLocation, FLocation.Database);
    }
    QString FUrl;
};

TEST_P(RecordsProcessTest, TwoProcessesWriteAtOnce) {
    // Runs 30..59 are written by both: each is kept once, by one of them.
    TWriter first(FUrl, 0, 60), second(FUrl, 30, 90);
    ASSERT_TRUE(first.Finish());
    ASSERT_TRUE(second.Finish());
    EXPECT_EQ(first.ExitCode(), 0) << first.Lines().join('\n').toStdString();
    EXPECT_EQ(second.ExitCode(), 0) << second.Lines().join('\n').toStdString();
    // Neither writer may report a failed run.
    EXPECT_TRUE(first.Runs("failed").empty() && second.Runs("failed").empty());
    std::set<int> all;
    for (int i = 0; i < 90; ++i)
        all.insert(i);
    std::set<int> inserted = first.Runs("inserted");
    for (int i : second.Runs("inserted"))
        EXPECT_TRUE(inserted.insert(i).second) << "run " << i << " written by both";
    // The union of the inserted reports must be exactly 0..89, so no run was lost.
    EXPECT_EQ(inserted, all);
    // Each of the 30 shared runs is reported as already there by exactly one of the two writers.
    EXPECT_EQ(first.Runs("already").size() + second.Runs("already").size(), 30u);
    ExpectWholeRuns(FLocation, all, 90);
}

TEST_P(RecordsProcessTest, WriterKilledInsideARunsTransaction) {
    // The writer holds at run 6. The test waits for its "holding 6" line, so the kill lands while
    // that run is open.
    TWriter writer(FUrl, 0, 10, 6);
    for (;;) {
        const QString line = writer.NextLine();
        ASSERT_FALSE(line.isEmpty()) << "the writer ended before holding";
        if (line == QLatin1String("holding 6"))
            break;
    }
    writer.Kill();
    // Only 0..5 were reported before the hold, and run 6 must be absent.
    EXPECT_EQ(writer.Runs("inserted"), (std::set<int>{0, 1, 2, 3, 4, 5}));
    ExpectWholeRuns(FLocation, writer.Runs("inserted"), 6);
    // The database takes the next writer as if nothing happened.
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
    // Inserted rather than AlreadyThere shows run 6 left no row. The insert also shows the dead
    // writer left nothing that blocks a new one.
    EXPECT_EQ(db.Insert(ProductionRun(6)), TInsertOutcome::Inserted)
        << db.LastError().toStdString();
}

// Wherever the kill lands, every run reported written is whole, at most one
// more (committed, not yet reported) is there, and no run is partial.
TEST_P(RecordsProcessTest, WriterKilledAtAnyMoment) {
    // First index of each writer's range; ranges are 1000 apart, so writers never share a run.
    int next = 0;
    // Rows in the run table after the previous kill.
    qint64 total = 0;
    std::set<int> reported;
    // Number of "inserted" lines read before each kill, so the kill lands at a different point in
    // the stream each time.
    for (int after : {1, 4, 9, 2}) {
        SCOPED_TRACE(after);
        TWriter writer(FUrl, next, next + 1000);
        for (int i = 0; i < after; ++i)
            ASSERT_TRUE(writer.NextLine().startsWith(QLatin1String("inserted")));
        writer.Kill();
        // This includes the lines drained after the kill.
        const std::set<int> inserted = writer.Runs("inserted");
        reported.insert(inserted.begin(), inserted.end());
        TRecordsDatabase db;
        ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
        QSqlQuery query(db.Connection());
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM run")) && query.next());
        const qint64 runs = query.value(0).toLongLong();
        // The count grew by at least the reported inserts and by at most one more run, committed
        // but not yet printed. For example, 5 lines reported allows 5 or 6 new rows.
        EXPECT_GE(runs - total, qint64(inserted.size()));
        EXPECT_LE(runs - total, qint64(inserted.size()) + 1);
        total = runs;
        next += 1000;
    }
    // The final total includes any committed but unreported runs, so the check covers every row.
    ExpectWholeRuns(FLocation, reported, total);
}

// Each test runs once per backend, and BackendName names the instance.
INSTANTIATE_TEST_SUITE_P(Backends, RecordsProcessTest,
                         testing::Values(TBackend::SQLite, TBackend::PostgreSQL), BackendName);

// A tmpfs of its own for a test, mounted when the test runs as root.
class TSmallDisk {
public:
    // Creates the folder and tries to mount a tmpfs of the given size on it. If the mount is
    // refused, Mounted is false and the folder stays an ordinary directory.
    explicit TSmallDisk(const QString& folder, const char* size) : FPath(folder) {
        QDir().mkpath(folder);
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        FMounted = ::mount("kestrine-test", folder.toLocal8Bit().constData(), "tmpfs", 0,
                           options.constData()) == 0;
    }
    ~TSmallDisk() {
        // MNT_DETACH detaches the mount even while a file on it is still open.
        if (FMounted)
            ::umount2(FPath.toLocal8Bit().constData(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;
    bool Mounted() const { return FMounted; }
    // Changes the mounted tmpfs in place, for example MS_RDONLY to make it read-only, or 0 with a
    // larger size to give room back. Files already there keep their contents.
    bool Remount(unsigned long flags, const char* size) {
        const QByteArray options = QByteArray("size=") + size;
        return ::mount("kestrine-test", FPath.toLocal8Bit().constData(), "tmpfs",
                       MS_REMOUNT | flags, options.constData()) == 0;
    }

private:
    QString FPath;
    bool FMounted = false;
};

TEST(RecordsSqliteRobustness, ReadOnlyDatabaseFileIsRefusedClearly) {
    QTemporaryDir dir;
    NewTestFolder(dir);
    const QString folder = dir.filePath(QStringLiteral("lecture seule"));
    // Root passes file-mode checks, so for root only a read-only mount makes the file unwritable.
    const bool root = ::geteuid() == 0;
    // Root writes through file modes: a read-only mount stops it too.
    std::optional<TSmallDisk> disk;
    if (root) {
        // An 8 MiB tmpfs is mounted on the folder.
        disk.emplace(folder, "8m");
        if (!disk->Mounted())
            GTEST_SKIP() << "running as root without the right to mount a tmpfs: the read-only "
                            "file is not tested";
    }
    TRecordsLocation location;
    location.FilePath = folder + QStringLiteral("/base.sqlite");
    std::set<int> kept;
    {
        // Three runs are written while the folder is writable; closing the scope releases the
        // store before access is taken away.
        TRecordsStore store(location, dir.filePath(QStringLiteral("spool.sqlite")));
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(store.Record(ProductionRun(i)).Outcome, TRecordOutcome::Recorded);
            kept.insert(i);
        }
    }
    if (root) {
        ASSERT_TRUE(disk->Remount(MS_RDONLY, "8m"));
    } else {
        // Without root, write permission is removed from the file and the folder. The folder keeps
        // execute so the file can still be reached and read.
        QFile::setPermissions(location.FilePath, QFile::ReadOwner | QFile::ReadGroup);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }
    {
        // A new store on the same file must fail without spooling, with a message that says
        // read-only and names the path.
        TRecordsStore store(location, dir.filePath(QStringLiteral("spool.sqlite")));
        const TRecordResult result = store.Record(ProductionRun(3));
        EXPECT_EQ(result.Outcome, TRecordOutcome::Failed);
        EXPECT_TRUE(result.Error.contains(QStringLiteral("en lecture seule")))
            << result.Error.toStdString();
        EXPECT_TRUE(result.Error.contains(location.FilePath)) << result.Error.toStdString();
    }
    if (root) {
        // Writing is given back before the final check and before the temporary folder is removed,
        // which needs write access to the folder.
        ASSERT_TRUE(disk->Remount(0, "8m"));
    } else {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(location.FilePath, QFile::ReadOwner | QFile::WriteOwner);
    }
    // The three earlier runs survived the refused write whole.
    ExpectWholeRuns(location, kept, 3);
}

TEST(RecordsSqliteRobustness, FullDiskFailsCleanlyAndKeepsEarlierRuns) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a full disk is made with a small tmpfs, which only root may mount: "
                        "run the tests as root (scripts/test does) to cover it";
    QTemporaryDir dir;
    NewTestFolder(dir);
    // A 1 MiB tmpfs is small enough to fill within the loop below.
    TSmallDisk disk(dir.filePath(QStringLiteral("petit disque")), "1m");
    if (!disk.Mounted())
        GTEST_SKIP() << "running as root without the right to mount a tmpfs: the full disk is "
                        "not tested";
    TRecordsLocation location;
    location.FilePath = dir.filePath(QStringLiteral("petit disque/base.sqlite"));
    std::set<int> kept;
    TRecordResult last;
    {
        TRecordsStore store(location, dir.filePath(QStringLiteral("spool.sqlite")));
        // Runs are recorded until the first one that is not; kept then holds 0..n-1 with no gaps.
        for (int i = 0; i < 2000; ++i) {
            last = store.Record(ProductionRun(i));
            if (last.Outcome != TRecordOutcome::Recorded)
                break;
            kept.insert(i);
        }
    }
    ASSERT_EQ(last.Outcome, TRecordOutcome::Failed) << "1 MiB never filled";
    // More than three runs fitted, so the failure came from space running out, not from setup.
    EXPECT_GT(kept.size(), 3u);
    EXPECT_TRUE(last.Error.contains(QStringLiteral("disque plein"))) << last.Error.toStdString();
    // More room: the runs already there are whole and the next one goes in.
    ASSERT_TRUE(disk.Remount(0, "64m"));
    // Equal counts show the failed run left nothing behind.
    ExpectWholeRuns(location, kept, qint64(kept.size()));
    TRecordsStore store(location, dir.filePath(QStringLiteral("spool.sqlite")));
    // The next index is exactly the run that failed; with 40 kept, run 40 is tried again now that
    // there is room.
    const int next = int(kept.size());
    EXPECT_EQ(store.Record(ProductionRun(next)).Outcome, TRecordOutcome::Recorded);
}

} // namespace
