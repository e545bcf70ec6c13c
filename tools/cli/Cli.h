// kestrine256-cli: list, inspect, send, watch and qualify HID devices from a
// terminal, over the program's HID layer and system services (or, with
// --simulate, the simulated bus with the interface).
//
// RunCli is the whole program but for its entry: it needs the application
// object (QCoreApplication) on the calling thread, which becomes the
// user-interface thread, and it prints only through io. Tests call it in
// the same process, with devices of their own already on the simulated bus.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kcli {

enum ExitStatus {
    kExitOk = 0,      // success; qualify: every channel passed
    kExitFailure = 1, // the device refused, a wait ran out, qualify found faults
    kExitUsage = 2,   // usage error, or no such device
    kExitLost = 3,    // the device went away during the operation
};

struct Io {
    std::ostream& out;
    std::ostream& err;
    // Progress lines go to err only when it is a terminal.
    bool errIsTerminal = false;
    // Where station reads the serial numbers typed or scanned; -1: nowhere.
    int inFd = -1;
};

// args without the program name.
int RunCli(const std::vector<std::string>& args, Io& io);

} // namespace kcli
