// kestrine256-cli's command line: the command, its operands and options.
// Parsing checks everything that can be checked without a device (numbers,
// hex bytes, channel lists, fault specifications) so that a usage error never
// reaches a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kcli {

enum class Command { Help, Version, List, Info, Send, Recv, Watch, Feature, Qualify };

struct Request {
    Command command = Command::Help;
    std::string helpTopic; // "help send", "send --help": the command's name
    bool json = false;
    bool simulate = false;
    std::vector<std::string> simFaults; // checked: "stuck1:17", "couple:3,4"...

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
    std::string reportFile;
};

// False with a message (in French) for a usage error.
bool ParseArguments(const std::vector<std::string>& args, Request& out, std::string& error);

// "01 02", "0x01", "0102ff", "01:02", across several arguments; at least one byte.
bool ParseHexBytes(const std::vector<std::string>& args, std::vector<std::uint8_t>& out,
                   std::string& error);
// "0,9,255", "0-7,16"; empty: no channel.
bool ParseChannels(const std::string& text, std::vector<int>& out, std::string& error);
// A qualification sequence: an engine id, "random:N" (N patterns) or "all".
bool ValidSequenceName(const std::string& name);

const char* CommandName(Command command);

} // namespace kcli
