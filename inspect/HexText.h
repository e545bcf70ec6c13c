// Numbers as the windows, the command line and the reports show them to
// people: vendor and product IDs, versions, usages, language codes.
#pragma once

#include <cstdio>
#include <string>

namespace kinspect {

// At least four upper-case hexadecimal digits: "04D8", "FF00".
inline std::string Hex4(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

} // namespace kinspect
