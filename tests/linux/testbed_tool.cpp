// kestrine256-testbed: runs a program on a umockdev testbed holding the usual
// HID devices (the 256-channel interface, a second USB device, a Bluetooth
// keyboard), the interface answering each output report with its
// acknowledgement: an input report whose data bytes 0..31 repeat those of the
// output report. To see the real program list the devices and detect the
// interface without the hardware:
//
//   umockdev-wrapper build/tests/linux/kestrine256-testbed build/app/kestrine256
//
// Lines on standard input: "unplug" pulls the interface out, "plug" plugs it
// in again (as a new hidraw node), "quit" ends the program and the testbed.
#include "tests/linux/testbed.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrine::test;

namespace {

std::optional<Bytes> Acknowledge(const Bytes& written) {
    // Written: report ID 0 and 64 data bytes; read back: 64 data bytes.
    Bytes answer(64, 0);
    for (std::size_t i = 0; i < 32 && i + 1 < written.size(); ++i)
        answer[i] = written[i + 1];
    return answer;
}

struct Interface {
    UsbHidRecord record;
    std::unique_ptr<FakeHidraw> node;
};

bool Plug(HidTestbed& testbed, Interface& iface, int minor) {
    iface.record = InterfaceRecord();
    iface.record.minor = minor;
    iface.record.usbfsNode = false;
    iface.record.hidInstance = "00" + std::to_string(10 + minor);
    iface.record.initialized = std::to_string(10000 + minor);
    std::string error;
    if (!testbed.Add(Records(iface.record), &error)) {
        std::cerr << "plug: " << error << "\n";
        return false;
    }
    iface.node =
        std::make_unique<FakeHidraw>(testbed.Get(), iface.record.Devnode(), FakeOf(iface.record));
    iface.node->SetResponder(&Acknowledge);
    return true;
}

void Unplug(HidTestbed& testbed, Interface& iface) {
    if (!iface.node)
        return;
    iface.node->Unplug();
    testbed.Remove(iface.record.Syspaths());
    iface.node.reset();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: umockdev-wrapper " << argv[0] << " PROGRAM [ARGS...]\n";
        return 2;
    }
    HidTestbed testbed;
    UsbHidRecord numbered = NumberedRecord();
    BluetoothHidRecord keyboard;
    std::string error;
    if (!testbed.Add(RootHubRecord() + Records(numbered) + Records(keyboard), &error)) {
        std::cerr << "testbed: " << error << "\n";
        return 1;
    }
    FakeHidraw numberedNode(testbed.Get(), numbered.Devnode(), FakeOf(numbered));
    FakeHidraw keyboardNode(testbed.Get(), keyboard.Devnode(), FakeOf(keyboard));
    Interface iface;
    int nextMinor = 0;
    if (!Plug(testbed, iface, nextMinor))
        return 1;
    nextMinor = 3;

    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    bool commands = true; // until standard input ends
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        pollfd input{commands ? STDIN_FILENO : -1, POLLIN, 0};
        if (::poll(&input, 1, 200) <= 0 || !(input.revents & (POLLIN | POLLHUP)))
            continue;
        std::string line;
        if (!std::getline(std::cin, line)) {
            commands = false; // run on until the program ends
            continue;
        }
        if (line == "quit") {
            ::kill(child, SIGTERM);
            ::waitpid(child, &status, 0);
            return 0;
        }
        if (line == "unplug")
            Unplug(testbed, iface);
        else if (line == "plug" && !iface.node)
            Plug(testbed, iface, nextMinor++);
    }
}
