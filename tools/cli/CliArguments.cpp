/*
 * Turns argument words into a Request by walking a table of commands, their forms and options, and
 * supplies the value parsers that option and operand callbacks use. Parser::Run sorts each word
 * into an option (taken at once with its value), the top command (the first non-option word) or an
 * operand. It then settles version and help, resolves sub-commands from the leading operands,
 * checks the given options against the command in two passes, picks a form and checks the operand
 * count. Every failure writes one message through the error string and returns false.
 */
#include "tools/cli/CliArguments.h"

#include "qualify/QualifyTypes.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace kcli {

namespace {

// Every channel number is bounded by this, so ParseChannels accepts 0 to 255.
constexpr int kChannels = 256;
// The command that shows the help, whose operands name its topic.
constexpr char kHelpCommand[] = "help";

// Returns -1 for any character that is not a hex digit; HexToken checks the whole token with this
// before decoding.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One token: "1", "01", "0x1f", "0102ff".
bool HexToken(std::string token, std::vector<std::uint8_t>& out) {
    // The prefix is stripped only when something follows it, so "0x" alone stays whole and is then
    // refused at the 'x'.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        token.erase(0, 2);
    // One or two digits make one byte; longer tokens must pair up evenly: "0102ff" gives three
    // bytes, while "123" is refused.
    if (token.empty() || (token.size() > 2 && token.size() % 2 != 0))
        return false;
    if (!std::all_of(token.begin(), token.end(), [](char c) { return HexDigit(c) >= 0; }))
        return false;
    // A lone digit is a whole byte: "f" gives 0x0f.
    if (token.size() == 1) {
        out.push_back(static_cast<std::uint8_t>(HexDigit(token[0])));
        return true;
    }
    // The digits are decoded in pairs, high nibble first: "0x1f" becomes "1f", which gives 1*16 +
    // 15 = 31.
    for (std::size_t i = 0; i < token.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(HexDigit(token[i]) * 16 + HexDigit(token[i + 1])));
    return true;
}

// "a", "a ou b", "a, b ou c".
std::string Alternatives(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // With three words, the first gap gets a comma and the last gets " ou ": "a, b ou c".
        if (i > 0)
            text += i + 1 == words.size() ? " ou " : ", ";
        text += words[i];
    }
    return text;
}

const CommandSpec* Subcommand(const CommandSpec& command, const std::string& name) {
    for (const CommandSpec& sub : command.subcommands)
        if (name == sub.name)
            return &sub;
    return nullptr;
}

bool FormUses(const CommandForm& form, const OptionSpec& option) {
    // Names are compared as std::string so that the table's names match by their text.
    return std::any_of(form.options.begin(), form.options.end(),
                       [&](const OptionUse& use) { return option.name == std::string(use.name); });
}

// Whether the command, or one of its sub-commands, takes the option.
bool Takes(const CommandSpec& command, const OptionSpec& option, bool withSubcommands) {
    // With withSubcommands false only the command's own forms count; with it true, the search
    // recurses through every level of sub-commands.
    if (std::any_of(command.forms.begin(), command.forms.end(),
                    [&](const CommandForm& form) { return FormUses(form, option); }))
        return true;
    return withSubcommands &&
           std::any_of(command.subcommands.begin(), command.subcommands.end(),
                       [&](const CommandSpec& sub) { return Takes(sub, option, true); });
}

// Holds references to the table, the words, the output and the error string, all owned by the
// caller of ParseArguments; one Parser serves one Run.
class Parser {
public:
    Parser(const CliTable& table, const std::vector<std::string>& args, Request& out,
           std::string& error)
        : FTable(table), FArgs(args), FOut(out), FError(error) {}

    bool Run();

private:
    bool TakeOption(std::size_t& i);
    void Keep(const OptionSpec& option, const std::string& value);
    bool ResolveSubcommands();
    bool CheckOptions(const CommandSpec& command, const std::string& path, bool withSubcommands);
    const CommandForm* ChooseForm();
    bool ApplyOperands(const CommandForm& form);
    std::string Topic(const std::vector<std::string>& words) const;
    bool Fail(std::string message) {
        FError = std::move(message);
        return false;
    }

    const CliTable& FTable;
    const std::vector<std::string>& FArgs;
    Request& FOut;
    std::string& FError;
    const CommandSpec* FTop = nullptr;
    // Set only when a sub-command is taken; ApplyOperands then words its error from the parent's
    // side.
    const CommandSpec* FParent = nullptr; // of a sub-command
    std::vector<std::string> FOperands;
    // Global options are never listed here, so they pass every command's check.
    std::vector<const OptionSpec*> FGiven; // options given, for the per-command check
};

bool Parser::Run() {
    for (std::size_t i = 0; i < FArgs.size(); ++i) {
        const std::string& arg = FArgs[i];
        // Any word longer than one character that starts with '-' is an option, wherever it
        // stands; a lone "-" is treated as a command word or an operand.
        if (arg.size() > 1 && arg[0] == '-') {
            if (!TakeOption(i))
                return false;
            continue;
        }
        // Only the first non-option word is resolved as a command; every later word is an operand.
        if (FTop == nullptr) {
            std::size_t words = 0;
            FTop = FTable.Resolve({arg}, words);
            if (FTop == nullptr)
                return Fail("commande inconnue : " + Quoted(arg) +
                            " (kestrine256-cli --help donne la liste)");
            continue;
        }
        FOperands.push_back(arg);
    }
    // --version wins only when no command was named; with a command, it is dropped.
    if (FTop == nullptr && FOut.version)
        return true;
    FOut.version = false;
    // --help asks for the help of the command given, if any; with the help
    // command, whose operands name the topic, it changes nothing.
    const bool isHelpCommand = FTop != nullptr && std::string(FTop->name) == kHelpCommand;
    // For example, "send --help" gives the topic "send"; with no command and no operands, the
    // topic is empty.
    if (FTop == nullptr || (FOut.help && !isHelpCommand)) {
        std::vector<std::string> words = FOperands;
        if (FTop != nullptr)
            words.insert(words.begin(), FTop->name);
        FOut.help = true;
        FOut.helpTopic = Topic(words);
        return true;
    }
    FOut.help = false;
    // Before the sub-command is known, the options that none of the
    // command's forms takes.
    if (!CheckOptions(*FTop, FTop->name, true) || !ResolveSubcommands())
        return false;
    // Then those that the command chosen does not take itself.
    if (!FTop->subcommands.empty() && !CheckOptions(*FOut.command, FOut.commandPath, false))
        return false;
    const CommandForm* form = ChooseForm();
    if (form == nullptr || !ApplyOperands(*form))
        return false;
    // The help command is parsed and checked like any other command, including its operand count,
    // and only then turned into a help request.
    if (isHelpCommand) {
        FOut.help = true;
        FOut.helpTopic = Topic(FOperands);
        FOut.command = nullptr;
        FOut.commandPath.clear();
    }
    return true;
}

// The words of a help topic, as deep as they name a command and its
// sub-commands; an unknown first word is kept, for the message.
std::string Parser::Topic(const std::vector<std::string>& words) const {
    if (words.empty())
        return {};
    std::size_t used = 0;
    // Resolve reports in used how many leading words name commands; for example, if only feature
    // and get do, then feature, get, extra gives "feature get".
    if (FTable.Resolve(words, used) == nullptr)
        return words.front();
    std::string topic = words.front();
    for (std::size_t i = 1; i < used; ++i)
        topic += " " + words[i];
    return topic;
}

bool Parser::TakeOption(std::size_t& i) {
    std::string name = FArgs[i];
    std::optional<std::string> value;
    // Only "--" options split at '='; "-x=1" is looked up whole and is refused unless that is a
    // known name.
    if (const auto eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
        value = name.substr(eq + 1);
        name.erase(eq);
    }
    const OptionSpec* option = FTable.FindOption(name);
    if (option == nullptr)
        return Fail("option inconnue : " + name);
    // A missing inline value is taken from the next word, which is consumed even if it begins with
    // '-'.
    if (option->TakesValue() && !value) {
        if (i + 1 >= FArgs.size())
            return Fail("l'option " + name + " attend une valeur");
        value = FArgs[++i];
    } else if (!option->TakesValue() && value) {
        return Fail("l'option " + name + " ne prend pas de valeur");
    }
    // A flag is recorded with an empty value.
    const std::string given = value.value_or(std::string());
    if (!option->choices.empty() &&
        std::find(option->choices.begin(), option->choices.end(), given) == option->choices.end()) {
        return Fail("valeur invalide pour " + name + " : " + Quoted(given) + " (attendu : " +
                    Alternatives({option->choices.begin(), option->choices.end()}) + ")");
    }
    Keep(*option, given);
    // The option is kept before apply runs, so a refusal from apply still leaves it in given, but
    // the parse fails anyway.
    if (!FTable.IsGlobal(option))
        FGiven.push_back(option);
    // apply writes its own message into FError when it refuses.
    return option->apply == nullptr || option->apply(FOut, given, FError);
}

void Parser::Keep(const OptionSpec& option, const std::string& value) {
    auto& given = FOut.given;
    // A non-repeating option keeps only its last value, moved to the end: "--x 1 --x 2" leaves
    // ("--x", "2").
    if (!option.repeats)
        given.erase(std::remove_if(given.begin(), given.end(),
                                   [&](const auto& entry) { return entry.first == option.name; }),
                    given.end());
    given.emplace_back(option.name, value);
}

bool Parser::CheckOptions(const CommandSpec& command, const std::string& path,
                          bool withSubcommands) {
    for (const OptionSpec* option : FGiven)
        if (!Takes(command, *option, withSubcommands))
            return Fail(std::string("l'option ") + option->name + " ne s'applique pas à " + path);
    return true;
}

// A group of sub-commands takes the one its first operand names; a group
// that runs nothing itself needs one.
bool Parser::ResolveSubcommands() {
    const CommandSpec* command = FTop;
    std::string path = FTop->name;
    // Each pass consumes the first operand as a sub-command name, so "feature get …" descends from
    // feature to get.
    while (!command->subcommands.empty()) {
        const CommandSpec* sub =
            FOperands.empty() ? nullptr : Subcommand(*command, FOperands.front());
        if (sub == nullptr) {
            // A group that can run itself falls back to itself when the first operand is not a
            // sub-command, and that operand stays an operand.
            if (command->run != nullptr)
                break;
            std::vector<std::string> names;
            for (const CommandSpec& each : command->subcommands)
                names.emplace_back(each.name);
            return Fail(path + " attend " + Alternatives(names));
        }
        FOperands.erase(FOperands.begin());
        FParent = command;
        command = sub;
        path += " " + std::string(sub->name);
    }
    FOut.command = command;
    FOut.commandPath = path;
    return true;
}

// The form whose required options are given, the most of them; without
// one, the first form names the option missing.
const CommandForm* Parser::ChooseForm() {
    // Forms are chosen by strictly more required options, so on a tie the earlier form stays; a
    // form with no required options qualifies with a count of 0.
    const CommandForm* chosen = nullptr;
    std::size_t chosenRequired = 0;
    for (const CommandForm& form : FOut.command->forms) {
        std::size_t required = 0;
        bool given = true;
        for (const OptionUse& use : form.options) {
            if (!use.required)
                continue;
            ++required;
            given = given && FOut.Given(use.name);
        }
        if (given && (chosen == nullptr || required > chosenRequired)) {
            chosen = &form;
            chosenRequired = required;
        }
    }
    if (chosen != nullptr)
        return chosen;
    // Only the first form is used to name what is missing; each missing option overwrites FError,
    // so the last one listed is reported.
    for (const OptionUse& use : FOut.command->forms.front().options)
        if (use.required && !FOut.Given(use.name))
            Fail(FOut.commandPath + " attend l'option " + use.name);
    return nullptr;
}

bool Parser::ApplyOperands(const CommandForm& form) {
    const std::size_t count = FOperands.size();
    // Both bounds are inclusive; " (trop d'arguments)" is added only when there are too many
    // operands.
    if (count < form.minOperands || count > form.maxOperands) {
        // "feature attend get, un périphérique et un ID"
        const std::string what = FParent != nullptr ? std::string(FParent->name) + " attend " +
                                                          FOut.command->name + ", " + form.expects
                                                    : FOut.commandPath + " attend " + form.expects;
        return Fail(what + (count > form.maxOperands ? " (trop d'arguments)" : ""));
    }
    // The command's operand callback may refuse the operands with its own message in FError.
    return FOut.command->operands == nullptr || FOut.command->operands(FOut, FOperands, FError);
}

} // namespace

// Values come in the order they were given; a repeating option yields them all.
std::vector<std::string> Request::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [option, value] : given)
        if (option == name)
            values.push_back(value);
    return values;
}

bool Request::Given(const std::string& name) const {
    return std::any_of(given.begin(), given.end(),
                       [&](const auto& entry) { return entry.first == name; });
}

std::string Quoted(const std::string& text) {
    return "« " + text + " »";
}

// The text may be decimal or 0x-prefixed hex: "0x1f" gives 31, while "12a" fails because
// from_chars stops before the end. out is left untouched on any failure.
bool ParseInteger(const std::string& text, long long low, long long high, long long& out) {
    int base = 10;
    std::string_view digits(text);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty())
        return false;
    long long value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return false;
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

bool IntegerOption(const std::string& name, const std::string& text, long long low, long long high,
                   long long& out, std::string& error) {
    if (ParseInteger(text, low, high, out))
        return true;
    error = "valeur invalide pour " + name + " : " + Quoted(text) + " (attendu : un entier de " +
            std::to_string(low) + " à " + std::to_string(high) + ")";
    return false;
}

bool ParseArguments(const CliTable& table, const std::vector<std::string>& args, Request& out,
                    std::string& error) {
    // The request is reset first, so nothing from an earlier parse survives.
    out = Request{};
    return Parser(table, args, out, error).Run();
}

bool ParseArguments(const std::vector<std::string>& args, Request& out, std::string& error) {
    return ParseArguments(ProgramTable(), args, out, error);
}

bool ParseHexBytes(const std::vector<std::string>& args, std::vector<std::uint8_t>& out,
                   std::string& error) {
    // Bytes are appended as tokens decode, so after a failure out may hold the bytes that came
    // before the bad token.
    out.clear();
    for (const std::string& arg : args) {
        std::string token;
        // Spaces, commas, colons and tabs split tokens both within and across words: "01:02 ff"
        // gives 1, 2 and 255. Doubled separators leave empty tokens, which are skipped.
        auto flush = [&]() {
            if (token.empty())
                return true;
            if (!HexToken(token, out)) {
                error = "octets hexadécimaux invalides : " + Quoted(token);
                return false;
            }
            token.clear();
            return true;
        };
        for (char c : arg) {
            if (c == ' ' || c == ',' || c == ':' || c == '\t') {
                if (!flush())
                    return false;
            } else {
                token += c;
            }
        }
        if (!flush())
            return false;
    }
    // Input made only of separators decodes to nothing and is refused.
    if (out.empty()) {
        error = "aucun octet hexadécimal";
        return false;
    }
    return true;
}

bool ParseChannels(const std::string& text, std::vector<int>& out, std::string& error) {
    out.clear();
    std::set<int> channels;
    std::size_t start = 0;
    // Empty text returns success with no channels; a trailing comma ends the loop, but a leading
    // one yields an empty item, which fails to parse.
    while (start < text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        // The dash is searched from the second character, so a leading minus is not taken for a
        // range, and the negative number then fails the lower bound.
        const std::size_t dash = item.find('-', 1);
        long long first = 0;
        long long last = 0;
        const bool ok = dash == std::string::npos
                            ? ParseInteger(item, 0, kChannels - 1, first)
                            : ParseInteger(item.substr(0, dash), 0, kChannels - 1, first) &&
                                  ParseInteger(item.substr(dash + 1), 0, kChannels - 1, last);
        // A reversed range such as "5-3" is refused.
        if (!ok || (dash != std::string::npos && last < first)) {
            error = "voie invalide : " + Quoted(item) + " (attendu : 0 à 255, ou N-M)";
            return false;
        }
        if (dash == std::string::npos)
            last = first;
        // The set merges duplicates and overlaps and sorts them: "3,1-2,2" gives 1, 2, 3.
        for (long long channel = first; channel <= last; ++channel)
            channels.insert(static_cast<int>(channel));
    }
    out.assign(channels.begin(), channels.end());
    return true;
}

bool ValidSequenceName(const std::string& name) {
    // A name is valid if it is "all", a known sequence id, or "random:N" with N from 1 to
    // kQualifyMaxPatterns.
    if (name == "all" || SequenceFromId(QString::fromStdString(name)))
        return true;
    constexpr std::string_view kRandom = "random:";
    long long n = 0;
    return name.rfind(kRandom, 0) == 0 &&
           ParseInteger(name.substr(kRandom.size()), 1, kQualifyMaxPatterns, n);
}

} // namespace kcli
