/*
 * Defines the tool's command-line grammar as data: the global options, the per-command options,
 * and a tree of commands with their operand forms, help texts and the Commands member each one
 * runs. Each option that needs work has an Apply function. It checks the value, writes it into the
 * Request, and on refusal fills error with a French message and returns false; the operand
 * functions do the same for a command's positional words. The tables are built once as
 * function-local statics and gathered into one CliTable by ProgramTable, whose lookups match words
 * to specs. Values the Request does not keep, such as --sockets and --reports, are read back by
 * the station command from the request's raw values.
 */
#include "tools/cli/CliTable.h"

#include "platform/sim/simfaults.h"
#include "qualify/QualifyTypes.h"
#include "records/RecordsLocation.h"
#include "station/StationSettings.h"
#include "tools/cli/CliArguments.h"
#include "tools/cli/CliCommands.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace kcli {

namespace {

// Upper bound for --timeout: 3600000 ms is one hour. This bound and the two below all fit in an
// int, so the static_cast<int> after each IntegerOption cannot truncate.
constexpr long long kMaxTimeoutMs = 3600000;
// A million reports at most for --count, and a million runs at most for --limit below.
constexpr long long kMaxCount = 1000000;
constexpr long long kMaxHistoryLimit = 1000000;

// --- options -------------------------------------------------------------------

bool ApplyHelp(Request& request, const std::string&, std::string&) {
    // The flag-only Apply functions ignore their value and error arguments and never fail; giving
    // the option twice just sets the flag again.
    request.help = true;
    return true;
}

bool ApplyVersion(Request& request, const std::string&, std::string&) {
    request.version = true;
    return true;
}

bool ApplySimulate(Request& request, const std::string&, std::string&) {
    request.simulate = true;
    return true;
}

// The value is appended to request.simFaults only once it applies cleanly on top of every earlier
// word, so the list only ever holds a sequence that the simulated faults accepted.
bool ApplySimFault(Request& request, const std::string& value, std::string& error) {
    // The words given so far replayed first, so that a fault contradicting
    // an earlier one is refused here rather than when the bus is built.
    kplat::sim::SimInterfaceFaults scratch;
    // Earlier words are replayed without checking their result, because each one already passed
    // this same check when it was given.
    for (const std::string& earlier : request.simFaults)
        scratch.Apply(earlier);
    std::string why;
    if (!scratch.Apply(value, &why)) {
        // Only the part of the reason before its last " : " is kept. For "a : b : c" that is "a :
        // b"; a reason with no " : " is kept whole, since rfind then gives npos and substr takes
        // everything.
        error = "défaut simulé invalide : " + Quoted(value) + " (" +
                why.substr(0, why.rfind(" : ")) + ")";
        return false;
    }
    // Repeated --sim-fault options accumulate in the order given.
    request.simFaults.push_back(value);
    return true;
}

bool ApplyJson(Request& request, const std::string&, std::string&) {
    request.json = true;
    return true;
}

// The list is parsed into a local vector first, so a refused list leaves any earlier --channels
// value in place, and a later valid one replaces it.
bool ApplyChannels(Request& request, const std::string& value, std::string& error) {
    std::vector<int> channels;
    if (!ParseChannels(value, channels, error))
        return false;
    request.channels = std::move(channels);
    return true;
}

// IntegerOption enforces 1..kMaxCount, so a count of zero reports is refused.
bool ApplyCount(Request& request, const std::string& value, std::string& error) {
    long long n = 0;
    if (!IntegerOption("--count", value, 1, kMaxCount, n, error))
        return false;
    request.count = static_cast<int>(n);
    return true;
}

// Zero is accepted here; the recv help reads it as no time limit.
bool ApplyTimeout(Request& request, const std::string& value, std::string& error) {
    long long n = 0;
    if (!IntegerOption("--timeout", value, 0, kMaxTimeoutMs, n, error))
        return false;
    request.timeoutMs = static_cast<int>(n);
    return true;
}

// Splits the value on commas and checks every piece, empty ones included: "a,,b" has an empty
// middle piece, and because the loop runs while start <= size, a trailing comma gives an empty
// last piece. Pieces are appended, so repeated --sequence options accumulate in order; pieces
// before a refused one in the same value are already appended.
bool ApplySequence(Request& request, const std::string& value, std::string& error) {
    std::size_t start = 0;
    while (start <= value.size()) {
        // On the last piece find returns npos; clamping it to size makes substr take the rest and
        // moves start past the end. For "a,b": "a" with comma 1, then "b" with comma clamped to 3,
        // then start becomes 4 and the loop stops.
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string sequence = value.substr(start, comma - start);
        if (!ValidSequenceName(sequence)) {
            error = "séquence inconnue : " + Quoted(sequence) +
                    " (all-off, all-on, walking-one, walking-zero, checkerboard, random, "
                    "random:N, fast-screen, all)";
            return false;
        }
        request.sequences.push_back(sequence);
        start = comma + 1;
    }
    return true;
}

// The upper bound is kQualifyMaxRepetitions.
bool ApplyRepeat(Request& request, const std::string& value, std::string& error) {
    long long n = 0;
    if (!IntegerOption("--repeat", value, 1, kQualifyMaxRepetitions, n, error))
        return false;
    request.repeat = static_cast<int>(n);
    return true;
}

// Any unsigned 64-bit seed, so that every seed a run reports (the window
// takes up to 19 digits) can be given again here.
bool ApplySeed(Request& request, const std::string& value, std::string& error) {
    // Parsed straight into std::uint64_t, so the full range up to 18446744073709551615 round-trips
    // without passing through a signed type.
    std::uint64_t seed = 0;
    const char* end = value.data() + value.size();
    const auto parsed = std::from_chars(value.data(), end, seed);
    // from_chars refuses a sign, leading spaces and values past the 64-bit maximum
    // (result_out_of_range). parsed.ptr != end refuses trailing text such as "12x", and the empty
    // string is refused explicitly.
    if (value.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
        error = "valeur invalide pour --seed : " + Quoted(value) + " (attendu : un entier de 0 à " +
                std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")";
        return false;
    }
    request.seed = seed;
    return true;
}

bool ApplyReport(Request& request, const std::string& value, std::string& error) {
    // QFileInfo::suffix is the text after the file name's last dot, lowercased here. "out.PDF" and
    // "a.b.csv" are therefore accepted, while a name without a dot has an empty suffix and is
    // refused.
    const QString suffix = QFileInfo(QString::fromStdString(value)).suffix().toLower();
    if (suffix != "pdf" && suffix != "csv" && suffix != "json") {
        error = "rapport " + Quoted(value) + " : extension .pdf, .csv ou .json attendue";
        return false;
    }
    // One file per --report; the format of each is chosen later from its extension.
    request.reportFiles.push_back(value);
    return true;
}

// Shared by --operator and --station: IsReportName decides validity, and out is written only on
// success, so a refused name leaves the earlier value.
bool NameOption(const std::string& name, const std::string& value, std::string& out,
                std::string& error) {
    if (!IsReportName(QString::fromStdString(value))) {
        error = name + " " + Quoted(value) + " : une ligne de texte de 1 à " +
                std::to_string(kReportNameMaxLength) + " caractères attendue";
        return false;
    }
    out = value;
    return true;
}

bool ApplyOperator(Request& request, const std::string& value, std::string& error) {
    return NameOption("--operator", value, request.operatorName, error);
}

bool ApplyStation(Request& request, const std::string& value, std::string& error) {
    return NameOption("--station", value, request.station, error);
}

// Only a single comma or a single semicolon is accepted, and it is kept as a string.
bool ApplyCsvSeparator(Request& request, const std::string& value, std::string& error) {
    if (value != "," && value != ";") {
        error = "--csv-separator " + Quoted(value) + " : ',' ou ';' attendu";
        return false;
    }
    request.csvSeparator = value;
    return true;
}

// Only checks the range 1..kStationMaxSockets; nothing is stored. The station command reads the
// last raw --sockets value itself with std::stoi, which relies on this check having passed.
bool ApplySockets(Request&, const std::string& value, std::string& error) {
    long long n = 0;
    return IntegerOption("--sockets", value, 1, kStationMaxSockets, n, error);
}

bool ApplyDb(Request& request, const std::string& value, std::string& error) {
    QString why;
    // The location is parsed only to validate it; the Request keeps the raw text, not the parsed
    // location.
    if (!TRecordsLocation::Parse(QString::fromStdString(value), &why)) {
        error = "--db : " + why.toStdString();
        return false;
    }
    request.db = value;
    return true;
}

// ISO 8601: a date (the whole day, in this computer's time zone) or a
// date-time, with its offset or in local time. An --until date counts its
// whole day, so that "--since D --until D" is the day D.
std::optional<QDateTime> DateBound(const std::string& text, bool until) {
    // Trimmed first, so surrounding spaces do not affect the length test below.
    const QString value = QString::fromStdString(text).trimmed();
    constexpr qsizetype kDateLength = 10; // 2026-03-01
    // A value of exactly ten characters is taken as a bare date such as YYYY-MM-DD. --since gives
    // that day's midnight and --until the next day's midnight, both in local time, because
    // QDateTime(QDate, QTime) uses the local zone.
    if (value.size() == kDateLength) {
        const QDate day = QDate::fromString(value, Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        return QDateTime(until ? day.addDays(1) : day, QTime(0, 0));
    }
    // A date and a time, with 'T' or a space between them.
    if (value.size() < kDateLength + 6 ||
        (value[kDateLength] != QLatin1Char('T') && value[kDateLength] != QLatin1Char(' ')))
        return std::nullopt;
    // From here on the value has at least 16 characters (date, separator and HH:MM) with 'T' or a
    // space at index 10. The copy puts 'T' at index 10, so "YYYY-MM-DD 10:42" reaches the parser
    // in the same form as "YYYY-MM-DDT10:42".
    QString isoText = value;
    isoText[kDateLength] = QLatin1Char('T');
    // Qt::ISODate reads an offset such as +01:00 or Z when one is present; without one the result
    // is in local time. An impossible time such as 25:00 gives an invalid QDateTime and is
    // refused.
    const QDateTime instant = QDateTime::fromString(isoText, Qt::ISODate);
    if (!instant.isValid())
        return std::nullopt;
    // A date-time is used as given, even for --until; only a bare date is widened to cover its
    // whole day.
    return instant;
}

bool DateOption(const std::string& name, const std::string& value, bool until, QDateTime& out,
                std::string& error) {
    // out is assigned only on success, so a refused value leaves the filter bound as it was.
    const std::optional<QDateTime> bound = DateBound(value, until);
    if (!bound) {
        error = "date invalide pour " + name + " : " + Quoted(value) +
                " (attendu : AAAA-MM-JJ ou AAAA-MM-JJTHH:MM[:SS], avec ou sans décalage "
                "+HH:MM ou Z)";
        return false;
    }
    out = *bound;
    return true;
}

bool ApplySince(Request& request, const std::string& value, std::string& error) {
    return DateOption("--since", value, false, request.filter.From, error);
}

// until is true only here, so the bare-date widening applies to --until alone.
bool ApplyUntil(Request& request, const std::string& value, std::string& error) {
    return DateOption("--until", value, true, request.filter.Until, error);
}

// The report's words in any case, with '-' or '_' for the space, and the
// record's own names.
bool ApplyVerdict(Request& request, const std::string& value, std::string& error) {
    // Normalises before comparing: lowercase, '-' and '_' turned into spaces, then simplified()
    // trims and collapses runs of spaces. "Non_Conforme", "NON-CONFORME" and " non   conforme "
    // all become "non conforme".
    QString word = QString::fromStdString(value).trimmed().toLower();
    word.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    word = word.simplified();
    if (word == QLatin1String("conforme") || word == QLatin1String("pass")) {
        request.filter.Verdict = TRecordVerdict::Pass;
    } else if (word == QLatin1String("non conforme") || word == QLatin1String("fail")) {
        request.filter.Verdict = TRecordVerdict::Fail;
    } else if (word == QLatin1String("incomplet") || word == QLatin1String("incomplete")) {
        request.filter.Verdict = TRecordVerdict::Incomplete;
    } else {
        // The message quotes the raw value, not the normalised word.
        error = "verdict inconnu : " + Quoted(value) + " (CONFORME, NON CONFORME ou INCOMPLET)";
        return false;
    }
    return true;
}

bool ApplySerial(Request& request, const std::string& value, std::string& error) {
    // The value is a substring to look for. An empty value is refused, as is any CR or LF, so the
    // filter holds one non-empty line.
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos) {
        error = "--serial " + Quoted(value) + " : une partie d'un numéro de série attendue";
        return false;
    }
    request.filter.SerialContains = QString::fromStdString(value);
    return true;
}

// history's filter on a plan's name; station reads the same option as its
// plan file, from the values given.
bool ApplyPlan(Request& request, const std::string& value, std::string& error) {
    // Only emptiness is checked, because the same value serves two commands: history uses it as a
    // plan name, and station loads the last --plan value as a file itself.
    if (value.empty()) {
        error = "--plan : un nom de plan (history) ou un fichier (station) attendu";
        return false;
    }
    request.filter.PlanName = QString::fromStdString(value);
    return true;
}

// IntegerOption enforces 1..kMaxHistoryLimit.
bool ApplyLimit(Request& request, const std::string& value, std::string& error) {
    long long n = 0;
    if (!IntegerOption("--limit", value, 1, kMaxHistoryLimit, n, error))
        return false;
    request.limit = static_cast<int>(n);
    return true;
}

// --- operands ------------------------------------------------------------------

bool DeviceOperand(Request& request, const std::vector<std::string>& operands, std::string&) {
    // front() relies on every form that uses this function requiring one operand: info, recv and
    // watch all have minOperands 1.
    request.device = operands.front();
    return true;
}

bool QualifyOperands(Request& request, const std::vector<std::string>& operands, std::string&) {
    // qualify allows no operand, in which case the selector "interface" is used, the word
    // Session::Find takes for the recognised interface.
    request.device = operands.empty() ? "interface" : operands.front();
    return true;
}

// Shared by send's two forms. When request.channels is set, only DEVICE is taken and no bytes are
// parsed. Otherwise every operand after DEVICE is read as hex into request.bytes: "send 0 01 02"
// gives device "0" and the bytes from {"01", "02"}.
bool SendOperands(Request& request, const std::vector<std::string>& operands, std::string& error) {
    request.device = operands.front();
    if (request.channels)
        return true;
    return ParseHexBytes({operands.begin() + 1, operands.end()}, request.bytes, error);
}

// DEVICE ID [HEX...]
bool FeatureOperands(Request& request, const std::vector<std::string>& operands,
                     std::string& error) {
    // Indexing operands[0] and operands[1] relies on both feature forms having minOperands 2.
    request.device = operands[0];
    long long id = 0;
    // The ID is bounded to 0..255, the range of a one-byte report ID.
    if (!ParseInteger(operands[1], 0, 255, id)) {
        error = "ID de rapport invalide : " + Quoted(operands[1]) + " (attendu : 0 à 255)";
        return false;
    }
    request.reportId = static_cast<int>(id);
    // set may carry no HEX at all; then nothing is parsed into request.bytes, and only the device
    // and the ID are taken.
    if (operands.size() > 2)
        return ParseHexBytes({operands.begin() + 2, operands.end()}, request.bytes, error);
    return true;
}

bool RunIdOperand(Request& request, const std::vector<std::string>& operands, std::string& error) {
    // Trimmed first. QUuid::fromString gives a null QUuid for text it cannot read, which isNull
    // catches.
    request.runId = QUuid::fromString(QString::fromStdString(operands.front()).trimmed());
    if (request.runId.isNull()) {
        error = "identifiant d'essai invalide : " + Quoted(operands.front()) +
                " (attendu : un UUID, tel que history l'écrit)";
        return false;
    }
    return true;
}

bool FeatureGetOperands(Request& request, const std::vector<std::string>& operands,
                        std::string& error) {
    // Both feature subcommands run Commands::Feature, so featureSet is what tells it to read or to
    // write.
    request.featureSet = false;
    return FeatureOperands(request, operands, error);
}

bool FeatureSetOperands(Request& request, const std::vector<std::string>& operands,
                        std::string& error) {
    request.featureSet = true;
    return FeatureOperands(request, operands, error);
}

// --- the tables ----------------------------------------------------------------

const std::vector<OptionSpec>& GlobalOptionTable() {
    // Options accepted alongside any command; built once on first call and referenced for the
    // program's life. --sim-fault is the only global that may repeat, and --help alone has an
    // alias.
    static const std::vector<OptionSpec> options{
        {.name = "--simulate", .apply = ApplySimulate},
        {.name = "--sim-fault", .value = "DÉFAUT", .repeats = true, .apply = ApplySimFault},
        {.name = "--db", .value = "URL", .apply = ApplyDb},
        {.name = "--help", .alias = "-h", .apply = ApplyHelp},
        {.name = "--version", .apply = ApplyVersion},
    };
    return options;
}

const std::vector<OptionSpec>& OptionTable() {
    // Each command's forms name which of these options apply to it. An entry with .value takes an
    // argument, shown with that placeholder. --by offers choices instead, and --by and --reports
    // have no Apply function; station reads the raw --reports values itself.
    static const std::vector<OptionSpec> options{
        {.name = "--json", .apply = ApplyJson},
        {.name = "--channels", .value = "LISTE", .apply = ApplyChannels},
        {.name = "--count", .value = "N", .apply = ApplyCount},
        {.name = "--timeout", .value = "MS", .apply = ApplyTimeout},
        {.name = "--sequence", .value = "LISTE", .repeats = true, .apply = ApplySequence},
        {.name = "--repeat", .value = "N", .apply = ApplyRepeat},
        {.name = "--seed", .value = "S", .apply = ApplySeed},
        {.name = "--report", .value = "FICHIER", .repeats = true, .apply = ApplyReport},
        {.name = "--operator", .value = "NOM", .apply = ApplyOperator},
        {.name = "--station", .value = "NOM", .apply = ApplyStation},
        {.name = "--csv-separator", .value = "SÉP", .apply = ApplyCsvSeparator},
        {.name = "--serial", .value = "S", .apply = ApplySerial},
        {.name = "--since", .value = "DATE", .apply = ApplySince},
        {.name = "--until", .value = "DATE", .apply = ApplyUntil},
        {.name = "--verdict", .value = "V", .apply = ApplyVerdict},
        {.name = "--plan", .value = "PLAN", .apply = ApplyPlan},
        {.name = "--limit", .value = "N", .apply = ApplyLimit},
        {.name = "--by", .choices = {"day", "station", "channel", "diagnosis"}},
        {.name = "--reports", .value = "DOSSIER"},
        {.name = "--sockets", .value = "N", .apply = ApplySockets},
    };
    return options;
}

// The shared expectation text for the forms that take one DEVICE.
constexpr const char* kDevice = "un périphérique (DEVICE)";

const std::vector<CommandSpec>& CommandTable() {
    // Each command lists its forms (alternative operand shapes with counts, the options they allow
    // and a one-line summary), an operands function that fills the Request from the positional
    // words, the Commands member it runs and its help. feature and db have no forms or run of
    // their own, only subcommands; help has a form but neither an operands function nor a run.
    static const std::vector<CommandSpec> commands{
        {
            .name = "list",
            .forms = {{.options = {{"--json"}}, .summary = "les périphériques HID présents"}},
            .run = &Commands::List,
            .help = R"(Un périphérique HID par entrée, dans l'ordre des services du système : son
indice, ses identifiants VID:PID et sa version, son chemin, ses chaînes
(fabricant, produit, numéro de série), l'usage de sa collection de niveau
supérieur, les longueurs de ses trois rapports (octet d'ID compris), s'il est
l'interface 256 voies, et son accès : lecture-écriture, requêtes seulement
(ses rapports ne peuvent être ni lus ni écrits) ou aucun (il ne s'ouvre pas),
avec la raison.

--json écrit un objet {"devices": [...]} ; chaque périphérique a les clés :
  index                  entier, l'indice de DEVICE
  path                   chaîne, le chemin de DEVICE
  id                     "VVVV:PPPP" en hexadécimal majuscule, ou null
  vendor_id, product_id  entiers, ou null (identifiants inconnus)
  version                entier (bcdDevice, 0x0100 = 1.00), ou null
  manufacturer, product, serial
                         chaînes, vides quand le périphérique n'en donne pas ;
                         null pour un périphérique qui ne s'ouvre pas
  usage_page, usage      entiers, de la collection de niveau supérieur
  input_report_length, output_report_length, feature_report_length
                         entiers, en octets, octet d'ID compris (0 : aucun)
  is_interface           booléen
  access                 "read-write", "query-only" ou "none"
  access_error           null, ou {"code": erreur Win32, "message": texte}
                         (pourquoi la lecture-écriture, ou l'ouverture, a
                         échoué)
Les clés ne changent pas ; d'autres peuvent s'ajouter.
)",
        },
        {
            .name = "info",
            .forms = {{.operands = "DEVICE",
                       .minOperands = 1,
                       .maxOperands = 1,
                       .expects = kDevice,
                       .options = {{"--json"}},
                       .summary = "tout ce qu'un périphérique dit de lui-même,\n"
                                  "descripteur de rapport décodé compris"}},
            .operands = DeviceOperand,
            .run = &Commands::Info,
            .help = R"(Tout ce que le périphérique dit de lui-même : identifiants et version,
chaînes, langues, capacités (HidP_GetCaps), capacités des boutons et des
valeurs par type de rapport, collections liées, et son descripteur de
rapport décodé élément par élément (décalage, octets, élément, indenté par
collection, avec les noms des pages d'usage courantes). Un élément inconnu
est montré en hexadécimal ; un descripteur mal formé est décodé jusqu'au
défaut, que la dernière ligne nomme. Le périphérique est ouvert en requêtes
seulement : rien n'est lu ni écrit.

--json écrit un objet avec les clés : path, access, access_error,
open_error, id, vendor_id, product_id, version, manufacturer, product,
serial, languages [{id, name}], is_interface, caps {usage_page, usage,
input_report_length, output_report_length, feature_report_length,
link_collection_nodes, input/output/feature {button_caps, value_caps,
data_indices}}, button_caps et value_caps {input, output, feature : listes
de capacités}, link_collections, report_descriptor {length, bytes, items
[{offset, bytes, depth, type, name, value, known, text}], fault {offset,
bytes, message} ou null ; ou {error} quand le système ne le donne pas}.
)",
        },
        {
            .name = "send",
            .forms = {{.operands = "DEVICE HEX...",
                       .minOperands = 2,
                       .maxOperands = kAnyCount,
                       .expects = "un périphérique et des octets hexadécimaux",
                       .summary = "écrit un rapport de sortie"},
                      {.operands = "DEVICE",
                       .minOperands = 1,
                       .maxOperands = 1,
                       .expects = "un périphérique et --channels, sans octets",
                       .options = {{"--channels", true}},
                       .summary = "écrit le rapport de l'interface avec ces voies"}},
            .operands = SendOperands,
            .run = &Commands::Send,
            .help = R"(Écrit un rapport de sortie. Le premier octet est l'ID du rapport (0 pour un
périphérique sans ID) ; un rapport plus court que celui du périphérique est
complété par des zéros, un rapport plus long est refusé. HEX : des octets
hexadécimaux, séparés ou non (01 02, 0x01, 0102ff, 01:02).

--channels écrit le rapport de l'interface 256 voies (ID 0, 64 octets de
données) avec les voies de la LISTE à 1 et les autres à 0 : "0,9,255",
"0-7,16", "" pour aucune. La voie n est le bit n mod 8 de l'octet de
données n div 8.

Une écriture partielle est une erreur (statut 1), jamais un succès.
)",
        },
        {
            .name = "recv",
            .forms = {{.operands = "DEVICE",
                       .minOperands = 1,
                       .maxOperands = 1,
                       .expects = kDevice,
                       .options = {{"--count"}, {"--timeout"}},
                       .summary = "lit N rapports d'entrée"}},
            .operands = DeviceOperand,
            .run = &Commands::Recv,
            .help = R"(Lit N rapports d'entrée (1 par défaut) et les écrit en hexadécimal, un par
ligne, l'ID du rapport en tête. Attend au plus MS millisecondes en tout
(1000 par défaut ; 0 : sans limite). Statut 1 quand le délai passe avant le
N-ième rapport.
)",
        },
        {
            .name = "watch",
            .forms = {{.operands = "DEVICE",
                       .minOperands = 1,
                       .maxOperands = 1,
                       .expects = kDevice,
                       .summary = "affiche les rapports d'entrée jusqu'à Ctrl-C"}},
            .operands = DeviceOperand,
            .run = &Commands::Watch,
            .help = R"(Écrit chaque rapport d'entrée, précédé de son heure (HH:MM:SS.mmm), jusqu'à
Ctrl-C (statut 0) ou la perte du périphérique (statut 3).
)",
        },
        {
            .name = "feature",
            .help = R"(get lit le rapport de fonctionnalité d'ID ID (0 à 255, décimal ou 0x..) et
l'écrit en hexadécimal, l'ID en tête. set écrit l'ID suivi des octets HEX,
complétés par des zéros jusqu'à la longueur du rapport ; plus longs, ils
sont refusés.
)",
            .subcommands =
                {
                    {
                        .name = "get",
                        .forms = {{.operands = "DEVICE ID",
                                   .minOperands = 2,
                                   .maxOperands = 2,
                                   .expects = "un périphérique et un ID",
                                   .summary = "lit un rapport de fonctionnalité"}},
                        .operands = FeatureGetOperands,
                        .run = &Commands::Feature,
                    },
                    {
                        .name = "set",
                        .forms = {{.operands = "DEVICE ID [HEX...]",
                                   .minOperands = 2,
                                   .maxOperands = kAnyCount,
                                   .expects = "un périphérique, un ID et des octets",
                                   .summary = "écrit un rapport de fonctionnalité"}},
                        .operands = FeatureSetOperands,
                        .run = &Commands::Feature,
                    },
                },
        },
        {
            .name = "qualify",
            .forms = {{.operands = "[DEVICE]",
                       .minOperands = 0,
                       .maxOperands = 1,
                       .expects = "au plus un périphérique (DEVICE)",
                       .options = {{"--sequence"},
                                   {"--repeat"},
                                   {"--seed"},
                                   {"--timeout"},
                                   {"--report"},
                                   {"--operator"},
                                   {"--station"},
                                   {"--csv-separator"}},
                       .summary = "test automatique des 256 voies"}},
            .operands = QualifyOperands,
            .run = &Commands::Qualify,
            .help = R"(Test automatique des 256 voies de l'interface (DEVICE : interface par
défaut ; un périphérique 1234:0001), par le même moteur que la fenêtre
« Test automatique des voies » : chaque pas écrit le rapport de sortie,
attend l'accusé de réception, compare les 256 bits et note les voies en
défaut et le temps d'aller-retour. Le test fini, toutes les voies sont
commandées à 0.

--sequence   séquences, séparées par des virgules ou répétées : all-off
             (toutes à 0), all-on (toutes à 1), walking-one (un 1 qui
             avance), walking-zero (un 0 qui avance), checkerboard (damier
             puis son inverse), random (16 motifs pseudo-aléatoires) ou
             random:N (N motifs), fast-screen (dépistage rapide en 20 pas :
             toutes à 0, toutes à 1, chaque bit du code de comptage des voies
             et son complément), all (toutes sauf fast-screen ; par défaut)
--repeat N   joue chaque séquence N fois de suite (1 à 10000)
--seed S     graine des motifs pseudo-aléatoires (par défaut tirée au
             hasard ; le résultat la donne, pour rejouer les mêmes motifs)
--timeout MS délai d'attente de chaque accusé de réception (1 à 60000 ;
             100 par défaut)
--report F   enregistre le rapport, aussi un résultat partiel : PDF, CSV ou
             JSON selon l'extension (.pdf, .csv, .json) ; répétable
             (--report a.pdf --report a.csv --report a.json). Chaque chemin
             est vérifié avant le test : un dossier absent ou non
             accessible en écriture, ou un lien symbolique posé par un autre
             utilisateur dans un dossier partagé (/tmp), est refusé aussitôt
             (statut 2, rien n'est envoyé à l'interface)
--operator NOM  l'opérateur, imprimé dans les rapports
--station NOM   le poste (par défaut le nom de l'ordinateur)
--csv-separator SÉP  ',' (par défaut, pour les scripts) ou ';' : le CSV
             pour tableur français, avec une marque d'ordre des octets UTF-8

Sur un terminal, une ligne de progression est écrite sur la sortie
d'erreur ; redirigé, rien de plus que le résultat. Le résultat donne
l'interface, les séquences, la graine, le verdict (CONFORME, NON CONFORME ou
INCOMPLET), les voies en défaut avec tous leurs diagnostics (collée à 0,
collée à 1, pas d'accusé de réception, court-circuit entre les voies N, M,
K, la voie N entraîne la voie M, intermittente avec son taux), les voies non
testées, les pas, reprises, accusés en retard et en double, et les temps
d'aller-retour (min, médiane, 99e centile, max). Un pas sans accusé dans le
délai est renvoyé une fois avec un délai double ; un accusé en retard est
compté en retard, jamais pris pour celui d'un autre pas. Une interface trop
lente arrête le test INCOMPLET sans mettre de voie en cause. Ctrl-C arrête
le test et donne le résultat partiel.

Statut : 0 toutes les voies conformes, 1 voies en défaut, test incomplet,
essai non enregistré dans la base ou rapport non enregistré, 2 erreur d'utilisation, interface introuvable ou
chemin de rapport refusé,
3 interface perdue pendant le test (le résultat partiel est écrit, et
enregistré avec --report).
)",
        },
        {
            .name = "history",
            .forms = {{.options = {{"--serial"},
                                   {"--since"},
                                   {"--until"},
                                   {"--verdict"},
                                   {"--station"},
                                   {"--operator"},
                                   {"--plan"},
                                   {"--limit"},
                                   {"--json"}},
                       .summary = "les essais enregistrés, du plus récent au plus\nancien"}},
            .run = &Commands::History,
            .help = R"(Les essais de qualification enregistrés dans la base des résultats (--db,
KESTRINE_DB ou le fichier SQLite de l'utilisateur), du plus récent au plus
ancien, un par ligne : début (heure du poste et son décalage UTC), numéro de
série, verdict (« simulé » pour un essai sur l'interface simulée), nombre de
voies en défaut, poste, opérateur, plan et sa révision, identifiant de
l'essai. Les filtres se cumulent :

--serial S     numéro de série contenant S (majuscules ou minuscules)
--since DATE   commencés à partir de DATE
--until DATE   commencés avant la fin de DATE (une date : le jour entier)
               DATE : AAAA-MM-JJ (le jour, à l'heure de cet ordinateur) ou
               AAAA-MM-JJTHH:MM[:SS] avec ou sans décalage (+01:00, Z)
--verdict V    CONFORME, NON CONFORME ou INCOMPLET (aussi conforme,
               non-conforme, incomplet, pass, fail, incomplete)
--station NOM  le poste, --operator NOM l'opérateur, --plan NOM le plan,
               tels qu'enregistrés
--limit N      au plus N essais (50 par défaut) ; une dernière ligne dit
               combien d'autres le filtre garde

history show ID écrit le résumé d'un essai, comme qualify à sa fin, et
réédite ses rapports (--report, PDF, CSV ou JSON selon l'extension) : les
mêmes que ceux de l'essai, avec la ligne « réédité le ». history stats
donne, sur les essais du filtre : les essais conformes, non conformes et
incomplets, les unités (numéros de série), le rendement au premier passage
(unités dont le premier essai est conforme) et le rendement final (dont le
dernier l'est), puis, avec --by, la répartition par jour, par poste, ou le
Pareto des voies en défaut ou des diagnostics.

--json écrit un objet ; history : {"runs": [{run_id, started_at (ISO 8601
avec décalage), duration_ms, serial, station, socket, operator, plan,
plan_revision, verdict ("pass", "fail", "incomplete"), verdict_text,
end_cause, failed_channels, simulated}], "total": essais du filtre} ;
history stats : {runs, passed, failed, incomplete, units, units_first_pass,
units_final_pass, first_pass_yield, final_yield (de 0 à 1), by, breakdown
[...]} où chaque entrée de breakdown a, selon --by, {day, runs, passed},
{station, runs, passed, failed, incomplete}, {channel, runs} ou {diagnosis,
channels}. Les clés ne changent pas ; d'autres peuvent s'ajouter.

Statut : 0 succès, 1 base absente, injoignable ou illisible, ou rapport non
enregistré, 2 erreur d'utilisation (date, verdict) ou essai introuvable.
)",
            .subcommands = {{.name = "show",
                             .forms = {{.operands = "ID",
                                        .minOperands = 1,
                                        .maxOperands = 1,
                                        .expects = "l'identifiant d'un essai (ID)",
                                        .options = {{"--report"}, {"--csv-separator"}},
                                        .summary = "un essai et ses rapports réédités"}},
                             .operands = RunIdOperand,
                             .run = &Commands::HistoryShow,
                             .devices = false},
                            {.name = "stats",
                             .forms = {{.options = {{"--by"},
                                                    {"--serial"},
                                                    {"--since"},
                                                    {"--until"},
                                                    {"--verdict"},
                                                    {"--station"},
                                                    {"--operator"},
                                                    {"--plan"},
                                                    {"--json"}},
                                        .summary = "rendements et Pareto des défauts"}},
                             .run = &Commands::HistoryStats,
                             .devices = false}},
            .devices = false,
        },
        {
            .name = "db",
            .help = R"(sync envoie au serveur PostgreSQL les essais gardés dans le dépôt local
(qualifications-en-attente.sqlite) pendant qu'il était injoignable : chaque
essai n'est retiré du dépôt qu'une fois le serveur l'ayant enregistré, et
un essai que le serveur a déjà n'est pas écrit deux fois. Il dit combien
ont été envoyés, combien le serveur avait déjà et combien attendent encore.
Statut 1 quand des essais attendent encore (serveur injoignable).

check donne la version du schéma de la base, le nombre d'essais, de lignes
de voies, de lignes de défauts et de plans, et ce qui ne va pas : contrôle
d'intégrité de SQLite, clés étrangères, essai sans ses 256 voies ou dont
les défauts ne s'accordent pas avec ses voies. Statut 1 quand il trouve un
problème ou que la base est absente ou injoignable.
)",
            .subcommands = {{.name = "sync",
                             .forms = {{.summary = "envoie au serveur les essais en attente"}},
                             .run = &Commands::DbSync,
                             .devices = false},
                            {.name = "check",
                             .forms = {{.summary = "version, nombres et intégrité de la base"}},
                             .run = &Commands::DbCheck,
                             .devices = false}},
            .devices = false,
        },
        {
            .name = "station",
            .forms = {{.options = {{"--plan"},
                                   {"--reports"},
                                   {"--sockets"},
                                   {"--operator"},
                                   {"--station"}},
                       .summary = "poste de production, sans écran"}},
            .run = &Commands::Station,
            .help = R"(Poste de production sans écran : chaque interface branchée (reconnue à
ses ID et à son produit ; les autres périphériques sont laissés) est
qualifiée aussitôt avec le plan, ses rapports écrits et son passage
enregistré dans la base des résultats, sans autre geste. Chaque port USB
est un support, reconnu à son chemin de port d'un branchement à l'autre ;
les supports testent côte à côte. Une ligne par unité sur la sortie :
support, numéro de série, verdict (les voies en défaut, ou la cause d'un
test INCOMPLET) et les rapports écrits. Jusqu'à Ctrl-C ou SIGTERM : les
tests en cours finissent alors INCOMPLET, rapportés et enregistrés.

--plan F      le plan de test enregistré (JSON), obligatoire
--reports D   le dossier des rapports, nommés
              {serie}_{date}_{verdict} (CSV, JSON et, où il est construit,
              PDF) ; sans lui, aucun rapport n'est écrit. Un dossier où l'on
              ne peut écrire n'empêche ni le verdict ni l'enregistrement :
              l'erreur est écrite pour chaque unité
--sockets N   le nombre de supports (1 à 8 ; 8 par défaut)
--operator NOM  l'opérateur, imprimé dans les rapports
--station NOM   le poste (par défaut le nom de l'ordinateur)

Une unité sans numéro de série, ou dont le numéro est déjà sur un autre
support, attend le sien sur l'entrée standard, une ligne par numéro,
comme le tape un lecteur de codes-barres ; il va au support qui attend
depuis le plus longtemps. Une unité déjà CONFORME aujourd'hui est
signalée (« déjà testée : CONFORME à 10:42 »).

Statut : 0 à l'arrêt, 2 erreur d'utilisation ou plan refusé.
)",
        },
        {
            .name = "help",
            .forms = {{.operands = "[COMMANDE]",
                       .minOperands = 0,
                       .maxOperands = kAnyCount,
                       .summary = "l'aide d'une commande"}},
        },
    };
    // A reference to the function-local static, built once on first call.
    return commands;
}

// A linear search by exact name, where the first match wins; nullptr when no command has that
// name.
const CommandSpec* Named(const std::vector<CommandSpec>& commands, const std::string& name) {
    const auto it = std::find_if(commands.begin(), commands.end(),
                                 [&](const CommandSpec& c) { return name == c.name; });
    return it == commands.end() ? nullptr : &*it;
}

// Also matches the alias, so "-h" finds --help. The alias is nullptr for options that have none,
// which the check guards.
const OptionSpec* Named(const std::vector<OptionSpec>& options, const std::string& name) {
    const auto it = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) {
        return name == o.name || (o.alias != nullptr && name == o.alias);
    });
    return it == options.end() ? nullptr : &*it;
}

} // namespace

// The argument placeholder shown in help: .value when set, otherwise the choices joined with '|',
// so --by shows "day|station|channel|diagnosis". An option with neither gives an empty string.
std::string OptionSpec::ValueText() const {
    if (value != nullptr)
        return value;
    std::string text;
    for (const char* choice : choices)
        text += (text.empty() ? "" : "|") + std::string(choice);
    return text;
}

// Globals are searched first, so a global name would hide a per-command option with the same name.
const OptionSpec* CliTable::FindOption(const std::string& name) const {
    const OptionSpec* option = Named(globals, name);
    return option != nullptr ? option : Named(options, name);
}

// Compares addresses, not names, so the result is true only for a pointer into this table's own
// globals, such as one FindOption returned.
bool CliTable::IsGlobal(const OptionSpec* option) const {
    return std::any_of(globals.begin(), globals.end(),
                       [option](const OptionSpec& global) { return &global == option; });
}

// Matches the longest command path. The first word must name a top-level command, and each
// following word that names a subcommand descends one level. words returns how many words were
// used. For {"history", "show", "X"}: history, then show, then "X" is no subcommand, so show is
// returned with words 2. {"feature"} gives feature with words 1.
const CommandSpec* CliTable::Resolve(const std::vector<std::string>& path,
                                     std::size_t& words) const {
    // Reset first, so an unknown or empty path returns nullptr with words at 0.
    words = 0;
    const CommandSpec* command = path.empty() ? nullptr : Named(commands, path.front());
    if (command == nullptr)
        return nullptr;
    // Starts at 1 because the command name is already used; the first word that is not a
    // subcommand ends the descent.
    for (words = 1; words < path.size(); ++words) {
        const CommandSpec* sub = Named(command->subcommands, path[words]);
        if (sub == nullptr)
            break;
        command = sub;
    }
    return command;
}

const CliTable& ProgramTable() {
    // The one program-wide table, built on first call from the three static tables.
    static const CliTable table{GlobalOptionTable(), OptionTable(), CommandTable()};
    return table;
}

} // namespace kcli
