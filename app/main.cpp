// Program entry of the Kestrine-256 test tool. From its command line it takes
// --poste, which opens the production station at once (a station's desktop
// launcher), and Qt's own platform arguments; from its environment only
// KESTRINE_TRACE=1, which turns the diagnostic trace on.
#include "app/frmMain.h"
#include "app/uLanguage.h"
#include "app/uRes.h"
#include "app/uStartup.h"
#include "app/uVersionRes.h"
#include "platform/systemservices.h"
#include "platform/trace.h"
#include "records/RecordsLocation.h"

#include <QApplication>
#include <QIcon>

namespace {

int Kestrine256(int& argc, char** argv) {
    QApplication application(argc, argv);
    TRecordsLocation::UseProgramNames(); // before any setting or data path is read
    kplat::TraceToStderr();              // records only with KESTRINE_TRACE=1
    InstallFrenchTranslations();         // Qt's own texts too, whatever LANG says
    RegisterProgramVersion();
    InitAppResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestrine/kestrine256.png")));
    // Before the window makes its controller, so that it finds the machine's
    // devices. Without them the program still runs and lists nothing.
    kplat::InstallSystemServices();
    TfmMain window; // the main window: closing it ends the program
    ShowStartWindows(window, QApplication::arguments());
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    return Kestrine256(argc, argv);
}
