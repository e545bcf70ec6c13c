// kestrine256-cli qualify over the simulated interface and its faults: what
// it finds and prints, its reports, its progress line, and its statuses when
// the interface fails, goes or the run is interrupted.
#include "tests/cli/cli_fixture.h"

#include "platform/sim/simfaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <cstring>
#include <utility>

namespace kestrine::test {
using namespace kcli;

namespace {

using kplat::sim::SimDeviceId;

// The wait for an acknowledgement in a run that must see every one that
// comes: no load stretches a round trip that far.
constexpr const char* kAckWaitMs = "10000";
// In a run that waits out dropped acknowledgements: still far above any round
// trip of a loaded machine, and short enough to wait out a few.
constexpr const char* kDropWaitMs = "2000";

std::vector<std::string> FailureLines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = out.find("\n  Voie ", at)) != std::string::npos) {
        const std::size_t end = out.find('\n', at + 1);
        lines.push_back(out.substr(at + 3, end - at - 3));
        at = end;
    }
    return lines;
}

struct FaultCase {
    const char* fault;
    std::vector<std::string> failures; // every failing channel's line, in order
    const char* sequences = "walking-one,walking-zero";
    const char* timeoutMs = kAckWaitMs;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

class CliQualifyFaults : public CliTest, public ::testing::WithParamInterface<FaultCase> {};

// Each fault is found on the channel where it was put, and on no other.
TEST_P(CliQualifyFaults, FindsTheInjectedFaultOnItsChannelsAlone) {
    const FaultCase& c = GetParam();
    const CliResult r = Run({"qualify", "--simulate", "--sim-fault", c.fault, "--sequence",
                             c.sequences, "--seed", "5", "--timeout", c.timeoutMs});
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_NE(r.out.find("Verdict : NON CONFORME\n"), std::string::npos) << r.out;
    EXPECT_EQ(FailureLines(r.out), c.failures) << r.out;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliQualifyFaults,
    ::testing::Values(
        // 256 wrong readings in the walking steps, 3 in the confirmation.
        FaultCase{"stuck1:17", {"Voie 17 (octet 2, bit 1) : collée à 1 (259 erreurs)"}},
        FaultCase{"stuck0:200", {"Voie 200 (octet 25, bit 0) : collée à 0 (259 erreurs)"}},
        FaultCase{"couple:3,90",
                  {"Voie 3 (octet 0, bit 3) : court-circuit entre les voies 3, 90 (8 erreurs)",
                   "Voie 90 (octet 11, bit 2) : court-circuit entre les voies 3, 90 (8 erreurs)"}},
        // Walking one alone: one dropped acknowledgement, at step 9, and
        // three in the confirmation.
        FaultCase{"noack:9",
                  {"Voie 9 (octet 1, bit 1) : pas d'accusé de réception (4 erreurs)"},
                  "walking-one",
                  kDropWaitMs}));

TEST_F(CliTest, QualifyOfASoundInterfacePasses) {
    const CliResult r = Run({"qualify", "--simulate", "--sequence", "walking-one", "--seed", "3",
                             "--timeout", kAckWaitMs});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, ""); // not a terminal: no progress line
    for (const char* line :
         {"Interface : Quivane 256 canaux (1234:0001, version 0100), numéro de série "
          "KQ256-000001\n",
          "Séquences :\n  Un glissant (une voie à 1, 256 pas), 1 répétition\n",
          "Graine : 3, délai d'accusé de réception : 10000 ms\n", "Verdict : CONFORME\n",
          "Test terminé.\n", "Aucune voie en défaut.\n",
          "256 étapes sur 256, 0 sans accusé de réception, 0 reprise, 0 accusé en retard, 0 en "
          "double.\n",
          "Aller-retour : min "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(CliTest, QualifyShowsProgressOnATerminalAndLeavesEveryChannelOff) {
    const SimDeviceId id = bus->Plug(kplat::sim::Kestrine256Interface());
    const CliResult r =
        Run({"qualify", "0", "--simulate", "--sequence", "all-on", "--timeout", kAckWaitMs}, true);
    // All on alone covers no channel: INCOMPLET, not a pass.
    ASSERT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_NE(r.out.find("Verdict : INCOMPLET\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("\rqualification : ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("1/1 étapes"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K"); // cleared before the result
    // The all-on step, then every channel off.
    std::vector<BYTE> on(65, 0xFF);
    on[0] = 0;
    for (std::size_t i = 33; i < 65; ++i)
        on[i] = 0;
    EXPECT_EQ(bus->WaitForOutputReport(id, std::chrono::seconds(5)), on);
    EXPECT_EQ(bus->WaitForOutputReport(id, std::chrono::seconds(5)), std::vector<BYTE>(65, 0));
}

// One run, several reports: each names the run, the operator and the station.
TEST_F(CliTest, QualifyWritesCsvAndJsonReports) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string json = dir.filePath("banc.JSON").toStdString();
    const std::string csv = dir.filePath("banc.csv").toStdString();
    const std::string sheet = dir.filePath("tableur.csv").toStdString();
    const CliResult r = Run({"qualify", "--simulate", "--sim-fault", "stuck0:4", "--sequence",
                             "walking-one", "--timeout", kAckWaitMs, "--report", json, "--report",
                             csv, "--operator", "Anne Testeuse", "--station", "banc-3"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Rapport enregistré : " + json + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Rapport enregistré : " + csv + "\n"), std::string::npos) << r.out;
    QFile file(QString::fromStdString(json));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(report["operator"].toString(), QStringLiteral("Anne Testeuse"));
    EXPECT_EQ(report["station"].toString(), QStringLiteral("banc-3"));
    EXPECT_TRUE(report["simulated"].toBool());
    EXPECT_EQ(report["injected_faults"].toArray(), QJsonArray{QStringLiteral("stuck0:4")});
    const QString runId = report["run_id"].toString();
    EXPECT_FALSE(QUuid(runId).isNull()) << runId.toStdString();

    QFile table(QString::fromStdString(csv));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(table.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(QStringLiteral("#run_id,") + runId));
    EXPECT_TRUE(lines.contains(QStringLiteral("#serial_number,SIM-KQ256-000001")));
    EXPECT_TRUE(lines.contains(QStringLiteral("#operator,Anne Testeuse")));
    lines.removeIf([](const QString& line) { return line.startsWith(u'#'); });
    ASSERT_EQ(lines.size(), 257);
    EXPECT_EQ(lines[5], QStringLiteral("4,0.4,ECHEC,collée à 0,4,100"));
    EXPECT_EQ(lines[6], QStringLiteral("5,0.5,OK,aucun défaut,0,100"));

    const CliResult again = Run({"qualify", "--simulate", "--sequence", "fast-screen", "--timeout",
                                 kAckWaitMs, "--report", sheet, "--csv-separator", ";"});
    EXPECT_EQ(again.status, 0) << again.err;
    QFile spreadsheet(QString::fromStdString(sheet));
    ASSERT_TRUE(spreadsheet.open(QIODevice::ReadOnly));
    const QByteArray bytes = spreadsheet.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF#run_id;")) << bytes.left(40).toStdString();
    EXPECT_TRUE(bytes.contains("\n5;0.5;OK;aucun défaut;0;100\n"));
}

// A report path that would be refused stops the command before the run:
// status 2, no result, no report written, nothing sent to the interface.
TEST_F(CliTest, QualifyChecksEveryReportPathBeforeTheRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string good = dir.filePath("banc.json").toStdString();
    const std::string refused[] = {"/nonexistent/folder", dir.path().toStdString()};
    for (const std::string& bad : refused) {
        const CliResult r = Run({"qualify", "--simulate", "--sequence", "fast-screen", "--timeout",
                                 kAckWaitMs, "--report", good, "--report", bad + "/banc.csv"});
        EXPECT_EQ(r.status, bad == refused[0] ? 2 : 0) << bad << ": " << r.err;
        if (bad != refused[0])
            continue; // the control: a good folder runs
        EXPECT_NE(r.err.find("rapport refusé"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Verdict"), std::string::npos) << r.out;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(good)));
    }
}

TEST_F(CliTest, QualifyEndsWithStatus3AndAPartialReportWhenTheInterfaceGoes) {
    QTemporaryDir dir;
    const std::string json = dir.filePath("partiel.json").toStdString();
    // Pulled out once the run is under way (ten steps written), long before
    // its end (1000 steps).
    During(10, [this] {
        for (SimDeviceId id : bus->PluggedDevices())
            if (bus->OutputReports(id).size() >= 10)
                bus->Unplug(id);
    });
    const CliResult r = Run({"qualify", "--simulate", "--sim-fault", "slow:5", "--sequence",
                             "random:1000", "--timeout", kAckWaitMs, "--report", json});
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    EXPECT_NE(r.out.find("Interface débranchée pendant le test : résultat partiel.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("interface perdue pendant la qualification"), std::string::npos) << r.err;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(json))); // the partial result is kept
}

// Ctrl-C, a service manager's SIGTERM and a closed terminal's SIGHUP all end
// the run with its partial result and every channel off.
TEST_F(CliTest, QualifyInterruptedBySignalGivesThePartialResult) {
    const SimDeviceId id =
        bus->Plug(kplat::sim::Kestrine256Interface(std::chrono::milliseconds(2)));
    // Raised once the run is under way (ten more steps written, so it
    // listens for the signal), long before its end.
    int pending = 0;
    std::size_t writtenBefore = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        writtenBefore = bus->OutputReports(id).size();
        pending = signal;
        // Each run takes the actions given before it.
        During(10, [this, id, &pending, &writtenBefore] {
            if (pending != 0 && bus->OutputReports(id).size() >= writtenBefore + 10)
                std::raise(std::exchange(pending, 0));
        });
        const CliResult r = Run(
            {"qualify", "0", "--simulate", "--sequence", "random:100000", "--timeout", kAckWaitMs});
        EXPECT_EQ(pending, 0); // raised during the run
        EXPECT_EQ(r.status, 1) << r.err << r.out;
        EXPECT_NE(r.out.find("Test arrêté par l'opérateur : résultat partiel.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Verdict : INCOMPLET\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("qualification interrompue"), std::string::npos);
        // The last report the interface got sets every channel off.
        ASSERT_FALSE(bus->OutputReports(id).empty());
        EXPECT_EQ(bus->OutputReports(id).back(), std::vector<BYTE>(65, 0));
    }
}

TEST_F(CliTest, QualifyUsageErrors) {
    bus->Plug(ReportIdDevice());
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {{"qualify", "0", "--simulate"}, "n'est pas l'interface 256 voies"},
             {{"qualify", "--simulate", "--sequence", "walk"}, "séquence inconnue : « walk »"},
             {{"qualify", "--simulate", "--sequence", "random:0"}, "séquence inconnue"},
             {{"qualify", "--simulate", "--report", "banc.txt"}, "extension .pdf, .csv ou .json"},
             {{"qualify", "--simulate", "--timeout", "0"}, "Délai d'attente hors limites"},
             // The parser's bound is the engine's.
             {{"qualify", "--simulate", "--repeat", "10001"}, "un entier de 1 à 10000"},
             {{"qualify", "--simulate", "--seed", "-1"}, "valeur invalide pour --seed : « -1 »"},
             {{"qualify", "--simulate", "--seed", "18446744073709551616"},
              "un entier de 0 à 18446744073709551615"},
         }) {
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The README's session: the program file finds channel 17 and exits 1, and
// writes its PDF report.
TEST(CliProgram, QualifyFindsAStuckChannelAndWritesThePdf) {
#ifndef KESTRINE_CLI_PDF
    GTEST_SKIP() << "built without QtGui: no PDF report";
#endif
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("banc.pdf"));
    QProcess process;
    // With a wait for acknowledgements that no load reaches.
    process.start(QStringLiteral(KESTRINE_CLI_PROGRAM),
                  {"qualify", "--simulate", "--sim-fault", "stuck1:17", "--timeout", kAckWaitMs,
                   "--report", pdf});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1) << process.readAllStandardError().toStdString();
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(out.contains("Verdict : NON CONFORME")) << out.toStdString();
    EXPECT_TRUE(out.contains("1 voie en défaut :\n  Voie 17 (octet 2, bit 1) : collée à 1"))
        << out.toStdString();
    ASSERT_TRUE(QFile::exists(pdf));
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString content = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(content.contains(QStringLiteral("Voie 17"))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("NON CONFORME"))) << content.toStdString();
}

} // namespace

} // namespace kestrine::test
