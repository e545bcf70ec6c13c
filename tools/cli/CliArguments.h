// kestrine256-cli's command line: the command, its operands and options,
// read against the table of commands (CliTable.h). Parsing checks everything
// that can be checked without a device (numbers, hex bytes, channel lists,
// fault specifications) so that a usage error never reaches a device.
#pragma once

#include "records/RecordsHistory.h"
#include "tools/cli/CliTable.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kcli {

struct Request {
    // The command to run (a sub-command's own entry) and the words that name
    // it ("feature get"); none for the help and the version.
    const CommandSpec* command = nullptr;
    std::string commandPath;
    bool help = false;     // "help X", "X --help", or no command at all
    std::string helpTopic; // the command's words; empty: the general help
    bool version = false;  // --version without a command

    // Every option given with its value ("" for a flag), in order; an option
    // that does not repeat keeps only its last value.
    std::vector<std::pair<std::string, std::string>> given;
    std::vector<std::string> Values(const std::string& name) const;
    bool Given(const std::string& name) const;

    bool json = false;
    bool simulate = false;
    std::vector<std::string> simFaults; // checked: "stuck1:17", "couple:3,4"...
    std::string db;                     // --db: the results database's location, checked

    std::string device;              // info, send, recv, watch, feature, qualify
    std::vector<std::uint8_t> bytes; // send: the report; feature set: the data after the ID
    std::optional<std::vector<int>> channels; // send --channels
    bool featureSet = false;
    int reportId = 0;   // feature
    int count = 1;      // recv
    int timeoutMs = -1; // recv: 1000 when not given; qualify: the engine's default

    // qualify: sequence names as the engine's ids ("walking-one", "random:16"...)
    std::vector<std::string> sequences;
    int repeat = 1;
    std::optional<std::uint64_t> seed;
    std::vector<std::string> reportFiles; // every report of the run, checked before it
    std::string operatorName;
    std::string station;
    std::string csvSeparator = ","; // "," or ";" (with a byte order mark)

    // history: which runs (the station and operator are the fields above,
    // copied in by the handler) and at most how many.
    TRunFilter filter;
    int limit = 50;
    QUuid runId; // history show
};

// False with a message (in French) for a usage error.
bool ParseArguments(const std::vector<std::string>& args, Request& out, std::string& error);
// The same against another table.
bool ParseArguments(const CliTable& table, const std::vector<std::string>& args, Request& out,
                    std::string& error);

// "01 02", "0x01", "0102ff", "01:02", across several arguments; at least one byte.
bool ParseHexBytes(const std::vector<std::string>& args, std::vector<std::uint8_t>& out,
                   std::string& error);
// "0,9,255", "0-7,16"; empty: no channel.
bool ParseChannels(const std::string& text, std::vector<int>& out, std::string& error);
// A qualification sequence: an engine id, "random:N" (N patterns) or "all".
bool ValidSequenceName(const std::string& name);
// A decimal or 0x-hexadecimal integer from low to high.
bool ParseInteger(const std::string& text, long long low, long long high, long long& out);
// The same for an option's value, with the message for a bad one.
bool IntegerOption(const std::string& name, const std::string& text, long long low, long long high,
                   long long& out, std::string& error);
// « text », as messages quote what was given.
std::string Quoted(const std::string& text);

} // namespace kcli
