#include "tools/cli/CliArguments.h"

#include "platform/sim/simfaults.h"
#include "qualify/QualifyTypes.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <set>

namespace kcli {

namespace {

constexpr int kChannels = 256;
constexpr int kMaxTimeoutMs = 3600000;
constexpr int kMaxCount = 1000000;
constexpr int kMaxRepeat = 100000;

struct CommandEntry {
    Command command;
    const char* name;
};

constexpr std::array kCommands{
    CommandEntry{Command::Help, "help"},       CommandEntry{Command::List, "list"},
    CommandEntry{Command::Info, "info"},       CommandEntry{Command::Send, "send"},
    CommandEntry{Command::Recv, "recv"},       CommandEntry{Command::Watch, "watch"},
    CommandEntry{Command::Feature, "feature"}, CommandEntry{Command::Qualify, "qualify"},
};

// Options taking a value, and the commands that accept each (the global
// ones, --simulate and --sim-fault, are accepted everywhere).
struct OptionEntry {
    const char* name;
    bool takesValue;
    std::vector<Command> commands;
};

const std::vector<OptionEntry>& Options() {
    static const std::vector<OptionEntry> options{
        {"--json", false, {Command::List, Command::Info}},
        {"--channels", true, {Command::Send}},
        {"--count", true, {Command::Recv}},
        {"--timeout", true, {Command::Recv, Command::Qualify}},
        {"--sequence", true, {Command::Qualify}},
        {"--repeat", true, {Command::Qualify}},
        {"--seed", true, {Command::Qualify}},
        {"--report", true, {Command::Qualify}},
    };
    return options;
}

std::string Quoted(const std::string& text) {
    return "« " + text + " »";
}

bool ParseNumber(const std::string& text, long long low, long long high, long long& out) {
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

bool NumberOption(const std::string& name, const std::string& text, long long low, long long high,
                  long long& out, std::string& error) {
    if (ParseNumber(text, low, high, out))
        return true;
    error = "valeur invalide pour " + name + " : " + Quoted(text) + " (attendu : un entier de " +
            std::to_string(low) + " à " + std::to_string(high) + ")";
    return false;
}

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
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        token.erase(0, 2);
    if (token.empty() || (token.size() > 2 && token.size() % 2 != 0))
        return false;
    if (!std::all_of(token.begin(), token.end(), [](char c) { return HexDigit(c) >= 0; }))
        return false;
    if (token.size() == 1) {
        out.push_back(static_cast<std::uint8_t>(HexDigit(token[0])));
        return true;
    }
    for (std::size_t i = 0; i < token.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(HexDigit(token[i]) * 16 + HexDigit(token[i + 1])));
    return true;
}

class Parser {
public:
    Parser(const std::vector<std::string>& args, Request& out, std::string& error)
        : FArgs(args), FOut(out), FError(error) {}

    bool Run();

private:
    bool TakeOption(std::size_t& i);
    bool ApplyOption(const std::string& name, const std::string& value);
    bool ApplyPositionals();
    bool Expect(std::size_t low, std::size_t high, const char* operands);
    bool Fail(std::string message) {
        FError = std::move(message);
        return false;
    }

    const std::vector<std::string>& FArgs;
    Request& FOut;
    std::string& FError;
    bool FHaveCommand = false;
    bool FHelp = false;
    std::vector<std::string> FPositionals;
    std::vector<std::string> FGiven;        // options given, for the per-command check
    kplat::sim::SimInterfaceFaults FFaults; // the --sim-fault words so far, for contradictions
};

bool Parser::Run() {
    for (std::size_t i = 0; i < FArgs.size(); ++i) {
        const std::string& arg = FArgs[i];
        if (arg.size() > 1 && arg[0] == '-') {
            if (!TakeOption(i))
                return false;
            continue;
        }
        if (!FHaveCommand) {
            const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                         [&](const CommandEntry& c) { return arg == c.name; });
            if (it == kCommands.end())
                return Fail("commande inconnue : " + Quoted(arg) +
                            " (kestrine256-cli --help donne la liste)");
            FOut.command = it->command;
            FHaveCommand = true;
            continue;
        }
        FPositionals.push_back(arg);
    }
    if (FOut.command == Command::Version && !FHaveCommand)
        return true;
    if (FHelp || !FHaveCommand) {
        if (FHaveCommand && FOut.command != Command::Help)
            FOut.helpTopic = CommandName(FOut.command);
        else if (!FPositionals.empty())
            FOut.helpTopic = FPositionals.front();
        FOut.command = Command::Help;
        return true;
    }
    for (const std::string& name : FGiven) {
        const auto& options = Options();
        const auto it = std::find_if(options.begin(), options.end(),
                                     [&](const OptionEntry& o) { return name == o.name; });
        if (it != options.end() &&
            std::find(it->commands.begin(), it->commands.end(), FOut.command) == it->commands.end())
            return Fail("l'option " + name + " ne s'applique pas à " + CommandName(FOut.command));
    }
    return ApplyPositionals();
}

bool Parser::TakeOption(std::size_t& i) {
    std::string name = FArgs[i];
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos && name.rfind("--", 0) == 0) {
        value = name.substr(eq + 1);
        name.erase(eq);
    }
    if (name == "--help" || name == "-h") {
        FHelp = true;
        return true;
    }
    if (name == "--version") {
        if (!FHaveCommand)
            FOut.command = Command::Version;
        return true;
    }
    if (name == "--simulate") {
        FOut.simulate = true;
        return true;
    }
    bool takesValue = name == "--sim-fault";
    const auto& options = Options();
    const auto it = std::find_if(options.begin(), options.end(),
                                 [&](const OptionEntry& o) { return name == o.name; });
    if (it != options.end())
        takesValue = it->takesValue;
    else if (!takesValue)
        return Fail("option inconnue : " + name);
    if (takesValue && !value) {
        if (i + 1 >= FArgs.size())
            return Fail("l'option " + name + " attend une valeur");
        value = FArgs[++i];
    } else if (!takesValue && value) {
        return Fail("l'option " + name + " ne prend pas de valeur");
    }
    if (name != "--sim-fault")
        FGiven.push_back(name);
    return ApplyOption(name, value.value_or(std::string()));
}

bool Parser::ApplyOption(const std::string& name, const std::string& value) {
    long long n = 0;
    if (name == "--sim-fault") {
        std::string why;
        if (!FFaults.Apply(value, &why))
            return Fail("défaut simulé invalide : " + Quoted(value) + " (" +
                        why.substr(0, why.rfind(" : ")) + ")");
        FOut.simFaults.push_back(value);
    } else if (name == "--json") {
        FOut.json = true;
    } else if (name == "--channels") {
        std::vector<int> channels;
        if (!ParseChannels(value, channels, FError))
            return false;
        FOut.channels = std::move(channels);
    } else if (name == "--count") {
        if (!NumberOption(name, value, 1, kMaxCount, n, FError))
            return false;
        FOut.count = static_cast<int>(n);
    } else if (name == "--timeout") {
        if (!NumberOption(name, value, 0, kMaxTimeoutMs, n, FError))
            return false;
        FOut.timeoutMs = static_cast<int>(n);
    } else if (name == "--sequence") {
        std::size_t start = 0;
        while (start <= value.size()) {
            const std::size_t comma = std::min(value.find(',', start), value.size());
            const std::string sequence = value.substr(start, comma - start);
            if (!ValidSequenceName(sequence))
                return Fail("séquence inconnue : " + Quoted(sequence) +
                            " (all-off, all-on, walking-one, walking-zero, checkerboard, random, "
                            "random:N, fast-screen, all)");
            FOut.sequences.push_back(sequence);
            start = comma + 1;
        }
    } else if (name == "--repeat") {
        if (!NumberOption(name, value, 1, kMaxRepeat, n, FError))
            return false;
        FOut.repeat = static_cast<int>(n);
    } else if (name == "--seed") {
        if (!NumberOption(name, value, 0, std::numeric_limits<long long>::max(), n, FError))
            return false;
        FOut.seed = static_cast<std::uint64_t>(n);
    } else if (name == "--report") {
        const QString suffix = QFileInfo(QString::fromStdString(value)).suffix().toLower();
        if (suffix != "pdf" && suffix != "csv" && suffix != "json")
            return Fail("rapport " + Quoted(value) + " : extension .pdf, .csv ou .json attendue");
        FOut.reportFile = value;
    }
    return true;
}

bool Parser::Expect(std::size_t low, std::size_t high, const char* operands) {
    if (FPositionals.size() >= low && FPositionals.size() <= high)
        return true;
    return Fail(std::string(CommandName(FOut.command)) + " attend " + operands +
                (FPositionals.size() > high ? " (trop d'arguments)" : ""));
}

bool Parser::ApplyPositionals() {
    switch (FOut.command) {
    case Command::Help:
        if (!FPositionals.empty())
            FOut.helpTopic = FPositionals.front();
        return true;
    case Command::Version:
    case Command::List:
        return Expect(0, 0, "aucun argument");
    case Command::Info:
    case Command::Recv:
    case Command::Watch:
        if (!Expect(1, 1, "un périphérique (DEVICE)"))
            return false;
        FOut.device = FPositionals[0];
        return true;
    case Command::Qualify:
        if (!Expect(0, 1, "au plus un périphérique (DEVICE)"))
            return false;
        FOut.device = FPositionals.empty() ? "interface" : FPositionals[0];
        return true;
    case Command::Send:
        if (FOut.channels) {
            if (!Expect(1, 1, "un périphérique et --channels, sans octets"))
                return false;
        } else if (!Expect(2, SIZE_MAX, "un périphérique et des octets hexadécimaux")) {
            return false;
        }
        FOut.device = FPositionals[0];
        if (FOut.channels)
            return true;
        return ParseHexBytes({FPositionals.begin() + 1, FPositionals.end()}, FOut.bytes, FError);
    case Command::Feature: {
        if (FPositionals.empty() || (FPositionals[0] != "get" && FPositionals[0] != "set"))
            return Fail("feature attend get ou set");
        FOut.featureSet = FPositionals[0] == "set";
        if (FOut.featureSet ? !Expect(3, SIZE_MAX, "set, un périphérique, un ID et des octets")
                            : !Expect(3, 3, "get, un périphérique et un ID"))
            return false;
        FOut.device = FPositionals[1];
        long long id = 0;
        if (!ParseNumber(FPositionals[2], 0, 255, id))
            return Fail("ID de rapport invalide : " + Quoted(FPositionals[2]) +
                        " (attendu : 0 à 255)");
        FOut.reportId = static_cast<int>(id);
        if (FPositionals.size() > 3)
            return ParseHexBytes({FPositionals.begin() + 3, FPositionals.end()}, FOut.bytes,
                                 FError);
        return true;
    }
    }
    return true;
}

} // namespace

const char* CommandName(Command command) {
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command)
            return entry.name;
    return "version";
}

bool ParseArguments(const std::vector<std::string>& args, Request& out, std::string& error) {
    out = Request{};
    return Parser(args, out, error).Run();
}

bool ParseHexBytes(const std::vector<std::string>& args, std::vector<std::uint8_t>& out,
                   std::string& error) {
    out.clear();
    for (const std::string& arg : args) {
        std::string token;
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
    while (start < text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        start = comma + 1;
        const std::size_t dash = item.find('-', 1);
        long long first = 0;
        long long last = 0;
        const bool ok = dash == std::string::npos
                            ? ParseNumber(item, 0, kChannels - 1, first)
                            : ParseNumber(item.substr(0, dash), 0, kChannels - 1, first) &&
                                  ParseNumber(item.substr(dash + 1), 0, kChannels - 1, last);
        if (!ok || (dash != std::string::npos && last < first)) {
            error = "voie invalide : " + Quoted(item) + " (attendu : 0 à 255, ou N-M)";
            return false;
        }
        if (dash == std::string::npos)
            last = first;
        for (long long channel = first; channel <= last; ++channel)
            channels.insert(static_cast<int>(channel));
    }
    out.assign(channels.begin(), channels.end());
    return true;
}

bool ValidSequenceName(const std::string& name) {
    if (name == "all" || SequenceFromId(QString::fromStdString(name)))
        return true;
    constexpr std::string_view kRandom = "random:";
    long long n = 0;
    return name.rfind(kRandom, 0) == 0 &&
           ParseNumber(name.substr(kRandom.size()), 1, kQualifyMaxPatterns, n);
}

} // namespace kcli
