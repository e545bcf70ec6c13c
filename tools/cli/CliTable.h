// kestrine256-cli's commands as one table: each command is one entry (its
// name, the ways to write it, its options, its handler and its help), and the
// options are rows that every command names. The parser, the dispatch and
// the help are all made from it, and a test holds the manual page to it.
//
// A new command is one entry in CommandTable() and its handler in Commands;
// a new option is one row in OptionTable() (or GlobalOptionTable(), for
// options that every command takes).
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace kcli {

class Commands;
struct Request;

// Checks an option's value, or a command's operands, and stores them in the
// request; false with the message (in French) for a usage error.
using OptionApply = bool (*)(Request& request, const std::string& value, std::string& error);
using OperandApply = bool (*)(Request& request, const std::vector<std::string>& operands,
                              std::string& error);
using Handler = int (Commands::*)();

struct OptionSpec {
    const char* name;            // "--count"
    const char* alias = nullptr; // "-h"
    // The value as the help names it ("N", "FICHIER"); none for a flag.
    const char* value = nullptr;
    // The only values it takes, when they are a fixed set: any other is a
    // usage error, and the help shows them ("day|station|channel") when
    // value names none.
    std::vector<const char*> choices = {};
    // Given again, it adds a value (Request::Values); otherwise the last
    // one given counts.
    bool repeats = false;
    // Checks and stores the value; none: the value is only kept in the
    // request, for the handler (choices are checked all the same).
    OptionApply apply = nullptr;

    bool TakesValue() const { return value != nullptr || !choices.empty(); }
    // "N", or the choices joined by "|".
    std::string ValueText() const;
};

// An option in one way of writing a command.
struct OptionUse {
    const char* name;
    // The form is meant when its required options are given (and the command
    // refuses to run without them when it has no other form).
    bool required = false;
};

inline constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

// One way of writing a command, as its usage line shows it.
struct CommandForm {
    const char* operands = ""; // "DEVICE HEX..."
    std::size_t minOperands = 0;
    std::size_t maxOperands = 0; // kAnyCount: no limit
    // What the command expects when the count is wrong: "send attend <this>".
    const char* expects = "aucun argument";
    std::vector<OptionUse> options = {};
    // The general help's line for this form (continued on further lines
    // after a line feed).
    const char* summary = "";
};

struct CommandSpec {
    const char* name;
    // Its forms; none for a command that is only a group of sub-commands.
    std::vector<CommandForm> forms = {};
    // Stores the operands of the form given; none: the command takes none.
    OperandApply operands = nullptr;
    // Runs the command; none for the help and a group of sub-commands.
    Handler run = nullptr;
    // The help after its usage lines; none: the parent's (a sub-command), or
    // the general help (the help command).
    const char* help = nullptr;
    // "feature get", "feature set": the first operand names one.
    std::vector<CommandSpec> subcommands = {};
    // Whether it works on HID devices: the others (the results database's
    // commands) neither look for devices nor load the system's services.
    bool devices = true;
};

struct CliTable {
    const std::vector<OptionSpec>& globals; // taken by every command
    const std::vector<OptionSpec>& options;
    const std::vector<CommandSpec>& commands;

    // The option of that name or alias, global or not; none if unknown.
    const OptionSpec* FindOption(const std::string& name) const;
    bool IsGlobal(const OptionSpec* option) const;
    // The command named by these words ("feature", "get"), as deep as they
    // go; words holds how many were used. None when the first is no command.
    const CommandSpec* Resolve(const std::vector<std::string>& path, std::size_t& words) const;
};

// kestrine256-cli's own table.
const CliTable& ProgramTable();

} // namespace kcli
