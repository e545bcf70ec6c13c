// The read-me command: the file beside the program, handed to the desktop's
// opener as one path; silence when it is absent or cannot be opened.
//
// This program has a folder of its own in the build tree, where it puts and
// removes "a_lire.txt" beside itself.
#include "app/frmMain.h"
#include "app/uMisc.h"

#include <QAction>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

// One call received by the opener installed in init, with its four arguments as passed, so a test
// can check what the read-me command handed over and how many times.
struct Handover {
    QString File;
    QString Parameters;
    QString Folder;
    int ShowCmd;
};

// The path the command is expected to use: the program's own folder plus the file name, whatever
// the current folder is.
QString ReadmeBesideProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/a_lire.txt");
}

// QVERIFY here returns from this helper only, but the failure is still recorded against the
// running test function.
void WriteFile(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Kestrine-256\n");
}

} // namespace

class TestReadme : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void absentReadmeHandsNothingOver();
    void readmeBesideTheProgramFromAnotherFolder();
    void openerFailuresAreSilent();
    void execFileCodes();
    void readmeLiesBesideTheBuiltProgram();
    void installedReadmeUnderShareWhenNoneBesideTheProgram();

private:
    QList<Handover> FHandovers;
    bool FOpenerAnswer = true;
    // Made the current folder in init and given its own a_lire.txt, so a lookup relative to the
    // current folder would find this file instead of the one beside the program.
    QTemporaryDir FElsewhere;
    // Saved in init before the current folder changes, and restored first in cleanup.
    QString FOldCurrent;
};

void TestReadme::init() {
    FHandovers.clear();
    FOpenerAnswer = true;
    // FOpenerAnswer is read at call time, so a test can change the answer after the window is
    // built.
    SetShellOpener(
        [this](const QString& file, const QString& parameters, const QString& folder, int showCmd) {
            FHandovers.append({file, parameters, folder, showCmd});
            return FOpenerAnswer;
        });
    // Started from another folder, which holds a read-me of its own.
    QVERIFY(FElsewhere.isValid());
    WriteFile(FElsewhere.filePath(QStringLiteral("a_lire.txt")));
    FOldCurrent = QDir::currentPath();
    // QDir::setCurrent runs after FOldCurrent is saved; the other order would save the temporary
    // folder as the one to restore.
    QVERIFY(QDir::setCurrent(FElsewhere.path()));
}

void TestReadme::cleanup() {
    QDir::setCurrent(FOldCurrent);
    QFile::remove(ReadmeBesideProgram());
    // Clears the opener whose lambda captures this, so no later call reaches this object's list.
    SetShellOpener({});
}

void TestReadme::absentReadmeHandsNothingOver() {
    // Only the current folder's read-me remains, so an empty list shows the command does not fall
    // back to it.
    QFile::remove(ReadmeBesideProgram());
    TfmMain w;
    w.ActAppReadme->trigger();
    QVERIFY(FHandovers.isEmpty());
}

void TestReadme::readmeBesideTheProgramFromAnotherFolder() {
    WriteFile(ReadmeBesideProgram());
    TfmMain w;
    // AppDir ends with a separator, so ReadmeFile is a plain concatenation, e.g. "/build/app/" +
    // "a_lire.txt".
    QCOMPARE(AppDir, QCoreApplication::applicationDirPath() + '/');
    QCOMPARE(ReadmeFile, AppDir + QStringLiteral("a_lire.txt"));
    w.ActAppReadme->trigger();
    QCOMPARE(FHandovers.size(), 1);
    QCOMPARE(FHandovers[0].File, ReadmeBesideProgram());
    // Both folders hold a file of this name; this shows the path was not resolved against the
    // current folder.
    QVERIFY(FHandovers[0].File != QDir::current().filePath(QStringLiteral("a_lire.txt")));
    QCOMPARE(FHandovers[0].Parameters, QString());
    QCOMPARE(FHandovers[0].ShowCmd, kShowNormal);
}

void TestReadme::openerFailuresAreSilent() {
    WriteFile(ReadmeBesideProgram());
    TfmMain w;
    // Set after the window exists; the opener reads it on each call.
    FOpenerAnswer = false;
    w.ActAppReadme->trigger(); // refused: nothing reported
    // The refused call still reached the opener once, and trigger returned normally.
    QCOMPARE(FHandovers.size(), 1);

    // Replaces the recording opener, so FHandovers no longer grows; cleanup still resets it.
    SetShellOpener([](const QString&, const QString&, const QString&, int) -> bool {
        throw std::runtime_error("opener failed");
    });
    w.ActAppReadme->trigger(); // raised inside: swallowed
    // Reaching this line means the exception thrown inside the opener did not leave trigger.
    QVERIFY(w.isEnabled());
}

void TestReadme::execFileCodes() {
    const QString readme = FElsewhere.filePath(QStringLiteral("a_lire.txt"));
    QCOMPARE(ExecFile(FElsewhere.filePath(QStringLiteral("none.txt")), "", "", kShowNormal),
             kExecFileNotFound);
    // A folder argument naming a file rather than a directory gives kExecPathNotFound; like the
    // missing file above, it never reaches the opener.
    QCOMPARE(ExecFile(readme, "", readme, kShowNormal), kExecPathNotFound);
    QVERIFY(FHandovers.isEmpty());

    // Success is any code above 32; the folder is passed to the opener unchanged.
    QVERIFY(ExecFile(readme, "", FElsewhere.path(), kShowNormal) > 32);
    QCOMPARE(FHandovers.size(), 1);
    QCOMPARE(FHandovers[0].Folder, FElsewhere.path());
    QVERIFY(ExecFileOk(readme, kShowNormal));

    FOpenerAnswer = false;
    // A refusal from the opener maps to kExecNoAssociation, and ExecFileOk reports false for it
    // and for an empty path.
    QCOMPARE(ExecFile(readme, "", "", kShowNormal), kExecNoAssociation);
    QVERIFY(!ExecFileOk(readme, kShowNormal));
    QVERIFY(!ExecFileOk(QString(), kShowNormal));

    QCOMPARE(IfInt(true, 1, 2), 1);
    QCOMPARE(IfInt(false, 1, 2), 2);
    QCOMPARE(IfStr(false, "a", "b"), QStringLiteral("b"));
}

void TestReadme::readmeLiesBesideTheBuiltProgram() {
    // The macro is a string literal joined at compile time; this reads the file laid beside the
    // built program, not one written here.
    const QString beside = QStringLiteral(KESTRINE_PROGRAM_DIR "/a_lire.txt");
    QFile file(beside);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(beside));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.contains(QStringLiteral("Kestrine-256")));
    // Accented text only matches if the bytes are decoded as UTF-8.
    QVERIFY(text.contains(QStringLiteral("Accusés réception"))); // French, UTF-8
}

// Installed, the program is bin/kestrine256 and its read-me
// share/kestrine256/a_lire.txt; one beside the program still comes first.
void TestReadme::installedReadmeUnderShareWhenNoneBesideTheProgram() {
    QDir parent(QCoreApplication::applicationDirPath());
    // The parent of the program's folder, where share sits beside bin once installed.
    QVERIFY(parent.cdUp());
    // Remembered so only a share folder made here is removed at the end.
    const bool hadShare = parent.exists(QStringLiteral("share"));
    QVERIFY(parent.mkpath(QStringLiteral("share/kestrine256")));
    const QString installed = parent.filePath(QStringLiteral("share/kestrine256/a_lire.txt"));
    WriteFile(installed);

    QFile::remove(ReadmeBesideProgram());
    {
        // Each window lives in its own scope; the second, built after the file beside the program
        // is written, picks that file, so the choice is made when a window is built.
        TfmMain w;
        QCOMPARE(ReadmeFile, installed);
        w.ActAppReadme->trigger();
        QCOMPARE(FHandovers.size(), 1);
        QCOMPARE(FHandovers[0].File, installed);
    }
    WriteFile(ReadmeBesideProgram());
    {
        TfmMain w;
        QCOMPARE(ReadmeFile, ReadmeBesideProgram());
    }

    QFile::remove(installed);
    // QDir::rmdir removes only empty folders, so other contents of share stay.
    parent.rmdir(QStringLiteral("share/kestrine256"));
    if (!hadShare)
        parent.rmdir(QStringLiteral("share"));
}

QTEST_MAIN(TestReadme)
#include "readme_test.moc"
