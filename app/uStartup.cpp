/*
 * Shows the main window first, then opens the station window when the argument list holds --poste.
 */
#include "app/uStartup.h"

#include "app/frmMain.h"

#include <QStringList>

bool StationAsked(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--poste"));
}

void ShowStartWindows(TfmMain& window, const QStringList& arguments) {
    window.show();
    if (StationAsked(arguments))
        window.ActToolsStationExecute();
}
