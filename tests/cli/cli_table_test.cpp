// The table of kestrine256-cli's commands: the program's table holds
// together, the manual page names exactly its commands and options, and the
// parser and the help read a table with what the next commands need
// (sub-commands beside a command's own form, a group of sub-commands,
// options that repeat, options with a fixed set of values, a required
// option, a global option).
#include "tools/cli/CliArguments.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliHelp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <map>
#include <set>

namespace kestrine::test {
using namespace kcli;

namespace {

// --- the program's table ------------------------------------------------------

// Every command that can be run or asked for, by its words.
void Paths(const std::vector<CommandSpec>& commands, const std::string& prefix,
           std::map<std::string, const CommandSpec*>& out) {
    for (const CommandSpec& command : commands) {
        const std::string path = prefix.empty() ? command.name : prefix + " " + command.name;
        out[path] = &command;
        Paths(command.subcommands, path, out);
    }
}

std::map<std::string, const CommandSpec*> ProgramPaths() {
    std::map<std::string, const CommandSpec*> paths;
    Paths(ProgramTable().commands, "", paths);
    return paths;
}

std::set<std::string> FormOptions(const CommandSpec& command) {
    std::set<std::string> names;
    for (const CommandForm& form : command.forms)
        for (const OptionUse& use : form.options)
            names.insert(use.name);
    return names;
}

TEST(CliTable, EveryEntryHoldsTogether) {
    const CliTable& table = ProgramTable();
    std::set<std::string> optionNames;
    for (const auto* options : {&table.globals, &table.options})
        for (const OptionSpec& option : *options) {
            EXPECT_TRUE(optionNames.insert(option.name).second) << option.name;
            if (option.alias != nullptr) {
                EXPECT_TRUE(optionNames.insert(option.alias).second) << option.alias;
            }
            EXPECT_EQ(option.TakesValue(), !option.ValueText().empty()) << option.name;
        }
    std::set<std::string> used;
    for (const auto& [path, command] : ProgramPaths()) {
        const bool group = !command->subcommands.empty();
        if (command->forms.empty()) {
            EXPECT_TRUE(group && command->run == nullptr) << path << ": nothing to write";
        } else if (path != "help") {
            EXPECT_NE(command->run, nullptr) << path << ": no handler";
        }
        // The help's operands name its topic, which the parser reads.
        const bool takesOperands =
            std::any_of(command->forms.begin(), command->forms.end(),
                        [](const CommandForm& f) { return f.maxOperands > 0; });
        if (path != "help") {
            EXPECT_EQ(command->operands != nullptr, takesOperands)
                << path << ": operands and their handler disagree";
        }
        for (const CommandForm& form : command->forms) {
            EXPECT_LE(form.minOperands, form.maxOperands) << path;
            EXPECT_NE(std::string(form.summary), "") << path;
            for (const OptionUse& use : form.options) {
                const OptionSpec* option = table.FindOption(use.name);
                ASSERT_NE(option, nullptr) << path << ": " << use.name;
                EXPECT_FALSE(table.IsGlobal(option)) << path << ": " << use.name;
                used.insert(use.name);
            }
        }
        std::set<std::string> subs;
        for (const CommandSpec& sub : command->subcommands)
            EXPECT_TRUE(subs.insert(sub.name).second) << path << " " << sub.name;
        EXPECT_FALSE(HelpText(path).empty()) << path;
    }
    for (const OptionSpec& option : table.options)
        EXPECT_TRUE(used.count(option.name)) << option.name << " belongs to no command";
}

// --- the manual page --------------------------------------------------------------

QStringList ManSection(const QStringList& lines, const QString& title) {
    QStringList section;
    bool inside = false;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String(".SH "))) {
            inside = line.mid(4).remove(QLatin1Char('"')) == title;
            continue;
        }
        if (inside)
            section << line;
    }
    return section;
}

// "--report", "-h", in roff with its escaped hyphens.
std::set<std::string> OptionsIn(QString line) {
    line.replace(QLatin1String("\\-"), QLatin1String("-"));
    std::set<std::string> names;
    static const QRegularExpression option(QStringLiteral(R"((?<![\w-])(--?[a-z][a-z-]*))"));
    for (auto it = option.globalMatch(line); it.hasNext();)
        names.insert(it.next().captured(1).toStdString());
    return names;
}

QStringList ManPage() {
    QFile file(QStringLiteral(KESTRINE_MAN_PAGE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << KESTRINE_MAN_PAGE;
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

TEST(CliTable, TheManualPageNamesEveryCommandAndOptionOfTheTableAndNoOther) {
    const QStringList page = ManPage();
    ASSERT_FALSE(page.isEmpty());
    // SYNOPSIS: one usage per ".B kestrine256-cli WORDS", up to the next .br.
    std::map<std::string, std::set<std::string>> synopsis;
    std::string path;
    for (const QString& line : ManSection(page, QStringLiteral("SYNOPSIS"))) {
        if (line.startsWith(QLatin1String(".B kestrine256-cli"))) {
            path = line.mid(18).trimmed().toStdString();
            if (!path.empty())
                synopsis[path];
        } else if (line == QLatin1String(".br") || line == QLatin1String(".PP")) {
            path.clear();
        } else if (!path.empty()) {
            synopsis[path].merge(OptionsIn(line));
        } else {
            EXPECT_TRUE(OptionsIn(line).empty()) << line.toStdString();
        }
    }
    std::map<std::string, std::set<std::string>> table;
    for (const auto& [each, command] : ProgramPaths())
        if (!command->forms.empty())
            table[each] = FormOptions(*command);
    EXPECT_EQ(synopsis, table);

    // OPTIONS: the global options, each named on the line after .TP.
    std::set<std::string> options;
    const QStringList section = ManSection(page, QStringLiteral("OPTIONS"));
    for (qsizetype i = 0; i + 1 < section.size(); ++i)
        if (section[i] == QLatin1String(".TP"))
            options.merge(OptionsIn(section[i + 1]));
    std::set<std::string> globals;
    for (const OptionSpec& option : ProgramTable().globals) {
        globals.insert(option.name);
        if (option.alias != nullptr)
            globals.insert(option.alias);
    }
    EXPECT_EQ(options, globals);
}

TEST(CliTable, TheGeneralHelpListsEveryFormAndGlobalOption) {
    const std::string help = HelpText("");
    for (const auto& [path, command] : ProgramPaths()) {
        if (command->forms.empty())
            continue;
        EXPECT_NE(help.find("\n  " + path + " "), std::string::npos) << path;
        for (const std::string& option : FormOptions(*command))
            EXPECT_NE(HelpText(path).find(option), std::string::npos) << path << " " << option;
    }
    for (const OptionSpec& option : ProgramTable().globals)
        EXPECT_NE(help.find(std::string("\n  ") + (option.alias ? option.alias : option.name)),
                  std::string::npos)
            << option.name;
}

// --- a table with the next commands -------------------------------------------------

bool KeepOperands(Request& request, const std::vector<std::string>& operands, std::string&) {
    for (const std::string& operand : operands)
        request.device += (request.device.empty() ? "" : " ") + operand;
    return true;
}

bool ApplyHelpFlag(Request& request, const std::string&, std::string&) {
    request.help = true;
    return true;
}

const std::vector<OptionSpec> kGlobals{
    {.name = "--db", .value = "URL"},
    {.name = "--help", .alias = "-h", .apply = ApplyHelpFlag},
};

const std::vector<OptionSpec> kOptions{
    {.name = "--serial", .value = "S"},
    {.name = "--since", .value = "DATE"},
    {.name = "--until", .value = "DATE"},
    {.name = "--verdict", .value = "V", .choices = {"pass", "fail", "incomplete"}},
    {.name = "--station", .value = "S"},
    {.name = "--json"},
    {.name = "--report", .value = "FICHIER...", .repeats = true},
    {.name = "--by", .choices = {"day", "station", "channel"}},
    {.name = "--plan", .value = "FICHIER"},
    {.name = "--reports", .value = "DIR"},
    {.name = "--sockets", .value = "N"},
};

// Handlers are not run here; any of the table's will do.
const std::vector<CommandSpec> kCommands{
    {
        .name = "history",
        .forms = {{.options = {{"--serial"},
                               {"--since"},
                               {"--until"},
                               {"--verdict"},
                               {"--station"},
                               {"--json"}},
                   .summary = "les passages enregistrés"}},
        .run = &Commands::List,
        .help = "Les passages.\n",
        .subcommands =
            {
                {
                    .name = "show",
                    .forms = {{.operands = "RUN_ID",
                               .minOperands = 1,
                               .maxOperands = 1,
                               .expects = "un identifiant de passage",
                               .options = {{"--report"}},
                               .summary = "un passage"}},
                    .operands = KeepOperands,
                    .run = &Commands::Info,
                },
                {
                    .name = "stats",
                    .forms = {{.options = {{"--by"}, {"--json"}}, .summary = "des totaux"}},
                    .run = &Commands::List,
                    .help = "Les totaux.\n",
                },
            },
    },
    {
        .name = "db",
        .help = "La base.\n",
        .subcommands =
            {
                {.name = "sync", .forms = {{.summary = "synchronise"}}, .run = &Commands::List},
                {.name = "check", .forms = {{.summary = "vérifie"}}, .run = &Commands::List},
            },
    },
    {
        .name = "station",
        .forms = {{.options = {{"--plan", true}, {"--reports"}, {"--sockets"}},
                   .summary = "le poste de production"}},
        .run = &Commands::Qualify,
        .help = "Le poste.\n",
    },
    {.name = "help", .forms = {{.operands = "[COMMANDE]", .maxOperands = kAnyCount}}},
};

const CliTable kNextTable{kGlobals, kOptions, kCommands};

using Given = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    // Parsed: the command's words, its operands, the options kept; or the error.
    std::string path;
    std::string operands;
    Given given;
    std::string error;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class CliTableParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CliTableParsing, ReadsTheCommandLineAsTheTableSays) {
    const ParseCase& c = GetParam();
    Request request;
    std::string error;
    const bool parsed = ParseArguments(kNextTable, c.args, request, error);
    if (!c.error.empty()) {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(error, c.error);
        return;
    }
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(request.commandPath, c.path);
    ASSERT_NE(request.command, nullptr);
    EXPECT_EQ(request.device, c.operands);
    EXPECT_EQ(request.given, c.given);
}

ParseCase Parsed(const char* name, std::vector<std::string> args, std::string path,
                 std::string operands = {}, Given given = {}) {
    return {name, std::move(args), std::move(path), std::move(operands), std::move(given), {}};
}

ParseCase Refused(const char* name, std::vector<std::string> args, std::string error) {
    return {name, std::move(args), {}, {}, {}, std::move(error)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliTableParsing,
    ::testing::Values(
        Parsed("a command that also has sub-commands", {"history"}, "history"),
        Parsed("its own options",
               {"history", "--serial", "KQ256-000001", "--verdict", "fail", "--json"}, "history",
               "", {{"--serial", "KQ256-000001"}, {"--verdict", "fail"}, {"--json", ""}}),
        Refused("a value outside the set", {"history", "--verdict", "maybe"},
                "valeur invalide pour --verdict : « maybe » (attendu : pass, fail ou "
                "incomplete)"),
        Parsed("an option given again keeps its last value",
               {"history", "--serial", "a", "--station", "s1", "--serial", "b"}, "history", "",
               {{"--station", "s1"}, {"--serial", "b"}}),
        Parsed("a repeated option keeps every value",
               {"history", "show", "42", "--report", "a.pdf", "--report=a.csv"}, "history show",
               "42", {{"--report", "a.pdf"}, {"--report", "a.csv"}}),
        Refused("a sub-command's operands", {"history", "show"},
                "history attend show, un identifiant de passage"),
        Parsed("a sub-command's option with a set of values",
               {"history", "stats", "--by", "station"}, "history stats", "", {{"--by", "station"}}),
        Refused("the set's values are listed", {"history", "stats", "--by", "week"},
                "valeur invalide pour --by : « week » (attendu : day, station ou channel)"),
        Refused("an option of the parent is not the sub-command's",
                {"history", "show", "1", "--serial", "x"},
                "l'option --serial ne s'applique pas à history show"),
        Refused("nor a sub-command's option the parent's", {"history", "--by", "day"},
                "l'option --by ne s'applique pas à history"),
        Refused("an option of no form of the command", {"db", "sync", "--json"},
                "l'option --json ne s'applique pas à db"),
        Refused("a group needs its sub-command", {"db"}, "db attend sync ou check"),
        Refused("and a known one", {"db", "frob"}, "db attend sync ou check"),
        Parsed("a global option anywhere", {"--db", "postgres://banc/kq", "db", "check"},
               "db check", "", {{"--db", "postgres://banc/kq"}}),
        Parsed("a required option", {"station", "--plan", "plan.json", "--sockets", "4"}, "station",
               "", {{"--plan", "plan.json"}, {"--sockets", "4"}}),
        Refused("a required option missing", {"station", "--sockets", "4"},
                "station attend l'option --plan"),
        Refused("no operand where none is taken", {"station", "--plan", "p", "extra"},
                "station attend aucun argument (trop d'arguments)")));

struct TopicCase {
    std::vector<std::string> args;
    std::string topic;
};

TEST(CliTableHelp, HelpTopicsFollowTheSubcommands) {
    for (const TopicCase& c :
         {TopicCase{{"history", "show", "--help"}, "history show"},
          TopicCase{{"db", "-h", "check"}, "db check"},
          TopicCase{{"help", "db", "sync"}, "db sync"},
          TopicCase{{"help", "history", "frob"}, "history"},
          TopicCase{{"help", "frob", "x"}, "frob"}, TopicCase{{"--db", "u"}, ""}}) {
        Request request;
        std::string error;
        ASSERT_TRUE(ParseArguments(kNextTable, c.args, request, error)) << error;
        EXPECT_TRUE(request.help);
        EXPECT_EQ(request.helpTopic, c.topic);
    }
}

TEST(CliTableHelp, UsageLinesShowRequiredRepeatedAndChosenValues) {
    const std::string general = HelpText(kNextTable, "");
    for (const char* line :
         {"\n  history [--serial S] [--since DATE] [--until DATE] [--verdict V]\n"
          "          [--station S] [--json] les passages enregistrés\n",
          "\n  history show RUN_ID [--report FICHIER...]\n"
          "                                 un passage\n",
          "\n  history stats [--by day|station|channel] [--json]\n",
          "\n  db sync                        synchronise\n",
          "\n  station --plan FICHIER [--reports DIR] [--sockets N]\n"})
        EXPECT_NE(general.find(line), std::string::npos) << line << "\n" << general;
    // A sub-command without help of its own has its parent's, every form shown.
    EXPECT_EQ(HelpText(kNextTable, "db check"), "Usage : kestrine256-cli db sync\n"
                                                "       kestrine256-cli db check\n"
                                                "\n"
                                                "La base.\n");
    EXPECT_EQ(HelpText(kNextTable, "history stats"),
              "Usage : kestrine256-cli history stats [--by day|station|channel] [--json]\n\n"
              "Les totaux.\n");
    EXPECT_EQ(HelpText(kNextTable, "history frob"), "");
}

} // namespace

} // namespace kestrine::test
