/*
 * Builds the program's help texts from the command table. The general help puts one entry for each
 * usage form of every command and sub-command between a fixed head and tail, with each summary
 * starting in column 33. The help for one command gives its forms and its sub-commands' forms as
 * usage lines, followed by the command's help text. Usage lines wrap at 76 columns, with
 * continuation lines indented past the first item. HelpText walks the topic's words down the table
 * to choose between the two kinds of help.
 */
#include "tools/cli/CliHelp.h"

#include "tools/cli/CliTable.h"

namespace kcli {

namespace {

// The usage lines are wrapped to this width.
constexpr std::size_t kWidth = 76;
// The general help's descriptions start in this column.
constexpr std::size_t kSummaryColumn = 33;

// Printed before the command summaries; its final line break puts the first summary on a line of
// its own.
const char* const kGeneralHead = R"(Usage : kestrine256-cli COMMANDE [options]

Outil en ligne de commande de Kestrine-256 : liste et inspecte les
périphériques HID, échange des rapports avec eux et qualifie l'interface
256 voies, par la même couche HID que le programme.

Commandes :
)";

// Printed after the summaries; its leading line break leaves a blank line after the last one.
const char* const kGeneralTail = R"(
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
  --db URL                la base des résultats où qualify enregistre chaque
                          essai, que lisent history et db :
                          sqlite:///chemin/fichier.sqlite ou
                          postgresql://utilisateur@serveur/base (mot de passe
                          par ~/.pgpass ou PGPASSWORD, jamais dans l'URL) ; à
                          défaut KESTRINE_DB, puis le fichier SQLite de
                          l'utilisateur. Serveur injoignable : l'essai attend
                          dans un dépôt local
  -h, --help              cette aide ; COMMANDE --help : l'aide de la commande
  --version               la version

Statut de sortie :
  0  succès ; qualify : toutes les voies sont conformes
  1  échec : qualify a trouvé des voies en défaut, le périphérique a refusé
     l'opération (accès refusé, rapport refusé), recv n'a pas reçu ses
     rapports à temps, une erreur de lecture, la base des résultats absente
     ou injoignable, des essais encore en attente après db sync, ou des
     anomalies trouvées par db check
  2  erreur d'utilisation (option, argument, octets hexadécimaux, rapport trop
     long pour le périphérique, date), périphérique ou essai introuvable
  3  périphérique perdu pendant l'opération (débranché)

Les erreurs sont écrites sur la sortie d'erreur. Sous Linux, un périphérique
que l'utilisateur ne peut pas ouvrir en lecture-écriture est listé
« requêtes seulement » : pour l'interface, la règle udev
packaging/70-kestrine256.rules donne l'accès sans root (voir README.md,
« Access to the interface without root »).
)";

// "recv DEVICE [--count N] [--timeout MS]": the command's words, the
// operands, then each option, required ones bare and the others in brackets.
std::vector<std::string> UsageItems(const CliTable& table, const std::string& path,
                                    const CommandForm& form) {
    // The command's words come first, then the operand text unless it is empty. An option that
    // takes a value gets its placeholder, as in "--count N", and an option the table does not know
    // is shown by name alone.
    std::vector<std::string> items{path};
    if (*form.operands != '\0')
        items.emplace_back(form.operands);
    for (const OptionUse& use : form.options) {
        const OptionSpec* option = table.FindOption(use.name);
        std::string text = use.name;
        if (option != nullptr && option->TakesValue())
            text += " " + option->ValueText();
        items.push_back(use.required ? text : "[" + text + "]");
    }
    return items;
}

// The items after prefix, wrapped to the width; the lines after the first
// are indented to the first item's end.
std::string Wrapped(const std::string& prefix, const std::vector<std::string>& items) {
    // items must not be empty, and UsageItems always starts with the path. The indent is the
    // prefix plus the first item plus one space: for "  recv" it is 7 spaces.
    std::string text = prefix + items.front();
    const std::string indent(prefix.size() + items.front().size() + 1, ' ');
    std::size_t lineStart = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        // Breaks before an item when the current line plus a space and the item would pass 76
        // columns; lineStart then marks the start of the new line, indent included. An item longer
        // than the width still goes unbroken on a line of its own.
        if (text.size() - lineStart + 1 + items[i].size() > kWidth) {
            text += "\n" + indent;
            lineStart = text.size() - indent.size();
            text += items[i];
        } else {
            text += " " + items[i];
        }
    }
    return text;
}

// Each form of the command and of its sub-commands, with its words.
void CollectForms(const CommandSpec& command, const std::string& path,
                  std::vector<std::pair<std::string, const CommandForm*>>& out) {
    // A command's own forms come before its sub-commands', depth first, and each sub-command adds
    // its name to the path after a space.
    for (const CommandForm& form : command.forms)
        out.emplace_back(path, &form);
    for (const CommandSpec& sub : command.subcommands)
        CollectForms(sub, path + " " + sub.name, out);
}

// "  recv DEVICE [--count N] [--timeout MS]" and its summary, in the
// summary column or on the next line when the usage reaches it.
std::string SummaryLines(const CliTable& table, const std::string& path, const CommandForm& form) {
    std::string text = Wrapped("  ", UsageItems(table, path, form));
    // Only the last line's length counts. Without a line break, rfind gives npos, and npos + 1
    // wraps to 0, so the whole text counts.
    const std::size_t lastLine = text.size() - (text.rfind('\n') + 1);
    // Example: "  list" is 6 columns, so 27 spaces move its summary to column 33. "  recv DEVICE
    // [--count N] [--timeout MS]" is 40 columns, so its summary starts on the next line.
    if (lastLine < kSummaryColumn)
        text += std::string(kSummaryColumn - lastLine, ' ');
    else
        text += "\n" + std::string(kSummaryColumn, ' ');
    // Each line break inside the summary is followed by 33 spaces, so continuation lines stay in
    // the column.
    for (const char* c = form.summary; *c != '\0'; ++c) {
        text += *c;
        if (*c == '\n')
            text += std::string(kSummaryColumn, ' ');
    }
    return text + "\n";
}

std::string GeneralHelp(const CliTable& table) {
    std::string text = kGeneralHead;
    // Commands appear in table order.
    for (const CommandSpec& command : table.commands) {
        std::vector<std::pair<std::string, const CommandForm*>> forms;
        CollectForms(command, command.name, forms);
        for (const auto& [path, form] : forms)
            text += SummaryLines(table, path, *form);
    }
    return text + kGeneralTail;
}

// "Usage : kestrine256-cli send DEVICE HEX...", then the other forms.
std::string CommandHelp(const CliTable& table, const CommandSpec& command,
                        const std::string& path) {
    std::vector<std::pair<std::string, const CommandForm*>> forms;
    CollectForms(command, path, forms);
    std::string text;
    for (const auto& [formPath, form] : forms)
        text += Wrapped(text.empty() ? "Usage : kestrine256-cli " : "       kestrine256-cli ",
                        UsageItems(table, formPath, *form)) +
                "\n";
    return text + "\n" + command.help;
}

} // namespace

std::string HelpText(const CliTable& table, const std::string& topic) {
    if (topic.empty())
        return GeneralHelp(table);
    std::vector<std::string> words;
    // Splits on single spaces, and <= makes the text after the last space count too: "feature get"
    // gives two words. A doubled or trailing space gives an empty word, which matches no command.
    for (std::size_t start = 0; start <= topic.size();) {
        const std::size_t space = std::min(topic.find(' ', start), topic.size());
        words.push_back(topic.substr(start, space - start));
        start = space + 1;
    }
    // The nearest command on the path that has a help of its own.
    const CommandSpec* helped = nullptr;
    std::string helpedPath;
    const std::vector<CommandSpec>* level = &table.commands;
    std::string path;
    for (const std::string& word : words) {
        const CommandSpec* command = nullptr;
        // When two entries at one level share a name, the last one wins.
        for (const CommandSpec& each : *level)
            if (word == each.name)
                command = &each;
        // An unknown word anywhere makes the whole topic unknown: the result is empty, not the
        // general help.
        if (command == nullptr)
            return {};
        path += (path.empty() ? "" : " ") + word;
        // Keeps the deepest command on the path that has its own help. If "feature" has help and
        // "get" has none, "feature get" shows feature's help, which includes get's form.
        if (command->help != nullptr) {
            helped = command;
            helpedPath = path;
        }
        level = &command->subcommands;
    }
    // When no command on the path has help of its own, the general help is returned.
    return helped != nullptr ? CommandHelp(table, *helped, helpedPath) : GeneralHelp(table);
}

// Uses the program's own command table.
std::string HelpText(const std::string& topic) {
    return HelpText(ProgramTable(), topic);
}

} // namespace kcli
