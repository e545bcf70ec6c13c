// kestrine256-cli: the HID devices and the 256-channel interface from a
// terminal. See kestrine256-cli --help and its manual page.
#include "platform/sim/simbus.h"
#include "tools/cli/Cli.h"

#include <QCoreApplication>

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        const std::vector<std::string> args(argv + 1, argv + argc);
        kcli::Io io{std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0};
        status = kcli::RunCli(args, io);
        std::cout.flush();
    }
    kplat::sim::ReleaseSimulatedBus(); // when --simulate selected it
    return status;
}
