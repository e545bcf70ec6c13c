// A test over the Linux system services on a umockdev testbed with three
// HID devices: the 256-channel interface (USB, no report IDs, usbfs node
// answering string descriptors), a second USB device with report IDs and
// IDs above 0x7FFF, and a Bluetooth keyboard without a USB parent. The
// services are installed after the testbed exists (the hot-plug monitor must
// be made after it) and bound as the controller binds them.
#pragma once

#include "platform/linux/sysfs.h"
#include "platform/messages.h"
#include "platform/services/hidservices.h"
#include "platform/systemservices.h"
#include "platform/win32api.h"
#include "tests/linux/testbed.h"
#include "tests/support/pump.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrine::test {
using namespace kplat;

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

inline WideString W(const std::string& utf8) {
    return hidraw::DecodeUtf8(utf8, 4096);
}

class LinuxServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        testbed = std::make_unique<HidTestbed>();
        std::string error;
        ASSERT_TRUE(testbed->Add(
            RootHubRecord() + Records(iface) + Records(numbered) + Records(keyboard), &error))
            << error;
        ifaceNode = std::make_unique<FakeHidraw>(testbed->Get(), iface.Devnode(), FakeOf(iface));
        numberedNode =
            std::make_unique<FakeHidraw>(testbed->Get(), numbered.Devnode(), FakeOf(numbered));
        keyboardNode =
            std::make_unique<FakeHidraw>(testbed->Get(), keyboard.Devnode(), FakeOf(keyboard));
        ifaceStrings = std::make_unique<FakeUsbStrings>(
            testbed->Get(), iface.UsbDevnode(), std::vector<LANGID>{0x0409, 0x040C},
            std::map<BYTE, std::u16string>{
                {1, u"Kestrine Labs"}, {2, u"Quivane 256 canaux"}, {3, u"KQ-000042"}});
        ASSERT_TRUE(InstallSystemServices());
        installed = true;
        if (!bindServices)
            return; // a controller binds them itself
        ASSERT_TRUE(BindSetupServices());
        setupBound = true;
        ASSERT_TRUE(BindHidServices());
    }

    void TearDown() override {
        if (bindServices)
            UnbindHidServices();
        if (setupBound)
            UnbindSetupServices();
        if (installed)
            UninstallSystemServices();
        // Messages of this test must not reach the next one.
        ProcessMessages();
        ifaceStrings.reset();
        keyboardNode.reset();
        numberedNode.reset();
        ifaceNode.reset();
        testbed.reset();
    }

    static HANDLE Open(const std::string& devnode, DWORD access, DWORD flags = 0) {
        const WideString path = W(devnode);
        return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    }

    UsbHidRecord iface = InterfaceRecord();
    UsbHidRecord numbered = NumberedRecord();
    BluetoothHidRecord keyboard;
    std::unique_ptr<HidTestbed> testbed;
    std::unique_ptr<FakeHidraw> ifaceNode;
    std::unique_ptr<FakeHidraw> numberedNode;
    std::unique_ptr<FakeHidraw> keyboardNode;
    std::unique_ptr<FakeUsbStrings> ifaceStrings;
    bool bindServices = true;
    bool installed = false;
    bool setupBound = false;
};

} // namespace kestrine::test
