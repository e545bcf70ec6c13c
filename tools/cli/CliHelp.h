// kestrine256-cli's help: the commands, their options, the DEVICE forms, the
// JSON keys and the exit statuses. The usage lines and the list of commands
// are made from the table of commands; the manual page says the same.
#pragma once

#include "tools/cli/CliTable.h"

#include <string>

namespace kcli {

// The general help for an empty topic, a command's help for its name, and
// an empty text for an unknown topic.
std::string HelpText(const std::string& topic);
// The same from another table.
std::string HelpText(const CliTable& table, const std::string& topic);

} // namespace kcli
