// Each database test runs on both backends: a fresh SQLite file in a folder
// whose name holds a space and an accent, and a fresh database on the
// process's throwaway PostgreSQL cluster. The PostgreSQL cases are skipped,
// saying so, only when the server programs are not installed; a cluster that
// is installed but does not start fails them.
#pragma once

#include "records/RecordsLocation.h"
#include "records/RunRecord.h"
#include "tests/records/pg_cluster.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace kestrine::test {

enum class TBackend { SQLite, PostgreSQL };

std::string BackendName(const testing::TestParamInfo<TBackend>& info);

// The process's one cluster, started on first use and stopped at exit.
TPgCluster& SharedCluster();
// The same, started again if a test stopped it.
TPgCluster& RunningCluster();

// A temporary folder for the test's files: "kestrine records é-XXXXXX".
QString NewTestFolder(QTemporaryDir& dir);

class RecordsBackendTest : public testing::TestWithParam<TBackend> {
protected:
    void SetUp() override;
    bool OnPostgres() const { return GetParam() == TBackend::PostgreSQL; }
    // Another fresh, empty database of the same backend.
    TRecordsLocation NewLocation();

    QTemporaryDir FDir;
    TRecordsLocation FLocation;
};

} // namespace kestrine::test

// Skips the test, with a message, when PostgreSQL is not installed.
#define KESTRINE_NEED_POSTGRES()                                                                   \
    do {                                                                                           \
        if (kestrine::test::TPgCluster::ServerBinDir().isEmpty())                                  \
            GTEST_SKIP() << "PostgreSQL's server programs are not installed (Debian: "             \
                            "postgresql-15): the PostgreSQL path is not tested here";              \
        ASSERT_TRUE(kestrine::test::RunningCluster().Running())                                    \
            << kestrine::test::SharedCluster().Error().toStdString();                              \
    } while (false)

namespace kestrine::test {

// Every field, the instants with their UTC offsets, every channel row.
void ExpectSameRun(const TRunRecord& got, const TRunRecord& want);

} // namespace kestrine::test
