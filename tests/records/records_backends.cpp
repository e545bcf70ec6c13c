/*
 * Supplies the backend-parameterised fixture for the records tests. It keeps one PostgreSQL
 * cluster for the whole process and restarts it when a test has stopped it, and it makes a
 * temporary folder whose path holds a space and an accent. One atomic counter numbers every
 * database the process makes, so SQLite subfolders and PostgreSQL database names do not repeat
 * between tests.
 */
#include "tests/records/records_backends.h"

#include <QDir>

#include <atomic>
#include <memory>

namespace kestrine::test {

namespace {
// Only ever incremented; its value names both the SQLite subfolder and the PostgreSQL database.
std::atomic<int> gDatabases{0};
} // namespace

std::string BackendName(const testing::TestParamInfo<TBackend>& info) {
    // Serves as INSTANTIATE_TEST_SUITE_P's name generator, so each case ends in SQLite or
    // PostgreSQL; any value other than SQLite gets the PostgreSQL name.
    return info.param == TBackend::SQLite ? "SQLite" : "PostgreSQL";
}

TPgCluster& SharedCluster() {
    // A function-local static is initialised once, so the cluster is made and started only on the
    // first call; a failed start is not retried here.
    static std::unique_ptr<TPgCluster> cluster = [] {
        auto made = std::make_unique<TPgCluster>();
        made->Start();
        return made;
    }();
    return *cluster;
}

TPgCluster& RunningCluster() {
    // A test that stopped it leaves it for the next to start again.
    if (!SharedCluster().Running())
        SharedCluster().Start();
    return SharedCluster();
}

QString NewTestFolder(QTemporaryDir& dir) {
    // Replaces the caller's folder with a new one, and QTemporaryDir fills in the XXXXXX so
    // concurrent tests do not share a folder.
    dir = QTemporaryDir(QDir::tempPath() + QStringLiteral("/kestrine records é-XXXXXX"));
    return dir.path();
}

void RecordsBackendTest::SetUp() {
    // Skips or fails the test before any location is made, so a PostgreSQL case never reaches
    // NewLocation without a running cluster.
    if (OnPostgres())
        KESTRINE_NEED_POSTGRES();
    FLocation = NewLocation();
}

TRecordsLocation RecordsBackendTest::NewLocation() {
    if (!FDir.isValid() || FDir.path().isEmpty())
        NewTestFolder(FDir);
    // Pre-increment: the first database is number 1, and two calls in one test get distinct
    // numbers, such as 1 and 2.
    const int number = ++gDatabases;
    TRecordsLocation location;
    if (!OnPostgres()) {
        location.FilePath =
            FDir.filePath(QStringLiteral("dossier %1/résultats.sqlite").arg(number));
        return location;
    }
    const QString name = QStringLiteral("records_%1").arg(number);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros compile only in functions that
    // return void.
    EXPECT_TRUE(SharedCluster().CreateDatabase(name)) << SharedCluster().Error().toStdString();
    QString error;
    const auto parsed = TRecordsLocation::Parse(SharedCluster().Url(name), &error);
    EXPECT_TRUE(parsed.has_value()) << error.toStdString();
    return parsed.value_or(location);
}

} // namespace kestrine::test

namespace kestrine::test {

void ExpectSameRun(const TRunRecord& got, const TRunRecord& want) {
    EXPECT_EQ(got.RunId, want.RunId);
    EXPECT_EQ(got.Station, want.Station);
    EXPECT_EQ(got.Socket, want.Socket);
    EXPECT_EQ(got.Operator, want.Operator);
    EXPECT_EQ(got.HostName, want.HostName);
    EXPECT_EQ(got.ProgramVersion, want.ProgramVersion);
    EXPECT_EQ(got.PlanName, want.PlanName);
    EXPECT_EQ(got.PlanRevision, want.PlanRevision);
    EXPECT_EQ(got.PlanText, want.PlanText);
    EXPECT_EQ(got.Limits, want.Limits);
    EXPECT_TRUE(got.Device == want.Device);
    // QDateTime equality compares instants only, so the offset is checked on its own to prove that
    // it was stored as well as the moment.
    EXPECT_EQ(got.StartedAt.toMSecsSinceEpoch(), want.StartedAt.toMSecsSinceEpoch());
    EXPECT_EQ(got.StartedAt.offsetFromUtc(), want.StartedAt.offsetFromUtc());
    EXPECT_EQ(got.EndedAt.toMSecsSinceEpoch(), want.EndedAt.toMSecsSinceEpoch());
    EXPECT_EQ(got.EndedAt.offsetFromUtc(), want.EndedAt.offsetFromUtc());
    EXPECT_EQ(got.Verdict, want.Verdict);
    EXPECT_EQ(got.EndCause, want.EndCause);
    EXPECT_EQ(got.EndDetail, want.EndDetail);
    EXPECT_EQ(got.StepsTotal, want.StepsTotal);
    EXPECT_EQ(got.StepsDone, want.StepsDone);
    EXPECT_EQ(got.Acknowledged, want.Acknowledged);
    EXPECT_EQ(got.Timeouts, want.Timeouts);
    EXPECT_EQ(got.UnexplainedTimeouts, want.UnexplainedTimeouts);
    EXPECT_EQ(got.LateAcknowledgements, want.LateAcknowledgements);
    EXPECT_EQ(got.Retries, want.Retries);
    EXPECT_TRUE(got.RoundTrip == want.RoundTrip);
    EXPECT_EQ(got.Seed, want.Seed);
    EXPECT_EQ(got.TimeoutMs, want.TimeoutMs);
    EXPECT_EQ(got.Simulated, want.Simulated);
    EXPECT_EQ(got.InjectedFaults, want.InjectedFaults);
    EXPECT_EQ(got.Extra, want.Extra);
    // Stops before the loop when the counts differ, so it never indexes past the shorter list.
    ASSERT_EQ(got.Channels.size(), want.Channels.size());
    for (std::size_t n = 0; n < want.Channels.size(); ++n)
        EXPECT_TRUE(got.Channels[n] == want.Channels[n]) << "channel " << n;
}

} // namespace kestrine::test
