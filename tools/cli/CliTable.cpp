#include "tools/cli/CliTable.h"

#include "platform/sim/simfaults.h"
#include "qualify/QualifyTypes.h"
#include "records/RecordsLocation.h"
#include "station/StationSettings.h"
#include "tools/cli/CliArguments.h"
#include "tools/cli/CliCommands.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <charconv>
#include <limits>

namespace kcli {

namespace {

constexpr long long kMaxTimeoutMs = 3600000;
constexpr long long kMaxCount = 1000000;

// --- options -------------------------------------------------------------------

bool ApplyHelp(Request& request, const std::string&, std::string&) {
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

bool ApplySimFault(Request& request, const std::string& value, std::string& error) {
    // The words given so far replayed first, so that a fault contradicting
    // an earlier one is refused here rather than when the bus is built.
    kplat::sim::SimInterfaceFaults scratch;
    for (const std::string& earlier : request.simFaults)
        scratch.Apply(earlier);
    std::string why;
    if (!scratch.Apply(value, &why)) {
        error = "défaut simulé invalide : " + Quoted(value) + " (" +
                why.substr(0, why.rfind(" : ")) + ")";
        return false;
    }
    request.simFaults.push_back(value);
    return true;
}

bool ApplyJson(Request& request, const std::string&, std::string&) {
    request.json = true;
    return true;
}

bool ApplyChannels(Request& request, const std::string& value, std::string& error) {
    std::vector<int> channels;
    if (!ParseChannels(value, channels, error))
        return false;
    request.channels = std::move(channels);
    return true;
}

bool ApplyCount(Request& request, const std::string& value, std::string& error) {
    long long n = 0;
    if (!IntegerOption("--count", value, 1, kMaxCount, n, error))
        return false;
    request.count = static_cast<int>(n);
    return true;
}

bool ApplyTimeout(Request& request, const std::string& value, std::string& error) {
    long long n = 0;
    if (!IntegerOption("--timeout", value, 0, kMaxTimeoutMs, n, error))
        return false;
    request.timeoutMs = static_cast<int>(n);
    return true;
}

bool ApplySequence(Request& request, const std::string& value, std::string& error) {
    std::size_t start = 0;
    while (start <= value.size()) {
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
    std::uint64_t seed = 0;
    const char* end = value.data() + value.size();
    const auto parsed = std::from_chars(value.data(), end, seed);
    if (value.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
        error = "valeur invalide pour --seed : " + Quoted(value) + " (attendu : un entier de 0 à " +
                std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")";
        return false;
    }
    request.seed = seed;
    return true;
}

bool ApplyReport(Request& request, const std::string& value, std::string& error) {
    const QString suffix = QFileInfo(QString::fromStdString(value)).suffix().toLower();
    if (suffix != "pdf" && suffix != "csv" && suffix != "json") {
        error = "rapport " + Quoted(value) + " : extension .pdf, .csv ou .json attendue";
        return false;
    }
    request.reportFiles.push_back(value);
    return true;
}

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

bool ApplyCsvSeparator(Request& request, const std::string& value, std::string& error) {
    if (value != "," && value != ";") {
        error = "--csv-separator " + Quoted(value) + " : ',' ou ';' attendu";
        return false;
    }
    request.csvSeparator = value;
    return true;
}

bool ApplySockets(Request&, const std::string& value, std::string& error) {
    long long n = 0;
    return IntegerOption("--sockets", value, 1, kStationMaxSockets, n, error);
}

bool ApplyDb(Request& request, const std::string& value, std::string& error) {
    QString why;
    if (!TRecordsLocation::Parse(QString::fromStdString(value), &why)) {
        error = "--db : " + why.toStdString();
        return false;
    }
    request.db = value;
    return true;
}

// --- operands ------------------------------------------------------------------

bool DeviceOperand(Request& request, const std::vector<std::string>& operands, std::string&) {
    request.device = operands.front();
    return true;
}

bool QualifyOperands(Request& request, const std::vector<std::string>& operands, std::string&) {
    request.device = operands.empty() ? "interface" : operands.front();
    return true;
}

bool SendOperands(Request& request, const std::vector<std::string>& operands, std::string& error) {
    request.device = operands.front();
    if (request.channels)
        return true;
    return ParseHexBytes({operands.begin() + 1, operands.end()}, request.bytes, error);
}

// DEVICE ID [HEX...]
bool FeatureOperands(Request& request, const std::vector<std::string>& operands,
                     std::string& error) {
    request.device = operands[0];
    long long id = 0;
    if (!ParseInteger(operands[1], 0, 255, id)) {
        error = "ID de rapport invalide : " + Quoted(operands[1]) + " (attendu : 0 à 255)";
        return false;
    }
    request.reportId = static_cast<int>(id);
    if (operands.size() > 2)
        return ParseHexBytes({operands.begin() + 2, operands.end()}, request.bytes, error);
    return true;
}

bool FeatureGetOperands(Request& request, const std::vector<std::string>& operands,
                        std::string& error) {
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
        {.name = "--plan", .value = "FICHIER"},
        {.name = "--reports", .value = "DOSSIER"},
        {.name = "--sockets", .value = "N", .apply = ApplySockets},
    };
    return options;
}

constexpr const char* kDevice = "un périphérique (DEVICE)";

const std::vector<CommandSpec>& CommandTable() {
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

Statut : 0 toutes les voies conformes, 1 voies en défaut, test incomplet ou
rapport non enregistré, 2 erreur d'utilisation, interface introuvable ou
chemin de rapport refusé,
3 interface perdue pendant le test (le résultat partiel est écrit, et
enregistré avec --report).
)",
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
    return commands;
}

const CommandSpec* Named(const std::vector<CommandSpec>& commands, const std::string& name) {
    const auto it = std::find_if(commands.begin(), commands.end(),
                                 [&](const CommandSpec& c) { return name == c.name; });
    return it == commands.end() ? nullptr : &*it;
}

const OptionSpec* Named(const std::vector<OptionSpec>& options, const std::string& name) {
    const auto it = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) {
        return name == o.name || (o.alias != nullptr && name == o.alias);
    });
    return it == options.end() ? nullptr : &*it;
}

} // namespace

std::string OptionSpec::ValueText() const {
    if (value != nullptr)
        return value;
    std::string text;
    for (const char* choice : choices)
        text += (text.empty() ? "" : "|") + std::string(choice);
    return text;
}

const OptionSpec* CliTable::FindOption(const std::string& name) const {
    const OptionSpec* option = Named(globals, name);
    return option != nullptr ? option : Named(options, name);
}

bool CliTable::IsGlobal(const OptionSpec* option) const {
    return std::any_of(globals.begin(), globals.end(),
                       [option](const OptionSpec& global) { return &global == option; });
}

const CommandSpec* CliTable::Resolve(const std::vector<std::string>& path,
                                     std::size_t& words) const {
    words = 0;
    const CommandSpec* command = path.empty() ? nullptr : Named(commands, path.front());
    if (command == nullptr)
        return nullptr;
    for (words = 1; words < path.size(); ++words) {
        const CommandSpec* sub = Named(command->subcommands, path[words]);
        if (sub == nullptr)
            break;
        command = sub;
    }
    return command;
}

const CliTable& ProgramTable() {
    static const CliTable table{GlobalOptionTable(), OptionTable(), CommandTable()};
    return table;
}

} // namespace kcli
