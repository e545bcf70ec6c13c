// kestrine256-demo: the test tool's main window over a simulated HID bus that
// carries the 256-channel interface, with a small window that plugs devices
// in and pulls them out. For trying the tool without the hardware.
#include "app/frmMain.h"
#include "app/uLanguage.h"
#include "app/uRes.h"
#include "app/uSimulation.h"
#include "app/uVersionRes.h"
#include "platform/sim/simbus.h"
#include "platform/sim/simfaults.h"
#include "platform/trace.h"
#include "tools/demo/frmDemoControl.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    int status = 0;
    {
        QApplication application(argc, argv);
        kplat::TraceToStderr();      // records only with KESTRINE_TRACE=1
        InstallFrenchTranslations(); // Qt's own texts too, whatever LANG says
        RegisterProgramVersion();
        InitAppResources();
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/kestrine/kestrine256.png")));

        // The bus before the window: its controller binds the services over it.
        kplat::sim::SimBus& bus = kplat::sim::UseSimulatedBus();
        const kplat::sim::SimDeviceId interfaceId = bus.Plug(TfmDemoControl::InterfaceModel());

        // Every device of this bus is simulated; the interface's faults are
        // the fault panel's, and its runs' reports say so.
        SetSimulation([](THidDevice&) {
            std::vector<QString> faults;
            for (const std::string& words : TfmDemoControl::InterfaceFaults()->Describe())
                faults.push_back(QString::fromStdString(words));
            return std::optional<std::vector<QString>>(std::move(faults));
        });

        TfmMain window;
        // Owned by the main window: closing the main window ends the demo.
        // Shown beside it once the window manager has placed it.
        auto* control = new TfmDemoControl(bus, interfaceId, &window);
        control->MakeRoomBeside(&window);
        control->FollowWindow(&window);
        window.show();
        status = QApplication::exec();
    }
    SetSimulation({});
    kplat::sim::ReleaseSimulatedBus();
    return status;
}
