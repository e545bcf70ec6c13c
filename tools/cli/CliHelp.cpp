#include "tools/cli/CliHelp.h"

namespace kcli {

namespace {

const char* const kGeneral = R"(Usage : kestrine256-cli COMMANDE [options]

Outil en ligne de commande de Kestrine-256 : liste et inspecte les
périphériques HID, échange des rapports avec eux et qualifie l'interface
256 voies, par la même couche HID que le programme.

Commandes :
  list [--json]                  les périphériques HID présents
  info DEVICE [--json]           tout ce qu'un périphérique dit de lui-même,
                                 descripteur de rapport décodé compris
  send DEVICE HEX...             écrit un rapport de sortie
  send DEVICE --channels LISTE   écrit le rapport de l'interface avec ces voies
  recv DEVICE [--count N] [--timeout MS]
                                 lit N rapports d'entrée
  watch DEVICE                   affiche les rapports d'entrée jusqu'à Ctrl-C
  feature get DEVICE ID          lit un rapport de fonctionnalité
  feature set DEVICE ID [HEX...] écrit un rapport de fonctionnalité
  qualify [DEVICE] [--sequence LISTE] [--repeat N] [--seed S]
          [--timeout MS] [--report FICHIER.pdf|.csv|.json]
                                 test automatique des 256 voies
  help [COMMANDE]                l'aide d'une commande

DEVICE :
  interface       l'interface 256 voies (1234:0001, produit contenant
                  « quivane ») ; à défaut, le premier 1234:0001
  N               l'indice que donne list (à partir de 0)
  VVVV:PPPP[#n]   le n-ième périphérique de ces identifiants (à partir de 0,
                  le premier sans #n), en hexadécimal
  CHEMIN          le chemin que donne list (/dev/hidrawN sous Linux)

Options de toutes les commandes :
  --simulate              le bus HID simulé, avec l'interface 256 voies,
                          au lieu des périphériques de la machine
  --sim-fault DÉFAUT      un défaut de l'interface simulée (répétable) :
                          stuck0:N, stuck1:N  la voie N lit 0 (1) quelle que
                                              soit sa commande
                          short:N,M[,K...]    court-circuit : chaque voie lit 1
                                              dès que l'une est commandée à 1
                                              (OU câblé) ; des courts-circuits
                                              qui se recoupent n'en font qu'un
                          short-and:N,M[,K...] de même en ET câblé : chaque
                                              voie lit 0 dès que l'une est à 0
                          couple:N,M          ancien nom de short:N,M
                          drive:N>M           sens unique : la voie M lit 1
                                              quand N est commandée à 1 ; N
                                              n'est pas touchée
                          noack:N             pas d'accusé de réception pour
                                              une commande qui met N à 1
                          flip:N:P            la voie N lit l'inverse avec la
                                              probabilité P (0 < P <= 1)
                          lag:K               chaque accusé part K commandes
                                              en retard (1 à 64)
                          drop:P              chaque accusé est perdu avec la
                                              probabilité P (0 < P <= 1)
                          slow:MS             chaque accusé part MS ms plus tard
                          Voies de 0 à 255. Une voie ne lit qu'à travers un
                          défaut (collée, intermittente, en court-circuit ou
                          entraînée) : un second est refusé ; noack va avec
                          tous. flip et drop tirent de la graine de l'essai
                          (--seed) : la même graine rejoue les mêmes tirages.
  -h, --help              cette aide ; COMMANDE --help : l'aide de la commande
  --version               la version

Statut de sortie :
  0  succès ; qualify : toutes les voies sont conformes
  1  échec : qualify a trouvé des voies en défaut, le périphérique a refusé
     l'opération (accès refusé, rapport refusé), recv n'a pas reçu ses
     rapports à temps, ou une erreur de lecture
  2  erreur d'utilisation (option, argument, octets hexadécimaux, rapport trop
     long pour le périphérique), ou périphérique introuvable
  3  périphérique perdu pendant l'opération (débranché)

Les erreurs sont écrites sur la sortie d'erreur. Sous Linux, un périphérique
que l'utilisateur ne peut pas ouvrir en lecture-écriture est listé
« requêtes seulement » : pour l'interface, la règle udev
packaging/70-kestrine256.rules donne l'accès sans root (voir README.md,
« Access to the interface without root »).
)";

const char* const kList = R"(Usage : kestrine256-cli list [--json]

Un périphérique HID par entrée, dans l'ordre des services du système : son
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
)";

const char* const kInfo = R"(Usage : kestrine256-cli info DEVICE [--json]

Tout ce que le périphérique dit de lui-même : identifiants et version,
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
)";

const char* const kSend = R"(Usage : kestrine256-cli send DEVICE HEX...
       kestrine256-cli send DEVICE --channels LISTE

Écrit un rapport de sortie. Le premier octet est l'ID du rapport (0 pour un
périphérique sans ID) ; un rapport plus court que celui du périphérique est
complété par des zéros, un rapport plus long est refusé. HEX : des octets
hexadécimaux, séparés ou non (01 02, 0x01, 0102ff, 01:02).

--channels écrit le rapport de l'interface 256 voies (ID 0, 64 octets de
données) avec les voies de la LISTE à 1 et les autres à 0 : "0,9,255",
"0-7,16", "" pour aucune. La voie n est le bit n mod 8 de l'octet de
données n div 8.

Une écriture partielle est une erreur (statut 1), jamais un succès.
)";

const char* const kRecv = R"(Usage : kestrine256-cli recv DEVICE [--count N] [--timeout MS]

Lit N rapports d'entrée (1 par défaut) et les écrit en hexadécimal, un par
ligne, l'ID du rapport en tête. Attend au plus MS millisecondes en tout
(1000 par défaut ; 0 : sans limite). Statut 1 quand le délai passe avant le
N-ième rapport.
)";

const char* const kWatch = R"(Usage : kestrine256-cli watch DEVICE

Écrit chaque rapport d'entrée, précédé de son heure (HH:MM:SS.mmm), jusqu'à
Ctrl-C (statut 0) ou la perte du périphérique (statut 3).
)";

const char* const kFeature = R"(Usage : kestrine256-cli feature get DEVICE ID
       kestrine256-cli feature set DEVICE ID [HEX...]

get lit le rapport de fonctionnalité d'ID ID (0 à 255, décimal ou 0x..) et
l'écrit en hexadécimal, l'ID en tête. set écrit l'ID suivi des octets HEX,
complétés par des zéros jusqu'à la longueur du rapport ; plus longs, ils
sont refusés.
)";

const char* const kQualify =
    R"(Usage : kestrine256-cli qualify [DEVICE] [--sequence LISTE] [--repeat N]
                                [--seed S] [--timeout MS] [--report FICHIER]

Test automatique des 256 voies de l'interface (DEVICE : interface par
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
             JSON selon l'extension (.pdf, .csv, .json)

Sur un terminal, une ligne de progression est écrite sur la sortie
d'erreur ; redirigé, rien de plus que le résultat. Le résultat donne
l'interface, les séquences, la graine, le verdict (CONFORME, NON CONFORME ou
INCOMPLET), les voies en défaut avec leur diagnostic (collée à 0, collée à 1,
couplée à la voie M, pas d'accusé de réception, défaut irrégulier) et les
temps d'aller-retour (min, médiane, 99e centile, max). Ctrl-C arrête le test
et donne le résultat partiel.

Statut : 0 toutes les voies conformes, 1 voies en défaut, test incomplet ou
rapport non enregistré, 2 erreur d'utilisation ou interface introuvable,
3 interface perdue pendant le test (le résultat partiel est écrit, et
enregistré avec --report).
)";

} // namespace

std::string HelpText(const std::string& topic) {
    if (topic.empty())
        return kGeneral;
    if (topic == "list")
        return kList;
    if (topic == "info")
        return kInfo;
    if (topic == "send")
        return kSend;
    if (topic == "recv")
        return kRecv;
    if (topic == "watch")
        return kWatch;
    if (topic == "feature")
        return kFeature;
    if (topic == "qualify")
        return kQualify;
    if (topic == "help")
        return kGeneral;
    return {};
}

} // namespace kcli
