/*
 * Implements the recorder and the fixture that the controller's tests share. Each recorder event
 * appends one text entry, then runs its test hook if one is set. Plug and Unplug change the
 * simulated bus, and Create and Start make the controller with the recorder bound while it loads.
 * Pump and Rescan run the queued notifications and then check that the counters add up to the
 * list's length. A device's name is found by looking up its PnP device ID in the map that Plug
 * fills, and is "?" when nothing matches.
 */
#include "tests/hid/controller_support.h"

#include <algorithm>

namespace kestrine::test {

void ControllerRecorder::Arrival(THidDevice* HidDev) {
    log.push_back("Arrival(" + FName(HidDev) + ")");
    if (onArrival)
        onArrival(HidDev);
}

void ControllerRecorder::Removal(THidDevice* HidDev) {
    log.push_back("Removal(" + FName(HidDev) + ")");
    if (onRemoval)
        onRemoval(HidDev);
}

void ControllerRecorder::Unplug(THidDevice* HidDev) {
    log.push_back("Unplug(" + FName(HidDev) + ")");
    if (onUnplug)
        onUnplug(HidDev);
}

// The counters are checked only when the sender is a controller.
void ControllerRecorder::DeviceChange(TObject* Sender) {
    lastSender = Sender;
    log.push_back("DeviceChange");
    if (auto* controller = dynamic_cast<THidDeviceController*>(Sender)) {
        EXPECT_TRUE(CountersMatchList(*controller)) << "in OnDeviceChange";
    }
    if (onDeviceChange)
        onDeviceChange();
}

void ControllerRecorder::OtherDeviceChange(TObject* Sender) {
    lastSender = Sender;
    log.push_back("OtherDeviceChange");
    if (auto* controller = dynamic_cast<THidDeviceController*>(Sender)) {
        EXPECT_TRUE(CountersMatchList(*controller)) << "in OnDeviceChange";
    }
}

bool ControllerRecorder::Enumerate(THidDevice* HidDev, std::int32_t Idx) {
    log.push_back("Enumerate(" + FName(HidDev) + "," + std::to_string(Idx) + ")");
    // With no hook set, the answer is true.
    return onEnumerate ? onEnumerate(HidDev, Idx) : true;
}

void ControllerRecorder::Bind(THidDeviceController& c) {
    c.SetOnArrival(MakeMethod(this, &ControllerRecorder::Arrival));
    c.SetOnRemoval(MakeMethod(this, &ControllerRecorder::Removal));
    c.SetOnDeviceUnplug(MakeMethod(this, &ControllerRecorder::Unplug));
    c.SetOnEnumerate(MakeMethod(this, &ControllerRecorder::Enumerate));
    c.SetOnDeviceChange(MakeMethod(this, &ControllerRecorder::DeviceChange));
}

std::vector<std::string> ControllerRecorder::Take() {
    std::vector<std::string> taken;
    // Swapping hands over the entries and leaves the log empty in one step.
    taken.swap(log);
    return taken;
}

void ControllerRecorder::ClearHooks() {
    onArrival = {};
    onRemoval = {};
    onUnplug = {};
    onDeviceChange = {};
    onEnumerate = {};
}

SimDeviceModel NamedDevice(const std::string& product, USHORT vid, USHORT pid) {
    SimDeviceModel model = kplat::sim::Kestrine256Interface();
    model.VendorID = vid;
    model.ProductID = pid;
    model.Product = W(product.c_str());
    // For example, "A" gets the manufacturer "Maker of A".
    model.Manufacturer = W(("Maker of " + product).c_str());
    return model;
}

void ControllerTest::SetUp() {
    bus = &kplat::sim::UseSimulatedBus();
}

void ControllerTest::TearDown() {
    // The hooks capture the test body's locals, gone by now.
    rec.ClearHooks();
    if (controller) {
        // The holders' devices: left to them unplugged by the controller's
        // destruction, then released as a holder would.
        std::vector<THidDevice*> held;
        // The held devices are collected before the reset, because the list cannot be reached once
        // the controller is gone.
        for (THidDevice* device : List())
            if (device->IsCheckedOut())
                held.push_back(device);
        controller.reset();
        for (THidDevice* device : held)
            delete device;
    }
    // Runs any messages still queued after the controller is gone, before the bus is released.
    PumpPending();
    kplat::sim::ReleaseSimulatedBus();
    bus = nullptr;
}

SimDeviceId ControllerTest::Plug(const std::string& name, SimDeviceModel model) {
    const SimDeviceId id = bus->Plug(std::move(model));
    // Both maps are filled, so names can be looked up by bus id and ids by name.
    names[id] = name;
    ids[name] = id;
    return id;
}

void ControllerTest::Unplug(const std::string& name) {
    // A failed ASSERT returns from this void function, so the bus call is skipped for an unknown
    // name.
    ASSERT_TRUE(ids.count(name)) << name;
    ASSERT_TRUE(bus->Unplug(ids[name])) << name;
}

void ControllerTest::Create() {
    controller = std::make_unique<THidDeviceController>();
    controller->BeginLoading();
    rec.Bind(*controller);
    controller->Loaded();
}

void ControllerTest::Start() {
    Create();
    Pump();
}

void ControllerTest::Pump() {
    PumpPending();
    // Balanced reads the controller, so the check runs only while one exists.
    if (controller) {
        EXPECT_TRUE(Balanced());
    }
}

void ControllerTest::Rescan() {
    kplat::BroadcastDeviceChange();
    Pump();
}

std::string ControllerTest::Name(THidDevice* device) const {
    // Gives "?" for a null device or one without PnP information.
    if (!device || !device->PnPInfo())
        return "?";
    const auto entry = names.find(device->PnPInfo()->DeviceID());
    return entry == names.end() ? "?" : entry->second;
}

std::vector<std::string> ControllerTest::ListNames() const {
    std::vector<std::string> out;
    for (THidDevice* device : THidTestPeer::List(*controller))
        out.push_back(Name(device));
    return out;
}

THidDevice* ControllerTest::Find(const std::string& name) {
    const auto& list = List();
    const auto entry = std::find_if(list.begin(), list.end(),
                                    [&](THidDevice* device) { return Name(device) == name; });
    // Gives the first device with that name, or null if there is none; with two "A" objects, the
    // earlier one is found.
    return entry == list.end() ? nullptr : *entry;
}

} // namespace kestrine::test
