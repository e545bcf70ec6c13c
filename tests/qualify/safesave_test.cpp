// One safe save: whole or not at all, and never through a link planted in
// a shared folder. The planted link needs another owner, so the test that
// makes one runs as root.
#include "qualify/SafeSave.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Write(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A folder like /tmp: sticky and world-writable, with the user's own file
// beside it that a planted link points at.
struct SharedFolder {
    QTemporaryDir root;
    QString shared;
    QString victim;

    SharedFolder() {
        shared = root.filePath(QStringLiteral("partage"));
        victim = root.filePath(QStringLiteral("precieux.txt"));
        EXPECT_TRUE(QDir().mkpath(shared));
        EXPECT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        EXPECT_TRUE(Write(victim, "à garder"));
    }
    // A link named name in the shared folder to the victim, owned by owner.
    QString Link(const QString& name, uid_t owner) const {
        const QString link = shared + QLatin1Char('/') + name;
        EXPECT_EQ(
            ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()),
            0);
        EXPECT_EQ(::lchown(QFile::encodeName(link).constData(), owner, static_cast<gid_t>(-1)), 0);
        return link;
    }
};

} // namespace

TEST(SafeSave, ReplacesAWholeFileAndReportsAMissingFolder) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rapport.csv"));
    ASSERT_TRUE(Write(path, "ancien contenu, plus long que le nouveau"));
    QString error;
    ASSERT_TRUE(ksave::SaveFile(path, "nouveau", &error)) << error.toStdString();
    EXPECT_EQ(Read(path), QByteArray("nouveau"));
    // No temporary file left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("rapport.csv")});

    struct Case {
        const char* name;
        QString path;
        const char* because;
    };
    const Case cases[] = {
        {"missing folder", dir.filePath(QStringLiteral("absent/r.csv")), "n'existe pas"},
        {"a folder", dir.path(), "c'est un dossier"},
        {"no name", QString(), "Aucun fichier"},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(ksave::SaveProblem(c.path).isEmpty()) << c.name;
        EXPECT_FALSE(ksave::SaveFile(c.path, "x", &error)) << c.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.because)))
            << c.name << ": " << error.toStdString();
    }
}

TEST(SafeSave, RefusesALinkPlantedInASharedFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link owned by another user needs root to make";
    SharedFolder folder;
    const QString planted = folder.Link(QStringLiteral("rapport.pdf"), kNobody);
    QString error;
    EXPECT_FALSE(ksave::SaveProblem(planted).isEmpty());
    EXPECT_FALSE(ksave::SaveFile(planted, "écrasé", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("lien symbolique"))) << error.toStdString();
    EXPECT_EQ(Read(folder.victim), QByteArray("à garder"));
    QFileInfo link(planted);
    EXPECT_TRUE(link.isSymLink()); // left as it was

    // The user's own link in the same folder is followed, as the kernel does.
    const QString own = folder.Link(QStringLiteral("mien.pdf"), ::geteuid());
    ASSERT_TRUE(ksave::SaveFile(own, "voulu", &error)) << error.toStdString();
    EXPECT_EQ(Read(folder.victim), QByteArray("voulu"));
}

TEST(SafeSave, FollowsALinkInAFolderThatIsNotShared) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link owned by another user needs root to make";
    SharedFolder folder;
    ASSERT_EQ(::chmod(QFile::encodeName(folder.shared).constData(), 0755), 0);
    const QString link = folder.Link(QStringLiteral("rapport.pdf"), kNobody);
    QString error;
    ASSERT_TRUE(ksave::SaveFile(link, "suivi", &error)) << error.toStdString();
    EXPECT_EQ(Read(folder.victim), QByteArray("suivi"));
}
