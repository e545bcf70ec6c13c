/*
 * Builds the umockdev testbed that the Linux tests run against, and the fakes that answer on its
 * device nodes. Record builders turn UsbHidRecord and BluetoothHidRecord values into umockdev's
 * text format, parent first; FakeOf gives the matching model, so the hidraw ioctls agree with the
 * sysfs text. A FakeHidraw attaches a umockdev ioctl handler to a node and keeps its queues in a
 * State that is shared by the fake and by each signal connection. A destroyed fake's handler stays
 * attached as an unplugged node until a later sweep detaches it. FakeUsbStrings answers
 * string-descriptor requests on a usbfs node, and NodeAccessDenied makes a node unreadable until
 * it is destroyed.
 */
#include "tests/linux/testbed.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/capability.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrine::test {

// Reads two hex digits at a time, and a trailing odd digit is dropped: "0A1" gives {0x0A}.
// std::stoi throws std::invalid_argument when a pair does not start with a hex digit.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Writes two uppercase digits per byte; the three-byte buffer leaves room for snprintf's
// terminator. For example, {0x0A, 0xFF} gives "0AFF".
std::string ToHex(const Bytes& bytes) {
    std::string hex;
    char two[3];
    for (BYTE b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex;
}

// Built once, on first call, and returned by reference for the rest of the run, so every record
// and model shares the same bytes.
const Bytes& InterfaceDescriptor() {
    static const Bytes descriptor = FromHex("0600FF0901A101"   // vendor page, usage 1, app
                                            "150026FF00750895" // logical 0..255, 8 bits,
                                            "40"               // count 64
                                            "09018102"         // usage 1, input
                                            "09029102"         // usage 2, output
                                            "C0");
    return descriptor;
}

const Bytes& NumberedDescriptor() {
    static const Bytes descriptor = FromHex("0600FF0902A101"
                                            "150026FF007508"
                                            "8501950809018102" // ID 1: 8-byte input
                                            "850295040902B102" // ID 2: 4-byte feature
                                            "8503950209039102" // ID 3: 2-byte output
                                            "8504950209048102" // ID 4: 2-byte input
                                            "C0");
    return descriptor;
}

const Bytes& KeyboardDescriptor() {
    static const Bytes descriptor = FromHex("05010906A101"
                                            "150026FF0075089508"
                                            "0901"
                                            "8102"
                                            "C0");
    return descriptor;
}

namespace {

// The USB records hang below this syspath. Syspaths here leave out "/sys", which HidTestbed adds
// when it removes devices or changes them.
constexpr const char* kRootHub = "/devices/pci0000:00/0000:00:14.0/usb1";

// Makes one line of a umockdev record, such as "E: SUBSYSTEM=usb". P gives the path, E a property,
// A an attribute, H a binary attribute in hex, N a device node and L a link.
std::string Line(char kind, const std::string& text) {
    return std::string(1, kind) + ": " + text + "\n";
}

// Starts from a fixed 18-byte template and patches bytes 8 to 13 with the vendor, product and
// release numbers, low byte first. It then patches bytes 14 to 16 with the string indices. For
// example, idVendor "c0de" puts 0xDE in byte 8 and 0xC0 in byte 9. std::stoul throws if an ID
// string has no hex digits.
std::string DeviceDescriptorHex(const UsbHidRecord& d) {
    Bytes descriptor = FromHex("120100020000004000000000000000000001");
    const unsigned vid = static_cast<unsigned>(std::stoul(d.idVendor, nullptr, 16));
    const unsigned pid = static_cast<unsigned>(std::stoul(d.idProduct, nullptr, 16));
    const unsigned bcd = static_cast<unsigned>(std::stoul(d.bcdDevice, nullptr, 16));
    descriptor[8] = static_cast<BYTE>(vid), descriptor[9] = static_cast<BYTE>(vid >> 8);
    descriptor[10] = static_cast<BYTE>(pid), descriptor[11] = static_cast<BYTE>(pid >> 8);
    descriptor[12] = static_cast<BYTE>(bcd), descriptor[13] = static_cast<BYTE>(bcd >> 8);
    descriptor[14] = d.iManufacturer;
    descriptor[15] = d.iProduct;
    descriptor[16] = d.iSerial;
    return ToHex(descriptor);
}

// Empty: udev has not finished the node yet.
std::string Initialized(const std::string& usec) {
    // With an empty usec the property line is left out entirely; it is not written with an empty
    // value.
    return usec.empty() ? std::string() : Line('E', "USEC_INITIALIZED=" + usec);
}

// The cast to unsigned char keeps std::toupper defined for bytes above 0x7F. Upper turns "c0de"
// into "C0DE" for the HID syspath and for HID_ID.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

// With port "1" this gives /devices/pci0000:00/0000:00:14.0/usb1/1-1, and the interface below it
// is 1-1:1.0.
std::string UsbHidRecord::UsbSyspath() const {
    return std::string(kRootHub) + "/1-" + port;
}

std::string UsbHidRecord::InterfaceSyspath() const {
    return UsbSyspath() + "/1-" + port + ":1.0";
}

// For InterfaceRecord this ends in "/0003:1234:0001.0001"; the vendor and product go through
// Upper, so a lowercase ID still gives an uppercase path.
std::string UsbHidRecord::HidSyspath() const {
    return InterfaceSyspath() + "/0003:" + Upper(idVendor) + ":" + Upper(idProduct) + "." +
           hidInstance;
}

// Child first, which is the order HidTestbed::Remove expects, so a device can be unplugged by
// passing this list straight to Remove.
std::vector<std::string> UsbHidRecord::Syspaths() const {
    return {HidrawSyspath(), HidSyspath(), InterfaceSyspath(), UsbSyspath()};
}

std::string UsbHidRecord::HidrawSyspath() const {
    return HidSyspath() + "/hidraw/hidraw" + std::to_string(minor);
}

// Pads devnum to three digits on bus 001: devnum 2 gives /dev/bus/usb/001/002.
std::string UsbHidRecord::UsbDevnode() const {
    char name[32];
    std::snprintf(name, sizeof name, "/dev/bus/usb/001/%03d", devnum);
    return name;
}

// The blank line at the end closes the record; umockdev needs one between devices.
std::string RootHubRecord() {
    return Line('P', kRootHub) + Line('E', "SUBSYSTEM=usb") + Line('E', "DEVTYPE=usb_device") +
           Line('E', "DRIVER=usb") + Line('A', "busnum=1") + Line('A', "devnum=1") +
           Line('A', "devpath=0") + "\n";
}

// Builds four records, parent first: the USB device, its interface, the HID device and the hidraw
// node, each closed by a blank line.
std::string Records(const UsbHidRecord& d) {
    std::string usb = Line('P', d.UsbSyspath());
    // Only a record with usbfsNode gets a usbfs node. substr(5) strips "/dev/" for the N line, and
    // the minor is devnum minus one, so devnum 2 gives minor 1.
    if (d.usbfsNode) {
        const std::string minor = std::to_string(d.devnum - 1);
        usb += Line('N', d.UsbDevnode().substr(5)) + Line('E', "DEVNAME=" + d.UsbDevnode()) +
               Line('E', "MAJOR=189") + Line('E', "MINOR=" + minor) + Line('A', "dev=189:" + minor);
    }
    usb += Line('E', "SUBSYSTEM=usb") + Line('E', "DEVTYPE=usb_device") + Line('E', "DRIVER=usb") +
           Line('A', "idVendor=" + d.idVendor) + Line('A', "idProduct=" + d.idProduct) +
           Line('A', "bcdDevice=" + d.bcdDevice) + Line('A', "busnum=1") +
           Line('A', "devnum=" + std::to_string(d.devnum)) + Line('A', "devpath=" + d.port) +
           Line('H', "descriptors=" + DeviceDescriptorHex(d));
    // Each optional string appears only when it is set. NumberedRecord has no serial, so it gets
    // no serial attribute and an empty HID_UNIQ.
    if (d.manufacturer)
        usb += Line('A', "manufacturer=" + *d.manufacturer);
    if (d.product)
        usb += Line('A', "product=" + *d.product);
    if (d.serial)
        usb += Line('A', "serial=" + *d.serial);

    const std::string iface = Line('P', d.InterfaceSyspath()) + Line('E', "SUBSYSTEM=usb") +
                              Line('E', "DEVTYPE=usb_interface") + Line('E', "DRIVER=usbhid") +
                              Line('A', "bInterfaceNumber=00");

    // The name joins the manufacturer and the product with one space even when either is missing.
    // FakeOf builds the same text, so HIDIOCGRAWNAME and HID_NAME agree.
    const std::string name = d.manufacturer.value_or("") + " " + d.product.value_or("");
    // HID_ID pads each ID to eight digits after "0000", so "1234" and "0001" become
    // "0003:00001234:00000001".
    const std::string hid =
        Line('P', d.HidSyspath()) + Line('E', "SUBSYSTEM=hid") + Line('E', "DRIVER=hid-generic") +
        Line('E', "HID_ID=0003:0000" + Upper(d.idVendor) + ":0000" + Upper(d.idProduct)) +
        Line('E', "HID_NAME=" + name) +
        Line('E', "HID_PHYS=usb-0000:00:14.0-" + d.port + "/input0") +
        Line('E', "HID_UNIQ=" + d.serial.value_or("")) +
        Line('H', "report_descriptor=" + ToHex(d.descriptor));

    const std::string minor = std::to_string(d.minor);
    // Without createNode the N line is left out and no node is made, although DEVNAME still names
    // one. The link "../../" points from hidraw/hidrawN back to the HID device.
    const std::string hidraw =
        Line('P', d.HidrawSyspath()) + (d.createNode ? Line('N', "hidraw" + minor) : "") +
        Line('E', "SUBSYSTEM=hidraw") + Line('E', "DEVNAME=" + d.Devnode()) +
        Line('E', "MAJOR=240") + Line('E', "MINOR=" + minor) + Initialized(d.initialized) +
        Line('A', "dev=240:" + minor) + Line('L', "device=../../");
    return usb + "\n" + iface + "\n" + hid + "\n" + hidraw + "\n";
}

// The Bluetooth device sits under the virtual uhid tree with fixed IDs, so it has no USB ancestor
// in sysfs.
std::string BluetoothHidRecord::HidSyspath() const {
    return "/devices/virtual/misc/uhid/0005:05AC:024F." + hidInstance;
}

std::string BluetoothHidRecord::HidrawSyspath() const {
    return HidSyspath() + "/hidraw/hidraw" + std::to_string(minor);
}

std::string Records(const BluetoothHidRecord& d) {
    const std::string minor = std::to_string(d.minor);
    return Line('P', d.HidSyspath()) + Line('E', "SUBSYSTEM=hid") +
           Line('E', "DRIVER=hid-generic") + Line('E', "HID_ID=0005:000005AC:0000024F") +
           Line('E', "HID_NAME=" + d.name) + Line('E', "HID_PHYS=" + d.phys) +
           Line('E', "HID_UNIQ=" + d.uniq) +
           Line('H', "report_descriptor=" + ToHex(KeyboardDescriptor())) + "\n" +
           Line('P', d.HidrawSyspath()) + Line('N', "hidraw" + minor) +
           Line('E', "SUBSYSTEM=hidraw") + Line('E', "DEVNAME=" + d.Devnode()) +
           Line('E', "MAJOR=240") + Line('E', "MINOR=" + minor) + Initialized(d.initialized) +
           Line('A', "dev=240:" + minor) + Line('L', "device=../../") + "\n";
}

// The only record with a usbfs node. Its strings match those that the fixture gives FakeUsbStrings
// for this device.
UsbHidRecord InterfaceRecord() {
    UsbHidRecord d;
    d.port = "1";
    d.devnum = 2;
    d.idVendor = "1234";
    d.idProduct = "0001";
    d.bcdDevice = "0102";
    d.manufacturer = "Kestrine Labs";
    d.product = "Quivane 256 canaux";
    d.serial = "KQ-000042";
    d.hidInstance = "0001";
    d.descriptor = InterfaceDescriptor();
    d.minor = 0;
    d.initialized = "1000";
    d.usbfsNode = true;
    return d;
}

// Its vendor is written in lowercase so that Upper is exercised, its product ID is above 0x7FFF,
// and iSerial 0 leaves the device descriptor without a serial index.
UsbHidRecord NumberedRecord() {
    UsbHidRecord d;
    d.port = "2";
    d.devnum = 3;
    d.idVendor = "c0de";
    d.idProduct = "8001";
    d.bcdDevice = "0200";
    d.manufacturer = "Fabrique d'essai";
    d.product = "Capteur numéroté";
    d.hidInstance = "0002";
    d.descriptor = NumberedDescriptor();
    d.minor = 1;
    d.initialized = "2000";
    d.iSerial = 0;
    return d;
}

// Bus 3 matches the "0003" of the record's HID_ID; name and uniq are built as Records builds
// HID_NAME and HID_UNIQ.
FakeHidrawModel FakeOf(const UsbHidRecord& d) {
    FakeHidrawModel model;
    model.bus = 3;
    model.vendor = static_cast<USHORT>(std::stoul(d.idVendor, nullptr, 16));
    model.product = static_cast<USHORT>(std::stoul(d.idProduct, nullptr, 16));
    model.descriptor = d.descriptor;
    model.name = d.manufacturer.value_or("") + " " + d.product.value_or("");
    model.uniq = d.serial.value_or("");
    return model;
}

// Bus 5 and the IDs repeat the HID_ID that Records writes for this device.
FakeHidrawModel FakeOf(const BluetoothHidRecord& d) {
    FakeHidrawModel model;
    model.bus = 5;
    model.vendor = 0x05AC;
    model.product = 0x024F;
    model.descriptor = KeyboardDescriptor();
    model.name = d.name;
    model.uniq = d.uniq;
    return model;
}

// ---------------------------------------------------------------------------

namespace {

// The ioctl argument's memory, length bytes from the pointer the caller gave.
struct Argument {
    // Resolves length bytes of the client's pointer argument into memory that this process can
    // read and write. On failure data stays null and the error is freed, so callers must check
    // data before use.
    explicit Argument(UMockdevIoctlClient* client, std::size_t length) {
        GError* error = nullptr;
        data =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, length, &error);
        if (error)
            g_error_free(error);
    }
    ~Argument() {
        if (data)
            g_object_unref(data);
    }
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;

    UMockdevIoctlData* data = nullptr;
};

// A result of -1 with err makes the caller's call fail with that errno; any other result is the
// call's return value.
void Complete(UMockdevIoctlClient* client, long result, int err = 0) {
    umockdev_ioctl_client_complete(client, result, err);
}

// memcpy without the null pointer that an empty source may give.
void CopyBytes(void* to, const void* from, std::size_t n) {
    if (n > 0)
        std::memcpy(to, from, n);
}

// Copies text with its terminator, cut to length, as the name ioctls do.
long CopyText(const std::string& text, Argument& arg, std::size_t length) {
    // Copies the text and its terminator when they fit, and cuts them otherwise. For "ab", a
    // length of 10 copies 3 bytes and returns 3, while a length of 2 copies "ab" without the
    // terminator and returns 2.
    const std::size_t n = std::min(text.size() + 1, length);
    CopyBytes(arg.data->data, text.c_str(), n);
    return static_cast<long>(n);
}

} // namespace

// Everything a fake node's handler touches. umockdev runs the handler on its
// own thread, for descriptors that may outlive the FakeHidraw: each signal
// connection holds a reference, dropped when umockdev lets the handler go.
struct FakeHidraw::State {
    State(UMockdevTestbed* tb, std::string node, FakeHidrawModel m)
        : testbed(tb), devnode(std::move(node)), model(std::move(m)) {}
    // Runs when the last StateRef goes, whether it belongs to the fake or to a signal connection,
    // and drops the client references that NoteClient took.
    ~State() {
        for (UMockdevIoctlClient* client : clients)
            g_object_unref(client);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void HandleIoctl(UMockdevIoctlClient* client);
    void HandleRead(UMockdevIoctlClient* client);
    void HandleWrite(UMockdevIoctlClient* client);
    void RingLocked();

    // RingLocked checks this, so no doorbell is written after the fake is gone.
    UMockdevTestbed* testbed; // empty once the FakeHidraw is gone
    const std::string devnode;
    const FakeHidrawModel model;

    mutable std::mutex lock;
    // Signalled by HandleWrite for each write; WaitForWrite waits on it.
    std::condition_variable written;
    std::deque<Bytes> inputs;
    // True while a doorbell byte is written and not yet eaten by a read, so at most one byte is
    // ever pending on the node.
    bool bellRung = false;
    bool gone = false;
    std::vector<Bytes> writes;
    // The index of the next write that WaitForWrite returns. Written returns every write, whatever
    // this index holds.
    std::size_t writesTaken = 0;
    // Keyed by the report's first byte, its report ID, and the stored bytes include that byte.
    std::map<BYTE, Bytes> features;
    Bytes inputReport;
    std::vector<Bytes> outputReports;
    // Counted by ioctl number before the gone check, so calls on an unplugged node count too.
    std::map<unsigned, int> ioctlCalls;
    int rawInfoFailures = 0;
    int rawInfoError = 0;
    std::chrono::steady_clock::time_point rawInfoReady; // fails before, with rawInfoError
    Responder responder;
    // Every descriptor opened on the node through this fake, open or not.
    std::vector<UMockdevIoctlClient*> clients;
    bool HasOpenDescriptors();
};

namespace {

using StateRef = std::shared_ptr<FakeHidraw::State>;

// The destroy notify of each signal connection; it deletes the heap StateRef and so drops one
// reference to State.
void ReleaseStateRef(gpointer data, GClosure*) {
    delete static_cast<StateRef*>(data);
}

// Forwards a umockdev signal to a State member. Returning TRUE marks the request as handled by
// this handler.
template <void (FakeHidraw::State::*Handle)(UMockdevIoctlClient*)>
gboolean Dispatch(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    ((**static_cast<StateRef*>(data)).*Handle)(client);
    return TRUE;
}

template <void (FakeHidraw::State::*Handle)(UMockdevIoctlClient*)>
void Connect(UMockdevIoctlBase* handler, const char* signal, const StateRef& state) {
    // Each connection owns a StateRef of its own, so State lives as long as the handler keeps the
    // connection, even after the FakeHidraw is destroyed.
    g_signal_connect_data(handler, signal, G_CALLBACK(&Dispatch<Handle>), new StateRef(state),
                          &ReleaseStateRef, GConnectFlags(0));
}

// Runs for each descriptor opened on the node. It takes the lock because it reaches the same list
// that HasOpenDescriptors reads.
void NoteClient(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    FakeHidraw::State& state = **static_cast<StateRef*>(data);
    std::lock_guard guard(state.lock);
    // Closed ones are let go, so that the list holds no more than is open.
    std::erase_if(state.clients, [](UMockdevIoctlClient* noted) {
        if (umockdev_ioctl_client_get_connected(noted))
            return false;
        g_object_unref(noted);
        return true;
    });
    // The reference keeps the client valid, so HasOpenDescriptors can still ask it whether it is
    // connected after umockdev has let it go.
    state.clients.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
}

void ConnectClientNotes(UMockdevIoctlBase* handler, const StateRef& state) {
    g_signal_connect_data(handler, "client-connected", G_CALLBACK(&NoteClient), new StateRef(state),
                          &ReleaseStateRef, GConnectFlags(0));
}

// The handlers of destroyed fakes. Such a handler stays attached, answering
// as an unplugged node, while a descriptor may still be open on its node:
// detaching it makes umockdev drop the descriptors' connections, and their
// next request then aborts the process (umockdev's preload library gives up
// on a reset connection). The next fake made or destroyed detaches those
// whose descriptors are all closed by then, and a new fake on the same node
// the one there; the rest go with the testbed.
struct RetiredFake {
    std::string devnode;
    UMockdevIoctlBase* handler;
    StateRef state;
};

struct RetiredFakes {
    std::vector<RetiredFake> fakes;
    ~RetiredFakes() {
        for (RetiredFake& fake : fakes)
            g_object_unref(fake.handler);
    }
};

constexpr const char* kRetiredKey = "kestrine-retired-fakes";

// Attaches the list to the testbed on first use. g_object_set_data_full deletes it together with
// the testbed, which releases the handlers still retired at that point.
RetiredFakes& RetiredOf(UMockdevTestbed* testbed) {
    auto* retired = static_cast<RetiredFakes*>(g_object_get_data(G_OBJECT(testbed), kRetiredKey));
    if (!retired) {
        retired = new RetiredFakes;
        g_object_set_data_full(G_OBJECT(testbed), kRetiredKey, retired,
                               [](gpointer data) { delete static_cast<RetiredFakes*>(data); });
    }
    return *retired;
}

// Detaches whatever handler is on the node, then drops the reference that the fake took when it
// made the handler.
void Detach(UMockdevTestbed* testbed, const std::string& devnode, UMockdevIoctlBase* handler) {
    umockdev_testbed_detach_ioctl(testbed, devnode.c_str(), nullptr);
    g_object_unref(handler);
}

// Detaches the retired handlers without open descriptors, and the one of
// takenOver (if any) whatever it has open.
void SweepRetired(UMockdevTestbed* testbed, const std::string& takenOver) {
    std::erase_if(RetiredOf(testbed).fakes, [&](const RetiredFake& fake) {
        if (fake.devnode != takenOver && fake.state->HasOpenDescriptors())
            return false;
        Detach(testbed, fake.devnode, fake.handler);
        return true;
    });
}

} // namespace

// The retired handler on this node is detached first, and the signals are connected before
// attaching, so every request the node receives reaches a connected handler. A failed attach is
// only printed; the fake then answers nothing.
FakeHidraw::FakeHidraw(UMockdevTestbed* testbed, std::string devnode, FakeHidrawModel model)
    : FTestbed(testbed), FDevnode(std::move(devnode)), FHandler(umockdev_ioctl_base_new()),
      FState(std::make_shared<State>(testbed, FDevnode, std::move(model))) {
    SweepRetired(FTestbed, FDevnode);
    ConnectClientNotes(FHandler, FState);
    Connect<&State::HandleIoctl>(FHandler, "handle-ioctl", FState);
    Connect<&State::HandleRead>(FHandler, "handle-read", FState);
    Connect<&State::HandleWrite>(FHandler, "handle-write", FState);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(FTestbed, FDevnode.c_str(), FHandler, &error)) {
        std::fprintf(stderr, "attach %s: %s\n", FDevnode.c_str(), error ? error->message : "?");
        if (error)
            g_error_free(error);
    }
}

// The handler is not detached here. Ownership of FHandler and a StateRef moves into the retired
// list, and the list detaches and releases them later.
FakeHidraw::~FakeHidraw() {
    {
        // Descriptors still open see an unplugged node; the testbed is no
        // longer touched from umockdev's thread.
        std::lock_guard guard(FState->lock);
        FState->gone = true;
        FState->inputs.clear();
        FState->testbed = nullptr;
    }
    // Retired even when nothing seems open: umockdev may not have told of a
    // descriptor opened just now. A later sweep detaches it.
    SweepRetired(FTestbed, std::string());
    RetiredOf(FTestbed).fakes.push_back(RetiredFake{FDevnode, FHandler, FState});
}

// True while any noted descriptor is still connected.
bool FakeHidraw::State::HasOpenDescriptors() {
    std::lock_guard guard(lock);
    return std::any_of(clients.begin(), clients.end(), [](UMockdevIoctlClient* client) {
        return umockdev_ioctl_client_get_connected(client);
    });
}

// The doorbell: one byte written to the testbed's side of the node makes a poll on it report
// readable, and the client's read then reaches HandleRead. The caller must hold lock. A failed
// write leaves bellRung false, so the next call tries again.
void FakeHidraw::State::RingLocked() {
    if (bellRung || !testbed)
        return;
    const BYTE bell = 1;
    if (::write(umockdev_testbed_get_dev_fd(testbed, devnode.c_str()), &bell, 1) == 1)
        bellRung = true;
}

// Requests that are not of type 'H' fail with ENOTTY before the lock is taken and without being
// counted.
void FakeHidraw::State::HandleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    if (_IOC_TYPE(request) != 'H')
        return Complete(client, -1, ENOTTY);
    std::lock_guard guard(lock);
    ++ioctlCalls[_IOC_NR(request)];
    if (gone)
        return Complete(client, -1, ENODEV);
    // The size is taken from the request code, so the ioctls whose code carries a length get a
    // buffer of exactly that length.
    const std::size_t length = _IOC_SIZE(request);
    Argument arg(client, length);
    if (!arg.data)
        return Complete(client, -1, EFAULT);
    BYTE* data = arg.data->data;
    switch (_IOC_NR(request)) {
    case _IOC_NR(HIDIOCGRDESCSIZE): {
        const int size = static_cast<int>(model.descriptor.size());
        CopyBytes(data, &size, sizeof size);
        return Complete(client, 0);
    }
    case _IOC_NR(HIDIOCGRDESC): {
        auto* descriptor = reinterpret_cast<hidraw_report_descriptor*>(data);
        const std::size_t n = std::min<std::size_t>(descriptor->size, model.descriptor.size());
        CopyBytes(descriptor->value, model.descriptor.data(), n);
        return Complete(client, 0);
    }
    case _IOC_NR(HIDIOCGRAWINFO): {
        // The counted failures come first, then the time window. FailRawInfo(2, EIO) makes the
        // next two calls fail and the third succeed. The default rawInfoReady is the clock's
        // epoch, which is already past, so by default no call fails.
        if (rawInfoFailures > 0) {
            --rawInfoFailures;
            return Complete(client, -1, rawInfoError);
        }
        if (std::chrono::steady_clock::now() < rawInfoReady)
            return Complete(client, -1, rawInfoError);
        hidraw_devinfo info{};
        info.bustype = model.bus;
        // The kernel declares the IDs signed: IDs above 0x7FFF come out negative.
        info.vendor = static_cast<__s16>(model.vendor);
        info.product = static_cast<__s16>(model.product);
        CopyBytes(data, &info, sizeof info);
        return Complete(client, 0);
    }
    case 0x04: // HIDIOCGRAWNAME(len)
        return Complete(client, CopyText(model.name, arg, length));
    case 0x08: // HIDIOCGRAWUNIQ(len)
        if (!model.uniqIoctl)
            return Complete(client, -1, ENOTTY);
        return Complete(client, CopyText(model.uniq, arg, length));
    case 0x06: // HIDIOCSFEATURE(len)
        features[data[0]] = Bytes(data, data + length);
        return Complete(client, static_cast<long>(length));
    case 0x07: { // HIDIOCGFEATURE(len)
        auto it = features.find(data[0]);
        if (it == features.end())
            return Complete(client, -1, EIO);
        // The stored report is cut to the caller's buffer, and the result is the count of bytes
        // copied.
        const std::size_t n = std::min(length, it->second.size());
        CopyBytes(data, it->second.data(), n);
        return Complete(client, static_cast<long>(n));
    }
    case 0x0A: { // HIDIOCGINPUT(len)
        if (!model.inputOutputIoctls)
            return Complete(client, -1, ENOTTY);
        const std::size_t n = std::min(length, inputReport.size());
        CopyBytes(data, inputReport.data(), n);
        return Complete(client, static_cast<long>(n));
    }
    case 0x0B: // HIDIOCSOUTPUT(len)
        if (!model.inputOutputIoctls)
            return Complete(client, -1, ENOTTY);
        outputReports.emplace_back(data, data + length);
        return Complete(client, static_cast<long>(length));
    default:
        return Complete(client, -1, ENOTTY);
    }
}

// An unplugged node fails with EIO, and an empty queue fails with EAGAIN without touching the
// bell. Otherwise the real read runs first to eat the doorbell byte, and the report then takes its
// place in the buffer, cut to the reader's length. If more reports are queued the bell is rung
// again: with two queued, the first read re-rings, and the second leaves no bell.
void FakeHidraw::State::HandleRead(UMockdevIoctlClient* client) {
    std::lock_guard guard(lock);
    if (gone)
        return Complete(client, -1, EIO);
    if (inputs.empty())
        return Complete(client, -1, EAGAIN);
    // Eat the doorbell byte, then hand the report out in its place.
    int err = 0;
    umockdev_ioctl_client_execute(client, &err, nullptr);
    bellRung = false;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const Bytes report = std::move(inputs.front());
    inputs.pop_front();
    const std::size_t n = std::min(report.size(), static_cast<std::size_t>(arg->data_len));
    CopyBytes(arg->data, report.data(), n);
    if (!inputs.empty())
        RingLocked();
    Complete(client, static_cast<long>(n));
}

// Records every write, an empty one too, and wakes any waiter. A responder's answer is queued as
// input and rung at once, so a request and its reply complete without the test thread. The result
// is always the whole length.
void FakeHidraw::State::HandleWrite(UMockdevIoctlClient* client) {
    std::lock_guard guard(lock);
    if (gone)
        return Complete(client, -1, ENODEV);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const BYTE* data = arg->data;
    writes.push_back(arg->data_len > 0 ? Bytes(data, data + arg->data_len) : Bytes());
    written.notify_all();
    if (responder) {
        if (auto answer = responder(writes.back())) {
            inputs.push_back(std::move(*answer));
            RingLocked();
        }
    }
    Complete(client, arg->data_len);
}

// Rings only when no doorbell byte is pending, so a burst of reports shares one byte until
// HandleRead re-rings.
void FakeHidraw::QueueInput(Bytes report) {
    std::lock_guard guard(FState->lock);
    FState->inputs.push_back(std::move(report));
    FState->RingLocked();
}

std::size_t FakeHidraw::QueuedInputs() const {
    std::lock_guard guard(FState->lock);
    return FState->inputs.size();
}

// Unplug leaves the handler attached, so open descriptors keep getting answers: reads fail with
// EIO, and ioctls and writes fail with ENODEV.
void FakeHidraw::Unplug() {
    std::lock_guard guard(FState->lock);
    FState->gone = true;
    FState->inputs.clear();
    // A removed hidraw node polls POLLERR|POLLHUP for good; the bell stays.
    FState->RingLocked();
}

std::vector<Bytes> FakeHidraw::Written() const {
    std::lock_guard guard(FState->lock);
    return FState->writes;
}

// Hands each write out once, in order, including writes made before the call; nullopt means none
// arrived within the timeout.
std::optional<Bytes> FakeHidraw::WaitForWrite(std::chrono::milliseconds timeout) {
    State& state = *FState;
    std::unique_lock lock(state.lock);
    if (!state.written.wait_for(lock, timeout,
                                [&] { return state.writes.size() > state.writesTaken; }))
        return std::nullopt;
    return state.writes[state.writesTaken++];
}

// report.at(0) throws std::out_of_range for an empty report.
void FakeHidraw::SetFeature(Bytes report) {
    std::lock_guard guard(FState->lock);
    FState->features[report.at(0)] = std::move(report);
}

std::optional<Bytes> FakeHidraw::Feature(BYTE id) const {
    std::lock_guard guard(FState->lock);
    auto it = FState->features.find(id);
    return it == FState->features.end() ? std::nullopt : std::optional(it->second);
}

void FakeHidraw::SetInputReport(Bytes report) {
    std::lock_guard guard(FState->lock);
    FState->inputReport = std::move(report);
}

std::vector<Bytes> FakeHidraw::OutputReports() const {
    std::lock_guard guard(FState->lock);
    return FState->outputReports;
}

void FakeHidraw::SetResponder(Responder responder) {
    std::lock_guard guard(FState->lock);
    FState->responder = std::move(responder);
}

void FakeHidraw::FailRawInfo(int count, int err) {
    std::lock_guard guard(FState->lock);
    FState->rawInfoFailures = count;
    FState->rawInfoError = err;
}

void FakeHidraw::FailRawInfoUntil(std::chrono::steady_clock::time_point ready, int err) {
    std::lock_guard guard(FState->lock);
    FState->rawInfoReady = ready;
    FState->rawInfoError = err;
}

// Takes the ioctl number, such as _IOC_NR(HIDIOCGRAWINFO), not the full request code.
int FakeHidraw::IoctlCalls(unsigned nr) const {
    std::lock_guard guard(FState->lock);
    auto it = FState->ioctlCalls.find(nr);
    return it == FState->ioctlCalls.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------

FakeUsbStrings::FakeUsbStrings(UMockdevTestbed* testbed, std::string devnode,
                               std::vector<LANGID> languages,
                               std::map<BYTE, std::u16string> strings)
    : FTestbed(testbed), FDevnode(std::move(devnode)), FLanguages(std::move(languages)),
      FStrings(std::move(strings)), FHandler(umockdev_ioctl_base_new()) {
    // The handler keeps a raw this, so the destructor detaches the node before the object is gone.
    // Attach errors are ignored.
    g_signal_connect(FHandler, "handle-ioctl", G_CALLBACK(&FakeUsbStrings::OnIoctl), this);
    umockdev_testbed_attach_ioctl(FTestbed, FDevnode.c_str(), FHandler, nullptr);
}

FakeUsbStrings::~FakeUsbStrings() {
    umockdev_testbed_detach_ioctl(FTestbed, FDevnode.c_str(), nullptr);
    g_object_unref(FHandler);
}

std::vector<LANGID> FakeUsbStrings::RequestedLanguages() const {
    std::lock_guard guard(FLock);
    return FRequested;
}

// Answers only USBDEVFS_CONTROL, and among those only a standard GET_DESCRIPTOR request for a
// string descriptor. Index 0 returns the language list; any other index returns the matching
// string or stalls with EPIPE.
gboolean FakeUsbStrings::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer p) {
    auto* self = static_cast<FakeUsbStrings*>(p);
    if (umockdev_ioctl_client_get_request(client) != USBDEVFS_CONTROL) {
        Complete(client, -1, ENOTTY);
        return TRUE;
    }
    Argument arg(client, sizeof(usbdevfs_ctrltransfer));
    if (!arg.data) {
        Complete(client, -1, EFAULT);
        return TRUE;
    }
    usbdevfs_ctrltransfer transfer;
    std::memcpy(&transfer, arg.data->data, sizeof transfer);
    // The low byte of wValue is the string index, and the high byte, checked next, is the
    // descriptor type.
    const BYTE index = static_cast<BYTE>(transfer.wValue & 0xFF);
    if (transfer.bRequestType != 0x80 || transfer.bRequest != 6 || (transfer.wValue >> 8) != 3) {
        Complete(client, -1, EPIPE);
        return TRUE;
    }
    std::u16string units;
    if (index == 0) {
        units.assign(self->FLanguages.begin(), self->FLanguages.end());
    } else {
        std::lock_guard guard(self->FLock);
        // The language that wIndex carries is recorded for each string request, including requests
        // for indices that stall; requests for index 0 are not recorded.
        self->FRequested.push_back(transfer.wIndex);
        auto it = self->FStrings.find(index);
        if (it == self->FStrings.end()) {
            Complete(client, -1, EPIPE); // the device stalls
            return TRUE;
        }
        units = it->second;
    }
    // The descriptor is a length byte, type 3, then UTF-16 units with the low byte first.
    // "KQ-000042" has 9 units, which gives 20 bytes and a first byte of 20.
    Bytes descriptor{static_cast<BYTE>(2 + 2 * units.size()), 3};
    for (char16_t unit : units) {
        descriptor.push_back(static_cast<BYTE>(unit));
        descriptor.push_back(static_cast<BYTE>(unit >> 8));
    }
    // Cut to wLength, as a device sends no more than was asked for. The result is the count of
    // bytes sent.
    const std::size_t n = std::min<std::size_t>(descriptor.size(), transfer.wLength);
    GError* error = nullptr;
    // The data field inside the transfer is itself a pointer, so it is resolved as a second buffer
    // of wLength bytes.
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        arg.data, offsetof(usbdevfs_ctrltransfer, data), transfer.wLength, &error);
    if (!buffer) {
        if (error)
            g_error_free(error);
        Complete(client, -1, EFAULT);
        return TRUE;
    }
    CopyBytes(buffer->data, descriptor.data(), n);
    Complete(client, static_cast<long>(n));
    g_object_unref(buffer);
    return TRUE;
}

// ---------------------------------------------------------------------------

HidTestbed::HidTestbed() : FTestbed(umockdev_testbed_new()) {}

HidTestbed::~HidTestbed() {
    g_object_unref(FTestbed);
}

// message is written only when umockdev reports an error, and the result is umockdev's own.
bool HidTestbed::Add(const std::string& records, std::string* message) {
    GError* error = nullptr;
    const bool ok = umockdev_testbed_add_from_string(FTestbed, records.c_str(), &error);
    if (error) {
        if (message)
            *message = error->message;
        g_error_free(error);
    }
    return ok;
}

// Each device gets a "remove" uevent before it is removed, in the order given, so the children go
// before their parents.
void HidTestbed::Remove(const std::vector<std::string>& syspathsChildFirst) {
    for (const std::string& syspath : syspathsChildFirst) {
        const std::string path = "/sys" + syspath;
        umockdev_testbed_uevent(FTestbed, path.c_str(), "remove");
        umockdev_testbed_remove_device(FTestbed, path.c_str());
    }
}

void HidTestbed::SetProperty(const std::string& syspath, const char* key,
                             const std::string& value) {
    const std::string path = "/sys" + syspath;
    umockdev_testbed_set_property(FTestbed, path.c_str(), key, value.c_str());
}

void HidTestbed::SetBinaryAttribute(const std::string& syspath, const char* name,
                                    const Bytes& value) {
    const std::string path = "/sys" + syspath;
    Bytes copy = value; // the call takes a non-const buffer
    umockdev_testbed_set_attribute_binary(FTestbed, path.c_str(), name, copy.data(),
                                          static_cast<gint>(copy.size()));
}

// ---------------------------------------------------------------------------

namespace {

// The two capabilities that let root pass file permission checks; both lie within the first 32
// bits, the only word that SetOverrides changes.
constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Capabilities are per thread: this changes the calling thread's effective
// set only, and the permitted set keeps them for the way back.
bool SetOverrides(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Turning them on restores only what the permitted set still holds, while turning them off
    // clears them from the effective set.
    data[0].effective = on ? (data[0].effective | (data[0].permitted & kOverrides))
                           : (data[0].effective & ~kOverrides);
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

// Makes the node under the testbed's root unreadable by setting its mode to 0. If stat or chmod
// fails, nothing is recorded and FActive stays false. Root would still pass the check, so as root
// the overrides are dropped as well, and FActive is true only if that worked. The object must be
// destroyed on the thread that made it, since capabilities belong to each thread.
NodeAccessDenied::NodeAccessDenied(const HidTestbed& testbed, const std::string& devnode) {
    gchar* root = umockdev_testbed_get_root_dir(testbed.Get()); // ours to free
    FPath = std::string(root) + devnode;
    g_free(root);
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0 || ::chmod(FPath.c_str(), 0) != 0)
        return;
    FMode = st.st_mode & 07777;
    FCapabilitiesDropped = ::geteuid() == 0 && SetOverrides(false);
    FActive = ::geteuid() != 0 || FCapabilitiesDropped;
}

// Puts back the capabilities that were dropped and then the saved mode. A saved mode of 0 leaves
// the node as it is.
NodeAccessDenied::~NodeAccessDenied() {
    if (FCapabilitiesDropped)
        SetOverrides(true);
    if (FMode != 0)
        ::chmod(FPath.c_str(), FMode);
}

} // namespace kestrine::test
