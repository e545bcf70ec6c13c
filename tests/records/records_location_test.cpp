// Where the results database is: the texts a setting, --db or KESTRINE_DB
// may hold, the default file in the user's data folder made on first use, and
// a password that never enters a setting or a message.
#include "records/RecordsDatabase.h"
#include "records/RecordsLocation.h"
#include "tests/records/records_backends.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

using namespace kestrine::test;

struct TAccepted {
    const char* Text;
    TRecordsLocation Want;
};

TRecordsLocation Sqlite(const char* path) {
    TRecordsLocation location;
    location.FilePath = QString::fromUtf8(path);
    return location;
}

TRecordsLocation Postgres(const char* user, const char* host, int port, const char* database,
                          const char* sslMode = "", int timeoutS = 10) {
    TRecordsLocation location;
    location.Backend = TRecordsBackend::PostgreSQL;
    location.User = QString::fromUtf8(user);
    location.Host = QString::fromUtf8(host);
    location.Port = port;
    location.Database = QString::fromUtf8(database);
    location.SslMode = QString::fromUtf8(sslMode);
    location.ConnectTimeoutS = timeoutS;
    return location;
}

TEST(RecordsLocation, AcceptedTexts) {
    const TAccepted cases[] = {
        {"sqlite:///var/lib/kestrine/base.sqlite", Sqlite("/var/lib/kestrine/base.sqlite")},
        {"sqlite:/srv/qualif/base.sqlite", Sqlite("/srv/qualif/base.sqlite")},
        {"sqlite:///srv/qualif%20atelier/100%25.sqlite", Sqlite("/srv/qualif atelier/100%.sqlite")},
        {"  sqlite:///srv/a/../b/base.sqlite ", Sqlite("/srv/b/base.sqlite")},
        {"postgresql://qualif@db.usine.local/resultats",
         Postgres("qualif", "db.usine.local", 0, "resultats")},
        {"postgres://qualif@10.1.2.3:5433/resultats",
         Postgres("qualif", "10.1.2.3", 5433, "resultats")},
        {"postgresql://qualif@[::1]:6543/resultats", Postgres("qualif", "::1", 6543, "resultats")},
        {"postgresql:///resultats", Postgres("", "", 0, "resultats")},
        {"postgresql://qualif@/resultats?host=/tmp/pg%20sock&port=5999",
         Postgres("qualif", "/tmp/pg sock", 5999, "resultats")},
        {"postgresql://op%C3%A9rateur@serveur/r%C3%A9sultats",
         Postgres("opérateur", "serveur", 0, "résultats")},
        {"postgresql://qualif@serveur/resultats?sslmode=verify-full&connect_timeout=3",
         Postgres("qualif", "serveur", 0, "resultats", "verify-full", 3)},
        {"PostgreSQL://qualif@serveur/resultats", Postgres("qualif", "serveur", 0, "resultats")},
    };
    for (const TAccepted& c : cases) {
        SCOPED_TRACE(c.Text);
        QString error;
        const auto got = TRecordsLocation::Parse(QString::fromUtf8(c.Text), &error);
        ASSERT_TRUE(got.has_value()) << error.toStdString();
        EXPECT_TRUE(*got == c.Want) << got->DisplayText().toStdString();
        if (got->Backend == TRecordsBackend::SQLite) {
            EXPECT_EQ(got->DisplayText(), got->FilePath);
            continue;
        }
        // What a message shows reads back as the same server.
        const auto again = TRecordsLocation::Parse(got->DisplayText(), &error);
        ASSERT_TRUE(again.has_value())
            << got->DisplayText().toStdString() << ": " << error.toStdString();
        EXPECT_EQ(again->Host, got->Host);
        EXPECT_EQ(again->Port, got->Port);
        EXPECT_EQ(again->Database, got->Database);
        EXPECT_EQ(again->User, got->User);
    }
}

struct TRefused {
    const char* Text;
    const char* Why; // a part of the French message
};

TEST(RecordsLocation, RefusedTextsSayWhyAndNeverShowAPassword) {
    const TRefused cases[] = {
        {"postgresql://qualif:Secret-417@serveur/resultats", "~/.pgpass"},
        {"postgresql://qualif:@serveur/resultats", "PGPASSWORD"},
        {"postgresql://qualif@serveur/resultats?password=Secret-417", "~/.pgpass"},
        {"postgresql://qualif@serveur", "Indiquez la base"},
        {"postgresql://qualif@serveur/", "Indiquez la base"},
        {"postgresql://qualif@serveur/a/b", "Indiquez la base"},
        {"postgresql://qualif@serveur:99999/resultats", "mal formée"},
        {"postgresql://qualif@/resultats?port=0", "Port de la base invalide"},
        {"postgresql://qualif@serveur:5432/resultats?port=5433", "donné deux fois"},
        {"postgresql://qualif@serveur/resultats?host=autre", "donné deux fois"},
        {"postgresql://qualif@serveur/resultats?sslmode=always", "sslmode invalide"},
        {"postgresql://qualif@serveur/resultats?connect_timeout=0", "connect_timeout invalide"},
        {"postgresql://qualif@serveur/resultats?options=-c%20x", "Paramètre inconnu « options »"},
        {"postgresql://qualif@serveur/resultats?sslmode=require&sslmode=disable",
         "donné deux fois"},
        {"postgresql://qualif@serveur/resultats#x", "mal formée"},
        {"mysql://qualif@serveur/resultats", "non pris en charge : « mysql »"},
        {"sqlite:base.sqlite", "chemin absolu"},
        {"sqlite:///", "chemin absolu"},
        {"/srv/qualif/base.sqlite", "sqlite:///srv/qualif/base.sqlite"},
        {"base.sqlite", "non reconnue"},
        {"serveur:5432", "non reconnue"},
    };
    for (const TRefused& c : cases) {
        SCOPED_TRACE(c.Text);
        QString error;
        EXPECT_FALSE(TRecordsLocation::Parse(QString::fromUtf8(c.Text), &error).has_value());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.Why))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("Secret-417"))) << error.toStdString();
    }
}

// With no setting: AppDataLocation/qualifications.sqlite, its folder made on first use.
TEST(RecordsLocation, DefaultFileIsMadeWithItsFolderOnFirstUse) {
    QTemporaryDir home;
    NewTestFolder(home);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    // The user's own location, as the program finds it, not the test mode's.
    const bool testMode = QStandardPaths::isTestModeEnabled();
    QStandardPaths::setTestModeEnabled(false);
    QString error;
    const auto location = TRecordsLocation::Parse(QString(), &error);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QStandardPaths::setTestModeEnabled(testMode);
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);

    ASSERT_TRUE(location.has_value()) << error.toStdString();
    EXPECT_EQ(location->Backend, TRecordsBackend::SQLite);
    EXPECT_TRUE(folder.startsWith(home.path())) << folder.toStdString();
    EXPECT_EQ(location->FilePath, folder + QStringLiteral("/qualifications.sqlite"));
    ASSERT_FALSE(QFileInfo::exists(folder));

    TRecordsDatabase db;
    ASSERT_TRUE(db.Open(*location)) << db.LastError().toStdString();
    EXPECT_TRUE(QFileInfo(location->FilePath).isFile());
    EXPECT_EQ(db.SchemaVersion(), TRecordsSchema::kVersion);
}

TEST(RecordsLocation, FolderInsteadOfFileIsRefused) {
    QTemporaryDir dir;
    NewTestFolder(dir);
    TRecordsLocation location;
    location.FilePath = dir.path();
    TRecordsDatabase db;
    EXPECT_FALSE(db.Open(location));
    EXPECT_TRUE(db.LastError().contains(QStringLiteral("c'est un dossier")))
        << db.LastError().toStdString();
}

} // namespace
