// A device inspection as text for people, in French, in sections: the
// device, its capabilities, button caps, value caps, link collections and
// its decoded report descriptor. kestrine256-cli's "info" prints the sections
// one after the other; the window's device properties show one tab each.
#pragma once

#include "inspect/DeviceInspection.h"

#include <string>
#include <vector>

namespace kinspect {

struct TextSection {
    std::string title;
    std::vector<std::string> lines;
};

std::vector<TextSection> InspectionText(const DeviceInspection& inspection);

// "lecture-écriture", "requêtes seulement", "aucun".
std::string AccessText(Access access);
// "entrée", "sortie", "fonctionnalité".
std::string ReportTypeText(int reportType);
// Where to read about the udev rule that grants access to the interface.
extern const char* const kUdevRuleHint;

} // namespace kinspect
