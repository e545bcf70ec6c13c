// kestrine256-cli's argument and device errors: status 2, a clear message on
// the error output and nothing on the standard output; and the program file
// itself run as a command (exit statuses, help, Ctrl-C).
#include "tests/cli/cli_fixture.h"

#include "tools/cli/CliArguments.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <signal.h>

namespace kestrine::test {
using namespace kcli;

namespace {

// One row of the table: a name for the test output, the arguments without the program name, and a
// piece of text the error output must contain.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    const char* message; // found in the error output
};

// GoogleTest calls this to print the parameter in failure messages, so a failing row shows its
// name rather than raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class CliErrors : public CliTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CliErrors, UsageAndDeviceErrorsGiveStatus2AndAMessage) {
    const ErrorCase& c = GetParam();
    bus->Plug(ReportIdDevice()); // index 0; the interface is index 1
    const CliResult r = Run(c.args);
    // Every row needs the same three things: status 2, an empty standard output, and an error that
    // starts with the program's prefix.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // rfind from position 0 only matches at the start, so this checks the prefix and nothing else.
    EXPECT_EQ(r.err.rfind("kestrine256-cli : ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

std::vector<ErrorCase> Cases() {
    // 66 tokens of "00 " parse to 66 bytes, one more than the 65 the interface takes, which is
    // what the "report too long" row's message expects.
    std::string tooLong;
    for (int i = 0; i < 66; ++i)
        tooLong += "00 ";
    // The rows run with ReportIdDevice at index 0 and the interface at index 1, so two devices are
    // present. For example, "04D8:F00D#1" names the second device with ReportIdDevice's ids,
    // counted from 0. Only one such device exists, so the message says "1 présent". The rows cover
    // the command line itself, hex bytes and channel lists, simulated faults, device selection,
    // report sizes and IDs, station, history's dates and filters, and db.
    return {
        {"unknown command", {"frob", "--simulate"}, "commande inconnue : « frob »"},
        {"unknown option", {"list", "--frob", "--simulate"}, "option inconnue : --frob"},
        {"option of another command",
         {"list", "--count", "2", "--simulate"},
         "l'option --count ne s'applique pas à list"},
        {"option without its value",
         {"recv", "0", "--simulate", "--count"},
         "l'option --count attend une valeur"},
        {"value of a flag",
         {"list", "--json=yes", "--simulate"},
         "l'option --json ne prend pas de valeur"},
        {"bad number",
         {"recv", "0", "--count", "deux", "--simulate"},
         "valeur invalide pour --count : « deux »"},
        {"count out of range",
         {"recv", "0", "--count", "0", "--simulate"},
         "valeur invalide pour --count"},
        {"bad hex",
         {"send", "0", "01", "0xZZ", "--simulate"},
         "octets hexadécimaux invalides : « 0xZZ »"},
        {"odd hex digits", {"send", "0", "123", "--simulate"}, "octets hexadécimaux invalides"},
        {"no bytes", {"send", "0", "--simulate"}, "send attend un périphérique et des octets"},
        {"bytes and channels", {"send", "1", "00", "--channels", "1", "--simulate"}, "sans octets"},
        {"bad channel",
         {"send", "interface", "--channels", "0,256", "--simulate"},
         "voie invalide : « 256 »"},
        {"reversed channel range",
         {"send", "interface", "--channels", "9-3", "--simulate"},
         "voie invalide : « 9-3 »"},
        {"bad fault",
         {"list", "--simulate", "--sim-fault", "stuck2:3"},
         "défaut simulé invalide : « stuck2:3 »"},
        {"coupled to itself",
         {"list", "--simulate", "--sim-fault", "couple:4,4"},
         "défaut simulé invalide"},
        {"contradictory faults",
         {"list", "--simulate", "--sim-fault", "stuck0:4", "--sim-fault", "stuck1:4"},
         "défaut simulé invalide : « stuck1:4 » (défauts contradictoires sur la voie 4 : collée à "
         "0 et collée à 1)"},
        {"fault without --simulate",
         {"list", "--sim-fault", "noack:3"},
         "--sim-fault ne s'applique qu'avec --simulate"},
        {"feature without get or set",
         {"feature", "read", "0", "3", "--simulate"},
         "feature attend get ou set"},
        {"bad report id",
         {"feature", "get", "0", "256", "--simulate"},
         "ID de rapport invalide : « 256 »"},
        {"unknown help topic", {"help", "frob"}, "pas d'aide pour « frob »"},
        {"no such index", {"info", "7", "--simulate"}, "aucun périphérique d'indice 7 (2 présents"},
        {"no such ids", {"info", "dead:beef", "--simulate"}, "aucun périphérique dead:beef"},
        {"no such n-th",
         {"info", "04D8:F00D#1", "--simulate"},
         "aucun périphérique 04D8:F00D#1 (1 présent, numérotés à partir de 0)"},
        {"malformed ids", {"info", "04D8:F0#1", "--simulate"}, "périphérique invalide"},
        {"no such path",
         {"info", "/dev/hidraw99", "--simulate"},
         "aucun périphérique HID de chemin « /dev/hidraw99 »"},
        {"report too long",
         {"send", "interface", tooLong, "--simulate"},
         "rapport trop long pour le périphérique : 66 octets, il en prend 65"},
        {"no output report id",
         {"send", "0", "02", "--simulate"},
         "le périphérique n'a pas de rapport de sortie d'ID 2"},
        {"station without its plan", {"station", "--simulate"}, "--plan FICHIER est obligatoire"},
        {"station plan missing",
         {"station", "--plan", "/nonexistent/plan.json", "--simulate"},
         "plan refusé : "},
        {"station without sockets",
         {"station", "--plan", "p.json", "--sockets", "0", "--simulate"},
         "valeur invalide pour --sockets"},
        {"station with too many sockets",
         {"station", "--plan", "p.json", "--sockets", "9", "--simulate"},
         "valeur invalide pour --sockets"},
        {"no feature report",
         {"feature", "get", "interface", "0", "--simulate"},
         "le périphérique n'a pas de rapport de fonctionnalité"},
        {"day that does not exist",
         {"history", "--since", "2026-02-30"},
         "date invalide pour --since : « 2026-02-30 »"},
        {"date in words", {"history", "--until", "hier"}, "date invalide pour --until : « hier »"},
        {"hour out of range",
         {"history", "stats", "--since", "2026-03-01T25:00"},
         "date invalide pour --since"},
        {"date without its time", {"history", "--since", "2026-03-01T"}, "date invalide"},
        {"bad offset", {"history", "--since", "2026-03-01T08:00+25:00"}, "date invalide"},
        {"until before since",
         {"history", "stats", "--since", "2026-03-05", "--until", "2026-03-01"},
         "--until précède --since"},
        {"unknown verdict",
         {"history", "--verdict", "bon"},
         "verdict inconnu : « bon » (CONFORME, NON CONFORME ou INCOMPLET)"},
        {"no runs asked for", {"history", "--limit", "0"}, "valeur invalide pour --limit"},
        {"limit of the list only",
         {"history", "stats", "--limit", "3"},
         "l'option --limit ne s'applique pas à history stats"},
        {"unknown breakdown", {"history", "stats", "--by", "week"}, "« week »"},
        {"run id that is none", {"history", "show", "42"}, "identifiant d'essai invalide : « 42 »"},
        {"show without its run", {"history", "show"}, "l'identifiant d'un essai"},
        {"db without sync or check", {"db", "repair"}, "db attend sync ou check"},
    };
}

// No name generator is given, so the tests are numbered by row; PrintTo supplies the readable name
// in messages.
INSTANTIATE_TEST_SUITE_P(Table, CliErrors, ::testing::ValuesIn(Cases()));

// Tokens may separate bytes with spaces or ':' and take a 0x or 0X prefix. A run of digit pairs
// splits into bytes, and a lone digit is a byte of its own. Traced: "0102ff" gives 01 02 FF, "a:B"
// gives 0A 0B, and "0XC" gives 0C.
TEST(CliArguments, HexBytesAndChannelListsInTheirForms) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(ParseHexBytes({"01 02", "0x1f", "0102ff", "a:B", "0XC"}, bytes, error)) << error;
    EXPECT_EQ(bytes,
              (std::vector<std::uint8_t>{0x01, 0x02, 0x1F, 0x01, 0x02, 0xFF, 0x0A, 0x0B, 0x0C}));
    // Refused: a prefix with no digit, a non-hex digit, an odd run of five digits, and a doubled
    // prefix.
    for (const char* bad : {"0x", "1g", "12345", "0xx1"})
        EXPECT_FALSE(ParseHexBytes({bad}, bytes, error)) << bad;
    EXPECT_FALSE(ParseHexBytes({" , "}, bytes, error)); // no byte at all

    std::vector<int> channels;
    // The result is sorted with no duplicates, so the 2 listed alone merges into the range 0-3,
    // and 255 is the highest channel accepted.
    ASSERT_TRUE(ParseChannels("16,0-3,2,255", channels, error)) << error;
    EXPECT_EQ(channels, (std::vector<int>{0, 1, 2, 3, 16, 255}));
    // An empty list is accepted and yields no channel.
    ASSERT_TRUE(ParseChannels("", channels, error));
    EXPECT_TRUE(channels.empty());
    // Refused: a negative number, an open range, a letter, an empty item, 256, which is past the
    // last channel, and a reversed range.
    for (const char* bad : {"-1", "3-", "a", "0,,1", "256", "4-2"})
        EXPECT_FALSE(ParseChannels(bad, channels, error)) << bad;
}

TEST_F(CliTest, HelpDocumentsEachCommandAndTheExitStatuses) {
    const CliResult general = Run({"--help"});
    EXPECT_EQ(general.status, 0);
    EXPECT_NE(general.out.find("Statut de sortie :"), std::string::npos);
    EXPECT_NE(general.out.find("3  périphérique perdu"), std::string::npos);
    // For each command, the usage line must come first, and "help <command>" must print exactly
    // the same text as "<command> --help".
    for (const char* command :
         {"list", "info", "send", "recv", "watch", "feature", "qualify", "station"}) {
        const CliResult help = Run({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.out.rfind(std::string("Usage : kestrine256-cli ") + command, 0), 0u)
            << help.out;
        EXPECT_EQ(Run({"help", command}).out, help.out);
    }
    // Every key that list --json prints is documented.
    for (const char* key :
         {"index", "path", "id", "vendor_id", "product_id", "version", "manufacturer", "product",
          "serial", "usage_page", "usage", "input_report_length", "output_report_length",
          "feature_report_length", "is_interface", "access", "access_error"})
        EXPECT_NE(Run({"help", "list"}).out.find(key), std::string::npos) << key;
}

// --- the program file ---------------------------------------------------------

struct ProcessResult {
    // Stays -1 when the process did not exit normally, so a crash can never pass for exit code 0.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built program file, whose path comes from the KESTRINE_CLI_PROGRAM macro, in a child
// process. It calls during, if given, while the child runs, then waits up to 20 s and collects
// both outputs. A wait that fails is recorded as a test failure, but the function still returns
// what it read.
ProcessResult RunProgram(const QStringList& args,
                         const std::function<void(QProcess&)>& during = {}) {
    QProcess process;
    process.start(QStringLiteral(KESTRINE_CLI_PROGRAM), args);
    EXPECT_TRUE(process.waitForStarted(10000));
    if (during)
        during(process);
    EXPECT_TRUE(process.waitForFinished(20000)) << args.join(' ').toStdString();
    ProcessResult result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

TEST(CliProgram, ExitStatusesAndOutputsOfTheProgramFile) {
    const ProcessResult list = RunProgram({"list", "--simulate", "--json"});
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(list.out).object()["devices"].isArray());
    EXPECT_TRUE(list.err.isEmpty());

    // A usage error from the real executable: status 2, no standard output, and the message on
    // standard error.
    const ProcessResult usage = RunProgram({"send", "interface", "xyz", "--simulate"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.out.isEmpty());
    EXPECT_TRUE(usage.err.contains("octets hexadécimaux invalides"));

    // A receive whose 100 ms timeout runs out exits with status 1, unlike the usage error's 2.
    const ProcessResult timeout =
        RunProgram({"recv", "interface", "--timeout", "100", "--simulate"});
    EXPECT_EQ(timeout.status, 1);
}

// Whether the process catches SIGINT now (its handler is installed).
bool CatchesInterrupt(qint64 pid) {
    // Reads the Linux /proc status file of the process. Its SigCgt field is a hexadecimal mask of
    // the caught signals, with bit n-1 standing for signal n. The function returns false when the
    // file cannot be opened, for example when the process has gone, or when it has no such line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1u) != 0;
    return false;
}

TEST(CliProgram, WatchEndsOnCtrlCWithStatus0) {
    const ProcessResult watch = RunProgram({"watch", "interface", "--simulate"}, [](QProcess& p) {
        // Once it listens (it catches Ctrl-C only then), press Ctrl-C.
        QElapsedTimer waited;
        waited.start();
        // Polls every 10 ms for up to 15 s. A SIGINT sent before the handler is installed would
        // end the process by the signal's default action, and the status would then be -1 instead
        // of 0.
        while (!CatchesInterrupt(p.processId()) && waited.elapsed() < 15000)
            QThread::msleep(10);
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    });
    EXPECT_EQ(watch.status, 0) << watch.err.toStdString();
    EXPECT_TRUE(watch.err.isEmpty()) << watch.err.toStdString(); // not a terminal: no hint
}

} // namespace

} // namespace kestrine::test
