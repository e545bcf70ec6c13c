// The results database on both backends: a run written and read back whole,
// a run written twice kept once, records refused before anything is written,
// the schema's migrations, and a database newer than the program or foreign
// to it refused and left as it was.
#include "records/RecordsCheck.h"
#include "records/RecordsDatabase.h"
#include "tests/records/records_backends.h"
#include "tests/records/records_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace kestrine::test;

using RecordsDatabaseTest = RecordsBackendTest;

// Runs one scalar query on the database's own connection and returns the first column of the first
// row. It returns nullopt when the statement fails or yields no row, and that never equals a
// number in the EXPECT_EQ calls.
std::optional<qint64> Number(TRecordsDatabase& db, const QString& sql) {
    QSqlQuery query(db.Connection());
    if (!query.exec(sql) || !query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

TEST_P(RecordsDatabaseTest, RunReadsBackWithEveryField) {
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
    EXPECT_EQ(db.SchemaVersion(), TRecordsSchema::kVersion);
    // A fresh random id, so repeated test runs never collide, and it keeps this run apart from the
    // name-based ids of production runs.
    const TRunRecord full = FullRun(QUuid::createUuid());
    const TRunRecord production = ProductionRun(3);
    ASSERT_EQ(db.Insert(full), TInsertOutcome::Inserted) << db.LastError().toStdString();
    ASSERT_EQ(db.Insert(production), TInsertOutcome::Inserted) << db.LastError().toStdString();

    // Read back on a new connection: nothing comes from a cache of the writer's.
    TRecordsDatabase reader;
    ASSERT_TRUE(reader.Open(FLocation)) << reader.LastError().toStdString();
    // Each run is loaded by id and compared with ExpectSameRun, so any field that does not
    // round-trip is named on its own line.
    for (const TRunRecord* want : {&full, &production}) {
        const auto got = reader.Load(want->RunId);
        ASSERT_TRUE(got.has_value()) << reader.LastError().toStdString();
        ExpectSameRun(*got, *want);
    }
    // An id that was never written must give an empty result with no error: absence is not a
    // failure.
    const auto missing = reader.Load(QUuid::createUuid());
    EXPECT_FALSE(missing.has_value());
    EXPECT_TRUE(reader.LastError().isEmpty()) << reader.LastError().toStdString();

    // The statement-like operator's name did nothing but be stored.
    EXPECT_EQ(Number(reader, QStringLiteral("SELECT COUNT(*) FROM run")), 2);
    EXPECT_EQ(Number(reader, QStringLiteral("SELECT COUNT(*) FROM run_channel")),
              2 * kRecordChannels);
    // Failure rows: one per diagnosis of each failing channel (17; 3 twice; 200).
    qint64 failures = 0;
    // Counted from the records themselves, because ProductionRun's failing channels come from its
    // draws and are not fixed numbers. A channel marked not-tested but not failed adds nothing.
    for (const TRunRecord* run : {&full, &production})
        for (const TChannelRecord& c : run->Channels)
            failures += c.Failed ? c.Diagnoses.size() : 0;
    EXPECT_EQ(Number(reader, QStringLiteral("SELECT COUNT(*) FROM run_failure")), failures);
}

TEST_P(RecordsDatabaseTest, SameRunTwiceIsKeptOnce) {
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
    const TRunRecord first = FullRun(QUuid::createUuid());
    ASSERT_EQ(db.Insert(first), TInsertOutcome::Inserted) << db.LastError().toStdString();
    // Same RunId but different content, so the test can tell whether the second write replaced the
    // first or was ignored.
    TRunRecord again = first;
    again.Operator = QStringLiteral("quelqu'un d'autre");
    again.Channels[5].Failed = true;
    again.Channels[5].Diagnoses = {QStringLiteral("stuck-at-0")};

    // On another connection too, as another station would.
    TRecordsDatabase other;
    ASSERT_TRUE(other.Open(FLocation)) << other.LastError().toStdString();
    // Both the original connection and a second one must report AlreadyThere, not Failed, and must
    // leave no error behind.
    EXPECT_EQ(db.Insert(again), TInsertOutcome::AlreadyThere) << db.LastError().toStdString();
    EXPECT_EQ(other.Insert(again), TInsertOutcome::AlreadyThere) << other.LastError().toStdString();
    EXPECT_TRUE(db.LastError().isEmpty());

    // One run row and its channel rows only: the extra failure added to channel 5 of the copy was
    // not written either.
    EXPECT_EQ(Number(db, QStringLiteral("SELECT COUNT(*) FROM run")), 1);
    EXPECT_EQ(Number(db, QStringLiteral("SELECT COUNT(*) FROM run_channel")), kRecordChannels);
    const auto kept = db.Load(first.RunId);
    ASSERT_TRUE(kept.has_value());
    // Compared against the first version, which proves that the stored run keeps the original
    // operator and the original channel 5.
    ExpectSameRun(*kept, first);
    // The connection still writes after the conflict.
    EXPECT_EQ(db.Insert(ProductionRun(1)), TInsertOutcome::Inserted)
        << db.LastError().toStdString();
}

// One way to spoil a valid run: Spoil damages a fresh FullRun, and Why must appear in the refusal
// message.
struct TBadRecord {
    const char* Name;
    std::function<void(TRunRecord&)> Spoil;
    const char* Why; // a part of the French message
};

// Each case starts from an untouched FullRun, so exactly one rule is broken at a time; the
// error-rate case and the not-a-number coverage case expect the same message.
TEST_P(RecordsDatabaseTest, BadRecordsAreRefusedAndNothingIsWritten) {
    const TBadRecord cases[] = {
        {"no id", [](TRunRecord& r) { r.RunId = QUuid(); }, "identifiant"},
        {"255 channels", [](TRunRecord& r) { r.Channels.pop_back(); }, "255 voies au lieu de 256"},
        {"channel twice", [](TRunRecord& r) { r.Channels[9].Channel = 8; }, "voie 8 en double"},
        {"channel out of range", [](TRunRecord& r) { r.Channels[9].Channel = 256; },
         "numéro de voie invalide"},
        {"failed without diagnosis",
         [](TRunRecord& r) {
             r.Channels[4].Failed = true;
             r.Channels[4].Diagnoses.clear();
         },
         "voie 4 : en défaut sans diagnostic"},
        {"diagnosis with a comma", [](TRunRecord& r) { r.Channels[4].Diagnoses = {"a,b"}; },
         "nom de diagnostic invalide"},
        {"same diagnosis twice",
         [](TRunRecord& r) {
             r.Channels[4].Diagnoses = {"coupled", "coupled"};
         },
         "diagnostic en double"},
        {"partner is itself", [](TRunRecord& r) { r.Channels[4].Partners = {4}; },
         "voie associée invalide"},
        {"partner out of range", [](TRunRecord& r) { r.Channels[4].Partners = {-1}; },
         "voie associée invalide"},
        {"coverage not a number",
         [](TRunRecord& r) { r.Channels[4].Coverage = std::numeric_limits<double>::quiet_NaN(); },
         "couverture"},
        {"error rate above 1", [](TRunRecord& r) { r.Channels[4].ErrorRate = 1.5; }, "couverture"},
        {"infinite round trip",
         [](TRunRecord& r) { r.RoundTrip.MaxUs = std::numeric_limits<double>::infinity(); },
         "aller-retour"},
        {"ends before it starts", [](TRunRecord& r) { r.EndedAt = r.StartedAt.addSecs(-1); },
         "fin de l'essai avant son début"},
        {"no start", [](TRunRecord& r) { r.StartedAt = QDateTime(); }, "début ou fin"},
        {"fault over two lines", [](TRunRecord& r) { r.InjectedFaults = {"stuck0:1\nstuck0:2"}; },
         "plusieurs lignes"},
    };
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
    for (const TBadRecord& bad : cases) {
        SCOPED_TRACE(bad.Name);
        TRunRecord run = FullRun(QUuid::createUuid());
        bad.Spoil(run);
        // Failed, not AlreadyThere: validation must refuse the record before any row is written.
        EXPECT_EQ(db.Insert(run), TInsertOutcome::Failed);
        EXPECT_TRUE(db.LastError().contains(QString::fromUtf8(bad.Why)))
            << db.LastError().toStdString();
    }
    // After fifteen refusals the tables are still empty, so no partial run or channel rows remain.
    EXPECT_EQ(Number(db, QStringLiteral("SELECT COUNT(*) FROM run")), 0);
    EXPECT_EQ(Number(db, QStringLiteral("SELECT COUNT(*) FROM run_channel")), 0);
    // The connection still accepts a valid run after all those refusals.
    EXPECT_EQ(db.Insert(FullRun(QUuid::createUuid())), TInsertOutcome::Inserted)
        << db.LastError().toStdString();
}

// What a refused open must leave as it was: the file's bytes, or the server's tables.
QByteArray Snapshot(const TRecordsLocation& location) {
    // For SQLite the raw file bytes are the snapshot; for PostgreSQL it is a text dump of the
    // column list, the schema versions and the run ids, each sorted so that two dumps compare
    // equal when nothing changed.
    if (location.Backend == TRecordsBackend::SQLite)
        return FileBytes(location.FilePath);
    QStringList dump;
    for (const char* sql :
         {"SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = "
          "'public' ORDER BY table_name, column_name",
          "SELECT version FROM schema_version ORDER BY version",
          "SELECT run_id FROM run ORDER BY run_id"}) {
        const auto rows = SharedCluster().Rows(QLatin1String(sql), location.Database);
        // An empty result stands for a failed query, and the callers' isEmpty and equality checks
        // catch that.
        if (!rows)
            return {};
        dump += *rows;
    }
    return dump.join('\n').toUtf8();
}

// Writes a schema_version row claiming version 7 behind the program's back, then checks that
// opening refuses the database and leaves it exactly as it was.
TEST_P(RecordsDatabaseTest, NewerSchemaIsRefusedAndLeftUntouched) {
    const TRunRecord run = ProductionRun(1);
    {
        TRecordsDatabase db;
        ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
        ASSERT_EQ(db.Insert(run), TInsertOutcome::Inserted);
        QSqlQuery query(db.Connection());
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO schema_version (version, "
                                              "applied_utc_ms, program_version) VALUES "
                                              "(7, 0, 'Kestrine-256 9.0')")));
    }
    const QByteArray before = Snapshot(FLocation);
    // A non-empty snapshot is required, so the final equality cannot pass by comparing two empty
    // results.
    ASSERT_FALSE(before.isEmpty());

    TRecordsDatabase db;
    EXPECT_FALSE(db.Open(FLocation));
    EXPECT_FALSE(db.IsOpen());
    const QString error = db.LastError();
    EXPECT_TRUE(error.contains(QStringLiteral("schéma version 7"))) << error.toStdString();
    // The message must name both the database's version and the program's own, here 7 and 1.
    EXPECT_TRUE(error.contains(QStringLiteral("(version 1)"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("mettez le programme à jour")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(FLocation.DisplayText())) << error.toStdString();
    // A refused open leaves the object closed, so inserting through it fails and cannot write to
    // the database.
    EXPECT_EQ(db.Insert(ProductionRun(2)), TInsertOutcome::Failed);
    EXPECT_EQ(Snapshot(FLocation), before);
}

// Runs a broken step 2 and checks it leaves nothing behind, then runs a good step 2 and checks the
// data survives, then checks that the program's own steps refuse the result.
TEST_P(RecordsDatabaseTest, MigrationUpgradesInPlaceAndAFailedOneChangesNothing) {
    const TRunRecord run = FullRun(QUuid::createUuid());
    {
        TRecordsDatabase db;
        ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
        ASSERT_EQ(db.Insert(run), TInsertOutcome::Inserted);
    }
    auto steps = TRecordsSchema::Steps();
    // A step whose second statement fails: the first is undone with it.
    auto broken = steps;
    // The first statement would succeed alone; the second names a missing table. Both run in one
    // step, so the added column must be rolled back.
    broken.push_back({2,
                      {QStringLiteral("ALTER TABLE run ADD COLUMN note TEXT NOT NULL DEFAULT ''"),
                       QStringLiteral("ALTER TABLE no_such_table ADD COLUMN x INTEGER")}});
    {
        TRecordsDatabase db;
        db.SetMigrationSteps(broken);
        EXPECT_FALSE(db.Open(FLocation));
        EXPECT_TRUE(db.LastError().contains(QStringLiteral("no_such_table")))
            << db.LastError().toStdString();
    }
    {
        TRecordsDatabase db;
        ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
        // Still at version 1 with no note column: the failed step changed nothing, not even its
        // first statement.
        EXPECT_EQ(Number(db, QStringLiteral("SELECT MAX(version) FROM schema_version")), 1);
        QSqlQuery query(db.Connection());
        EXPECT_FALSE(query.exec(QStringLiteral("SELECT note FROM run")));
    }
    steps.push_back(
        {2, {QStringLiteral("ALTER TABLE run ADD COLUMN note TEXT NOT NULL DEFAULT 'sans'")}});
    {
        TRecordsDatabase db;
        db.SetMigrationSteps(steps);
        ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
        EXPECT_EQ(db.SchemaVersion(), 2);
        // Exactly one run existed before the upgrade, and it receives the column's default value
        // 'sans'.
        EXPECT_EQ(Number(db, QStringLiteral("SELECT COUNT(*) FROM run WHERE note = 'sans'")), 1);
        const auto kept = db.Load(run.RunId);
        ASSERT_TRUE(kept.has_value()) << db.LastError().toStdString();
        ExpectSameRun(*kept, run);
        EXPECT_EQ(db.Insert(ProductionRun(4)), TInsertOutcome::Inserted);
    }
    // This program's own steps now meet a newer database.
    TRecordsDatabase db;
    // The default steps stop at version 1, so a database now at version 2 is refused as newer than
    // the program.
    EXPECT_FALSE(db.Open(FLocation));
    EXPECT_TRUE(db.LastError().contains(QStringLiteral("schéma version 2")))
        << db.LastError().toStdString();
}

TEST_P(RecordsDatabaseTest, ForeignDatabaseIsRefusedAndLeftAlone) {
    {
        TRecordsDatabase raw;
        // With no migration steps, Open makes no tables of its own, leaving a database that holds
        // only what this block adds.
        raw.SetMigrationSteps({}); // no schema of ours
        ASSERT_TRUE(raw.Open(FLocation)) << raw.LastError().toStdString();
        QSqlQuery query(raw.Connection());
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE invoices (id INTEGER)")));
    }
    const QByteArray before = OnPostgres() ? QByteArray() : FileBytes(FLocation.FilePath);
    TRecordsDatabase db;
    // The only table present is one the records schema does not have, so the database is refused
    // as foreign, and the message names that table.
    EXPECT_FALSE(db.Open(FLocation));
    EXPECT_TRUE(db.LastError().contains(QStringLiteral("invoices")))
        << db.LastError().toStdString();
    EXPECT_TRUE(db.LastError().contains(QStringLiteral("pas une base de résultats")));
    if (!OnPostgres()) {
        EXPECT_EQ(FileBytes(FLocation.FilePath), before);
    }
}

TEST_P(RecordsDatabaseTest, RemoveTakesTheRunAndItsRows) {
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
    const TRunRecord kept = ProductionRun(1);
    const TRunRecord removed = FullRun(QUuid::createUuid());
    ASSERT_EQ(db.Insert(kept), TInsertOutcome::Inserted);
    ASSERT_EQ(db.Insert(removed), TInsertOutcome::Inserted);
    ASSERT_TRUE(db.Remove(removed.RunId)) << db.LastError().toStdString();
    // A second removal of the same id still returns true; Remove treats an absent run as done.
    EXPECT_TRUE(db.Remove(removed.RunId)) << "removing what is gone is no failure";
    EXPECT_FALSE(db.Load(removed.RunId).has_value());
    const auto ids = db.RunIds();
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, std::vector<QUuid>{kept.RunId});
    // Only the kept run's channel rows remain, so removing a run also removed its channel rows.
    EXPECT_EQ(Number(db, QStringLiteral("SELECT COUNT(*) FROM run_channel")), kRecordChannels);
    // Every remaining failure row still joins to a run, so none was orphaned by the removal.
    EXPECT_EQ(Number(db, QStringLiteral("SELECT COUNT(*) FROM run_failure")),
              Number(db, QStringLiteral("SELECT COUNT(*) FROM run_failure f JOIN run r ON "
                                        "r.run_key = f.run_key")));
    // Written again after its removal, it is a new run.
    EXPECT_EQ(db.Insert(removed), TInsertOutcome::Inserted);
}

// Checks the counts that CheckRecords reports on a sound database. It then damages one run three
// ways and requires exactly those three problems, each naming the run.
TEST_P(RecordsDatabaseTest, CheckCountsAndFindsWhatIsMissingOrWrong) {
    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(FLocation)) << db.LastError().toStdString();
    const TRunRecord damaged = FullRun(QUuid::createUuid());
    ASSERT_EQ(db.Insert(damaged), TInsertOutcome::Inserted);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(db.Insert(ProductionRun(i)), TInsertOutcome::Inserted);
    QString error;
    auto check = CheckRecords(db, &error);
    ASSERT_TRUE(check.has_value()) << error.toStdString();
    EXPECT_TRUE(check->Ok()) << check->Problems.join('\n').toStdString();
    EXPECT_EQ(check->SchemaVersion, TRecordsSchema::kVersion);
    EXPECT_EQ(check->Runs, 6);
    EXPECT_EQ(check->ChannelRows, 6 * kRecordChannels);
    // Compared with a live count, because the failure rows of ProductionRun 0 to 4 depend on their
    // draws.
    EXPECT_EQ(check->FailureRows, *Number(db, QStringLiteral("SELECT COUNT(*) FROM run_failure")));

    // Damage one run the ways a partial or foreign write would.
    const QString key =
        QString::number(*Number(db, QStringLiteral("SELECT run_key FROM run WHERE run_id = '%1'")
                                        .arg(damaged.RunId.toString(QUuid::WithoutBraces))));
    QSqlQuery query(db.Connection());
    // Removes one channel row, leaving 255 where 256 are expected.
    ASSERT_TRUE(query.exec("DELETE FROM run_channel WHERE run_key = " + key + " AND channel = 40"));
    // Channel 17 stays failed but loses its only diagnosis, which gives a failed channel with no
    // diagnosis.
    ASSERT_TRUE(query.exec("DELETE FROM run_failure WHERE run_key = " + key + " AND channel = 17"));
    // Channel 41 passes in FullRun, so a failure diagnosis on it contradicts its channel row.
    ASSERT_TRUE(query.exec("INSERT INTO run_failure (run_key, channel, diagnosis) VALUES (" + key +
                           ", 41, 'erratic')"));
    check = CheckRecords(db, &error);
    ASSERT_TRUE(check.has_value()) << error.toStdString();
    const QString id = damaged.RunId.toString(QUuid::WithoutBraces);
    const QString problems = check->Problems.join('\n');
    EXPECT_FALSE(check->Ok());
    EXPECT_TRUE(
        problems.contains(QStringLiteral("essai %1 : 255 lignes de voies au lieu de 256").arg(id)))
        << problems.toStdString();
    EXPECT_TRUE(
        problems.contains(QStringLiteral("essai %1 : voie 17 en défaut sans diagnostic").arg(id)))
        << problems.toStdString();
    EXPECT_TRUE(
        problems.contains(QStringLiteral("essai %1 : diagnostic de défaut sur la voie 41").arg(id)))
        << problems.toStdString();
    // Exactly three problems: no other check may fire on the other five runs, which are untouched.
    EXPECT_EQ(check->Problems.size(), 3);
}

// Every TEST_P above runs once per backend, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, RecordsDatabaseTest,
                         testing::Values(TBackend::SQLite, TBackend::PostgreSQL), BackendName);

// SQLite only: the file's own integrity check finds a damaged page.
TEST(RecordsSqliteCheck, DamagedFileIsReported) {
    QTemporaryDir dir;
    NewTestFolder(dir);
    TRecordsLocation location;
    location.FilePath = dir.filePath(QStringLiteral("base.sqlite"));
    {
        TRecordsDatabase db;
        ASSERT_TRUE(db.Open(location)) << db.LastError().toStdString();
        // Forty runs make the file large enough that a page in the middle holds run data, not the
        // schema.
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(db.Insert(ProductionRun(i)), TInsertOutcome::Inserted);
        QSqlQuery query(db.Connection());
        // Checkpointing with TRUNCATE moves all written pages from the write-ahead log into the
        // main file, so the overwrite below hits the data that reads will use.
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    }
    // Scribble over a page in the middle of the file, past the schema.
    QFile file(location.FilePath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    ASSERT_GT(size, 64 * 1024);
    // Rounds half the size down to a multiple of 4096 and adds 8; for a 200000-byte file that is
    // 24 × 4096 + 8 = 98312.
    ASSERT_TRUE(file.seek(size / 2 / 4096 * 4096 + 8));
    file.write(QByteArray(2000, '\x5a'));
    file.close();

    TRecordsDatabase db;
    // The damage is in run data, so opening must still succeed and only the check or the reads may
    // notice it.
    ASSERT_TRUE(db.Open(location)) << db.LastError().toStdString();
    QString error;
    const auto check = CheckRecords(db, &error);
    // Either the check reports it, or reading fails with the damage named.
    if (check) {
        EXPECT_FALSE(check->Ok());
        EXPECT_TRUE(check->Problems.join('\n').contains(QStringLiteral("intégrité SQLite")))
            << check->Problems.join('\n').toStdString();
    } else {
        EXPECT_TRUE(error.contains(QStringLiteral("endommagé"))) << error.toStdString();
    }
}

} // namespace
