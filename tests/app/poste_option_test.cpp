// The program's start as main() makes it, over the simulated bus with the
// interface plugged in: --poste opens the production station's window over
// the main window (whose command buttons it locks); any other command line
// opens the main window alone.
#include "tests/app/app_bench.h"

#include "app/frmStation.h"
#include "app/uStartup.h"

#include <QStandardPaths>
#include <QtTest>

using namespace kestrine::test;

class TestPosteOption : public QObject {
    Q_OBJECT

private slots:
    // The station window reads its settings: a test folder, not the user's.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { bench.reset(); }

    void opensTheStationOnlyWhenAsked_data();
    void opensTheStationOnlyWhenAsked();

private:
    std::unique_ptr<AppBench> bench;
};

void TestPosteOption::opensTheStationOnlyWhenAsked_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("station");
    const QString program = QStringLiteral("kestrine256");
    QTest::newRow("nothing") << QStringList{program} << false;
    QTest::newRow("--poste") << QStringList{program, QStringLiteral("--poste")} << true;
    QTest::newRow("--poste after another argument")
        << QStringList{program, QStringLiteral("--autre"), QStringLiteral("--poste")} << true;
    QTest::newRow("a longer word") << QStringList{program, QStringLiteral("--postes")} << false;
    QTest::newRow("a value") << QStringList{program, QStringLiteral("--poste=1")} << false;
    QTest::newRow("one dash") << QStringList{program, QStringLiteral("-poste")} << false;
    QTest::newRow("upper case") << QStringList{program, QStringLiteral("--POSTE")} << false;
}

void TestPosteOption::opensTheStationOnlyWhenAsked() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, station);
    QCOMPARE(StationAsked(arguments), station);

    bench = std::make_unique<AppBench>();
    bench->Plug(Interface());
    bench->window = std::make_unique<TfmMain>();
    ShowStartWindows(*bench->window, arguments);
    QVERIFY(bench->window->isVisible());
    // The main window still finds and reads the interface in either case.
    QVERIFY(bench->WaitUntilReading());

    TfmStation* window = bench->window->StationWindow();
    QCOMPARE(window != nullptr, station);
    if (station) {
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Poste de production"));
        QVERIFY(!window->Running()); // the operator starts it
    }
    // Only the station may write to a unit while its window is open.
    QCOMPARE(bench->ButtonsEnabled(), std::optional<bool>(!station));
}

QTEST_MAIN(TestPosteOption)
#include "poste_option_test.moc"
