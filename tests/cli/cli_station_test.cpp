// kestrine256-cli station over the simulated bus: every interface plugged in
// is qualified, reported and recorded, one line each, until a signal; a
// serial number the station asks for is read from the standard input.
#include "tests/cli/cli_fixture.h"

#include "platform/setupapitypes.h"
#include "platform/sim/simfaults.h"
#include "qualify/QualifyPlan.h"
#include "records/RecordsHistory.h"
#include "records/RecordsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace kestrine::test {

namespace {

using kplat::sim::SimDeviceId;

class CliStation : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        TQualifyPlan plan = FastScreenPlan();
        plan.Name = QStringLiteral("Plan du poste");
        plan.Revision = 4;
        plan.Timeout = std::chrono::seconds(10); // far above any round trip
        planPath = dir.filePath(QStringLiteral("plan.json")).toStdString();
        ASSERT_TRUE(SaveQualifyPlan(plan, QString::fromStdString(planPath)));
        reportDir = dir.filePath(QStringLiteral("rapports")).toStdString();
        QDir().mkpath(QString::fromStdString(reportDir));
        db = "sqlite://" + dir.filePath(QStringLiteral("base.sqlite")).toStdString();
    }

    SimDeviceId PlugUnit(const char16_t* port, const char16_t* serial,
                         std::shared_ptr<kplat::sim::SimInterfaceFaults> faults = nullptr) {
        if (!faults)
            faults = std::make_shared<kplat::sim::SimInterfaceFaults>();
        auto model = kplat::sim::Kestrine256Interface(faults);
        if (serial != nullptr)
            model.SerialNumber = WideString(serial);
        else
            model.SerialNumber.reset();
        model.Properties[SPDRP_LOCATION_PATHS] = kplat::MultiTextProperty({WideString(port)});
        return bus->Plug(std::move(model));
    }

    // Stops the station once it has printed so many lines.
    void InterruptAfterLines(int lines) {
        During(10, [this, lines, raised = false]() mutable {
            const std::string out = OutputSoFar();
            if (!raised && std::count(out.begin(), out.end(), '\n') >= lines) {
                raised = true;
                std::raise(SIGTERM);
            }
        });
    }

    QTemporaryDir dir;
    std::string planPath;
    std::string reportDir;
    std::string db;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

const std::string* LineWith(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            return &line;
    return nullptr;
}

TEST_F(CliStation, EachUnitPluggedInGetsOneLineWithItsVerdictAndReports) {
    PlugUnit(u"1-1", u"KQ-A");
    auto faults = std::make_shared<kplat::sim::SimInterfaceFaults>();
    faults->SetStuck(17, false);
    PlugUnit(u"1-2", u"KQ-B", faults);
    // --simulate adds its own interface: a third unit.
    InterruptAfterLines(3);
    const CliResult r = Run({"station", "--plan", planPath, "--reports", reportDir, "--simulate",
                             "--db", db, "--operator", "Camille"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::string* a = LineWith(lines, "série KQ-A :");
    const std::string* b = LineWith(lines, "série KQ-B :");
    ASSERT_TRUE(a && b) << r.out;
    EXPECT_EQ(a->rfind("support 1-1 : série KQ-A : CONFORME : ", 0), 0u) << *a;
    EXPECT_EQ(b->rfind("support 1-2 : série KQ-B : NON CONFORME (voies 17) : ", 0), 0u) << *b;
    // Its reports, named after the unit, are where the line says.
    for (const std::string* line : {a, b}) {
        const std::size_t csv = line->find(reportDir + "/SIM-KQ-");
        ASSERT_NE(csv, std::string::npos) << *line;
        const std::string path = line->substr(csv, line->find(".csv", csv) + 4 - csv);
        EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isFile()) << path;
    }
    EXPECT_NE(r.err.find("plan « Plan du poste », révision 4"), std::string::npos) << r.err;
}

TEST_F(CliStation, ASignalEndsTheRunsGoingAsIncompleteAndRecorded) {
    // Slow enough that the signal comes during its run.
    auto model = kplat::sim::Kestrine256Interface(std::chrono::milliseconds(200));
    model.SerialNumber = u"KQ-SLOW";
    model.Properties[SPDRP_LOCATION_PATHS] = kplat::MultiTextProperty({u"3-1"});
    const SimDeviceId slow = bus->Plug(std::move(model));
    During(10, [this, slow, raised = false]() mutable {
        if (!raised && bus->OutputReports(slow).size() >= 2) {
            raised = true;
            std::raise(SIGINT);
        }
    });
    const CliResult r = Run({"station", "--plan", planPath, "--db", db, "--simulate"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    const std::string* line = LineWith(lines, "série KQ-SLOW");
    ASSERT_NE(line, nullptr) << r.out;
    EXPECT_EQ(*line, "support 3-1 : série KQ-SLOW : INCOMPLET (Test arrêté par l'opérateur : "
                     "résultat partiel.)");
    // Every channel off on the unit it left.
    EXPECT_EQ(bus->OutputReports(slow).back(), std::vector<BYTE>(65, 0));
    QString error;
    const auto location = TRecordsLocation::Parse(QString::fromStdString(db), &error);
    ASSERT_TRUE(location) << error.toStdString();
    TRecordsStore store(*location, dir.filePath(QStringLiteral("spool.sqlite")));
    TRecordsDatabase* database = store.Database(&error);
    ASSERT_NE(database, nullptr) << error.toStdString();
    const auto runs = TRecordsHistory(*database).RunsOfSerial(QStringLiteral("KQ-SLOW"));
    ASSERT_TRUE(runs && runs->size() == 1);
    EXPECT_EQ(runs->front().Verdict, TRecordVerdict::Incomplete);
}

TEST_F(CliStation, AScannedSerialNumberGoesToTheUnitWithoutOne) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    inFd = fds[0];
    const SimDeviceId bare = PlugUnit(u"2-1", nullptr);
    During(10, [this, bare, fd = fds[1], typed = false]() mutable {
        // Some steps in, the station has asked for the number.
        if (!typed && bus->OutputReports(bare).size() >= 3) {
            typed = true;
            const char scan[] = "n'importe\x01quoi\nKQ-SCAN-9\r\n";
            ASSERT_EQ(::write(fd, scan, std::strlen(scan)),
                      static_cast<ssize_t>(std::strlen(scan)));
        }
    });
    InterruptAfterLines(1);
    const CliResult r =
        Run({"station", "--plan", planPath, "--db", db, "--simulate", "--sockets", "1"});
    ::close(fds[0]);
    ::close(fds[1]);
    inFd = -1;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("support 2-1 : série KQ-SCAN-9 : CONFORME", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("support 2-1 : l'interface n'a pas de numéro de série : saisir ou "
                         "scanner le numéro de série"),
              std::string::npos)
        << r.err;
    // What cannot be a serial number is refused, shown safely.
    EXPECT_NE(r.err.find("numéro de série refusé : « n'importe\\x01quoi »"), std::string::npos)
        << r.err;
    // With one socket, the interface that --simulate adds waits its turn.
    EXPECT_NE(r.err.find("tous les supports sont occupés"), std::string::npos) << r.err;
}

} // namespace

} // namespace kestrine::test
