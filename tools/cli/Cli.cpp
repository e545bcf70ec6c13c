/*
 * Parses the arguments, answers version and help itself, and otherwise runs the chosen command
 * against a session. Commands that declare no need for devices get a session that is never
 * started, so neither the bus nor the system services are touched. For the others, either the
 * simulated interface is plugged or the system HID services are installed before the session
 * starts. SimulatedInterface unplugs its device when it is destroyed; it is declared before the
 * session, so it is destroyed after the session and its controller. Usage errors print the message
 * and a pointer to --help, then return kExitUsage.
 */
#include "tools/cli/Cli.h"

#include "platform/sim/simbus.h"
#include "platform/sim/simfaults.h"
#include "platform/systemservices.h"
#include "tools/cli/CliArguments.h"
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliHelp.h"
#include "tools/cli/CliSession.h"

#include <QRandomGenerator>

namespace kcli {

namespace {

// The interface on the simulated bus for the length of one run.
class SimulatedInterface {
public:
    SimulatedInterface() = default;
    // The bus is only touched if Plug ran; an instance that was never plugged unplugs nothing.
    ~SimulatedInterface() {
        if (FBus != nullptr)
            FBus->Unplug(FId);
    }
    // A copy would unplug the same device a second time.
    SimulatedInterface(const SimulatedInterface&) = delete;
    SimulatedInterface& operator=(const SimulatedInterface&) = delete;

    // The fault words were checked with the arguments. The faults draw
    // from the run's seed, so that replaying the seed replays them.
    void Plug(const std::vector<std::string>& faultWords, std::uint64_t seed) {
        auto faults = std::make_shared<kplat::sim::SimInterfaceFaults>();
        faults->SetSeed(seed);
        for (const std::string& fault : faultWords)
            faults->Apply(fault);
        FBus = &kplat::sim::UseSimulatedBus();
        FId = FBus->Plug(kplat::sim::Kestrine256Interface(std::move(faults)));
    }

private:
    kplat::sim::SimBus* FBus = nullptr;
    kplat::sim::SimDeviceId FId = 0;
};

int Usage(Io& io, const std::string& message) {
    io.err << "kestrine256-cli : " << message << "\n"
           << "kestrine256-cli --help donne l'usage.\n";
    return kExitUsage;
}

} // namespace

int RunCli(const std::vector<std::string>& args, Io& io) {
    Request request;
    std::string error;
    if (!ParseArguments(args, request, error))
        return Usage(io, error);
    if (request.version) {
        io.out << "kestrine256-cli " << KESTRINE_VERSION << "\n";
        return kExitOk;
    }
    if (request.help) {
        const std::string text = HelpText(request.helpTopic);
        if (text.empty())
            return Usage(io, "pas d'aide pour « " + request.helpTopic + " »");
        io.out << text;
        return kExitOk;
    }
    if (!request.simFaults.empty() && !request.simulate)
        return Usage(io, "--sim-fault ne s'applique qu'avec --simulate");

    // Help and version have already returned by this point; the check is on the command's own
    // devices flag.
    if (request.command != nullptr && !request.command->devices) {
        Session idle; // never started: no device is looked for
        return Commands(request, io, idle).Run();
    }

    // Being declared before the session, this is destroyed after it, so the device is still on the
    // bus while the controller shuts down.
    SimulatedInterface simulated; // outlives the session's controller
    if (request.simulate) {
        // A seed drawn here is stored in the request that Commands receives, and the faults draw
        // from it.
        if (!request.seed)
            request.seed = QRandomGenerator::global()->generate();
        simulated.Plug(request.simFaults, *request.seed);
    } else if (!kplat::InstallSystemServices()) {
        io.err << "kestrine256-cli : services HID du système indisponibles "
                  "(libudev.so.1 introuvable) : aucun périphérique\n";
    }
    Session session;
    session.Start();
    return Commands(request, io, session).Run();
}

} // namespace kcli
