// kestrine256-cli's help: the commands, their options, the DEVICE forms, the
// JSON keys and the exit statuses. The manual page says the same.
#pragma once

#include <string>

namespace kcli {

// The general help for an empty topic, a command's help for its name, and
// an empty text for an unknown topic.
std::string HelpText(const std::string& topic);

} // namespace kcli
