// What the program's command line opens at start: the main window, and the
// production station's window over it for a station's desktop launcher
// (--poste). Kept out of main() so that the choice can be tested.
#pragma once

#include <QStringList>

class TfmMain;

// Whether the command line asks to start straight into the station.
bool StationAsked(const QStringList& arguments);

// Shows the main window, then the station's window when arguments ask for it.
void ShowStartWindows(TfmMain& window, const QStringList& arguments);
