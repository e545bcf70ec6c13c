// The state texts of the main window, kept under their string ids.
#pragma once

#include <QString>

constexpr int IDS_INTERFACE_NOT_DETECTED = 64955;
constexpr int IDS_INTERFACE_DETECTED = 64956;

// The text of string `id`; empty for an unknown id.
QString LoadStr(int id);

// Registers the application's compiled-in resources (icons); safe to call
// more than once.
void InitAppResources();
