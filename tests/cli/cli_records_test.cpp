// Every qualify run recorded: in the database --db or KESTRINE_DB names, in
// the spool when the server is away (and said so), never run at all when
// the location given is not one.
#include "tests/cli/cli_fixture.h"

#include "records/RecordsDatabase.h"
#include "records/RecordsStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace kestrine::test {
namespace {

constexpr const char* kWaitMs = "10000";

// KESTRINE_DB set for the scope of a test, and the previous value put back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : FName(name), FHad(qEnvironmentVariableIsSet(name)), FOld(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

std::vector<QUuid> RunIdsIn(const QString& file) {
    if (!QFile::exists(file))
        return {};
    TRecordsLocation location;
    location.FilePath = file;
    TRecordsDatabase database;
    EXPECT_TRUE(database.Open(location)) << database.LastError().toStdString();
    return database.RunIds().value_or(std::vector<QUuid>{});
}

std::string SqliteUrl(const QString& file) {
    return "sqlite://" + file.toStdString();
}

TEST_F(CliTest, QualifyRecordsTheRunWhereDbOrTheEnvironmentSays) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString flagFile = dir.filePath(QStringLiteral("flag.sqlite"));
    const QString envFile = dir.filePath(QStringLiteral("env.sqlite"));
    struct Case {
        const char* name;
        bool flag;
        bool env;
        QString expected; // the file that gets the run
    };
    const std::vector<Case> cases{
        {"--db alone", true, false, flagFile},
        {"KESTRINE_DB alone", false, true, envFile},
        {"--db before KESTRINE_DB", true, true, flagFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(flagFile);
        QFile::remove(envFile);
        const ScopedEnvironment env(
            "KESTRINE_DB", c.env ? QByteArray::fromStdString(SqliteUrl(envFile)) : QByteArray());
        std::vector<std::string> args{"qualify",    "--simulate",  "--sim-fault", "stuck0:4",
                                      "--sequence", "fast-screen", "--timeout",   kWaitMs};
        if (c.flag) {
            args.push_back("--db");
            args.push_back(SqliteUrl(flagFile));
        }
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 1) << r.err; // the unit's verdict, not the record's
        EXPECT_NE(r.out.find("Essai enregistré : " + c.expected.toStdString()), std::string::npos)
            << r.out << r.err;
        const std::vector<QUuid> ids = RunIdsIn(c.expected);
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_TRUE(RunIdsIn(c.expected == flagFile ? envFile : flagFile).empty());

        TRecordsLocation location;
        location.FilePath = c.expected;
        TRecordsDatabase database;
        ASSERT_TRUE(database.Open(location));
        const std::optional<TRunRecord> run = database.Load(ids.front());
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->Verdict, TRecordVerdict::Fail);
        EXPECT_TRUE(run->Simulated);
        EXPECT_EQ(run->InjectedFaults, QStringList{QStringLiteral("stuck0:4")});
        EXPECT_EQ(run->Channels[4].Diagnoses, QStringList{QStringLiteral("stuck-at-0")});
        EXPECT_EQ(run->FailedChannelCount(), 1);
    }
}

TEST_F(CliTest, QualifyRefusesADatabaseLocationThatIsNoneBeforeRunning) {
    struct Case {
        const char* name;
        std::vector<std::string> db;
        QByteArray env;
        const char* said;
    };
    const std::vector<Case> cases{
        {"--db with a password", {"--db", "postgresql://qualif:secret@serveur/base"}, {}, "--db"},
        {"--db of another kind", {"--db", "mysql://serveur/base"}, {}, "--db"},
        {"KESTRINE_DB relative", {}, "sqlite://relatif.sqlite", "KESTRINE_DB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment env("KESTRINE_DB", c.env);
        std::vector<std::string> args{"qualify", "--simulate", "--sequence", "all-off"};
        args.insert(args.end(), c.db.begin(), c.db.end());
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Verdict"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Essai enregistré"), std::string::npos) << r.out;
    }
}

TEST_F(CliTest, QualifySpoolsTheRunWhenTheServerIsAwayAndSaysHowManyWait) {
    const QString spool = TRecordsStore::DefaultSpoolPath();
    ASSERT_FALSE(spool.isEmpty());
    QFile::remove(spool);
    // Nothing listens on port 1 of this computer: the connection is refused at once.
    const std::string away = "postgresql://qualif@/resultats?host=127.0.0.1&port=1";
    const ScopedEnvironment env("KESTRINE_DB", QByteArray());
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const CliResult r = Run({"qualify", "--simulate", "--sequence", "fast-screen", "--timeout",
                                 kWaitMs, "--db", away});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("essai gardé en attente"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Essais en attente d'envoi à la base : " + std::to_string(run)),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(RunIdsIn(spool).size(), std::size_t(run));
    }
    QFile::remove(spool);
}

} // namespace
} // namespace kestrine::test
