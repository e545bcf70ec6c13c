#include "tools/cli/CliSession.h"

#include "hid/HidDevice.h"
#include "hid/HidDeviceController.h"
#include "inspect/InterfaceList.h"
#include "interface/InterfaceIdentity.h"
#include "interface/InterfaceWriter.h"
#include "platform/messages.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kcli {

namespace {

// Ctrl-C while a Wait runs, and the SIGTERM of a service manager or the
// SIGHUP of a closed terminal: the signal handler writes one byte to a pipe
// whose other end the event loop watches, so the loop ends as any other
// event would, a run leaves its partial result and every channel off, and
// the device is given back cleanly.
class InterruptWatch {
public:
    explicit InterruptWatch(const std::function<void()>& onInterrupt) {
        if (::pipe(FPipe) != 0)
            return;
        for (int fd : FPipe)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        WriteEnd() = FPipe[1];
        FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this, onInterrupt] {
            char drained[16];
            while (::read(FPipe[0], drained, sizeof drained) > 0) {
            }
            FInterrupted = true;
            onInterrupt();
        });
        struct sigaction action {};
        action.sa_handler = &InterruptWatch::OnSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &action, &FPrevious[i]);
        FInstalled = true;
    }
    ~InterruptWatch() {
        if (FInstalled)
            for (std::size_t i = 0; i < kSignals.size(); ++i)
                ::sigaction(kSignals[i], &FPrevious[i], nullptr);
        FNotifier.reset();
        WriteEnd() = -1;
        for (int fd : FPipe)
            if (fd >= 0)
                ::close(fd);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Interrupted() const { return FInterrupted; }

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

    static int& WriteEnd() {
        static int fd = -1;
        return fd;
    }
    static void OnSignal(int) {
        const int saved = errno;
        const char byte = 1;
        if (WriteEnd() >= 0) [[maybe_unused]]
            const auto written = ::write(WriteEnd(), &byte, 1);
        errno = saved;
    }

    int FPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::array<struct sigaction, kSignals.size()> FPrevious{};
    bool FInstalled = false;
    bool FInterrupted = false;
};

bool IsAllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

WideString Widen(const std::string& utf8) {
    // Paths on the command line: UTF-8 to UTF-16.
    WideString out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        std::size_t extra = 0;
        if (c >= 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        }
        ++i;
        for (std::size_t k = 0; k < extra && i < utf8.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<WCHAR>(0xD800 + (cp >> 10));
            out += static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<WCHAR>(cp);
        }
    }
    return out;
}

bool ParseHex4(const std::string& text, USHORT& value) {
    if (text.size() != 4)
        return false;
    unsigned v = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    value = static_cast<USHORT>(v);
    return true;
}

bool LooksLikeIds(const std::string& selector) {
    return selector.size() >= 9 && selector[4] == ':';
}

} // namespace

Session::Session() = default;

Session::~Session() {
    Release();
    FController.reset();
}

// Handlers are set while the controller loads, as the window does: every
// device it makes takes the unplug handler, and no scan runs before the first
// notification is dispatched.
void Session::Start() {
    FController = std::make_unique<THidDeviceController>(nullptr);
    FController->BeginLoading();
    FController->SetOnEnumerate(MakeMethod(this, &Session::ControllerEnumerate));
    FController->SetOnDeviceUnplug(MakeMethod(this, &Session::DeviceUnplug));
    FController->SetOnDeviceDataError(MakeMethod(this, &Session::DeviceDataError));
    FController->Loaded();
    kplat::ProcessMessages(); // the first scan
    BuildTable();
}

const GUID& Session::HidGuid() const {
    return FController->HidGuid();
}

// What each device says while the controller hands it out (it is accessible
// then); a device that grants no read-write access is opened once more to
// learn why.
bool Session::ControllerEnumerate(THidDevice* HidDev, std::int32_t Idx) {
    DeviceEntry entry;
    entry.path = HidDev->PnPInfo()->DevicePath();
    entry.device = HidDev;
    entry.controllerIndex = Idx;
    entry.hasIds = true;
    entry.vendorId = HidDev->Attributes().VendorID;
    entry.productId = HidDev->Attributes().ProductID;
    entry.version = HidDev->Attributes().VersionNumber;
    entry.manufacturer = HidDev->VendorName();
    entry.product = HidDev->ProductName();
    entry.serialNumber = HidDev->SerialNumber();
    entry.caps = HidDev->Caps();
    if (HidDev->HasReadWriteAccess()) {
        entry.access.access = kinspect::Access::ReadWrite;
    } else {
        entry.access = kinspect::ProbeAccess(entry.path);
        if (entry.access.access != kinspect::Access::QueryOnly) {
            // Opened query-only by the controller a moment ago: say so.
            entry.access.access = kinspect::Access::QueryOnly;
        }
    }
    entry.isInterface = IsInterfaceIdentity(entry.vendorId, entry.productId, entry.product);
    FMade.push_back(std::move(entry));
    return true;
}

// In the setup services' order, which is also the order in which the first
// scan listed the devices it could make.
void Session::BuildTable() {
    FMade.clear();
    FController->Enumerate();
    FDevices.clear();
    for (kinspect::PresentInterface& present : kinspect::PresentInterfaces(HidGuid())) {
        const auto made = std::find_if(FMade.begin(), FMade.end(), [&](const DeviceEntry& e) {
            return e.path == present.path;
        });
        DeviceEntry entry;
        if (made != FMade.end()) {
            entry = *made;
        } else {
            entry.path = present.path;
            entry.hasIds = present.hasIds;
            entry.vendorId = present.vendorId;
            entry.productId = present.productId;
            entry.access = kinspect::ProbeAccess(present.path);
            if (entry.access.access != kinspect::Access::None)
                continue; // came after the scan: the next run lists it
        }
        entry.index = FDevices.size();
        FDevices.push_back(std::move(entry));
    }
}

const DeviceEntry* Session::Find(const std::string& selector, std::string& error) const {
    if (selector == "interface")
        return FindInterface(error);
    if (IsAllDigits(selector)) {
        const unsigned long long index = std::stoull(selector.size() > 18 ? "999999999" : selector);
        if (index < FDevices.size())
            return &FDevices[index];
        const std::size_t present = FDevices.size();
        error = "aucun périphérique d'indice " + selector + " (" + std::to_string(present) +
                (present > 1 ? " présents" : " présent") + " ; voir kestrine256-cli list)";
        return nullptr;
    }
    if (LooksLikeIds(selector))
        return FindByIds(selector, error);
    const WideString path = Widen(selector);
    for (const DeviceEntry& entry : FDevices)
        if (entry.path == path)
            return &entry;
    error = "aucun périphérique HID de chemin « " + selector + " »";
    return nullptr;
}

// "interface" names a recognised interface only, chosen as the window
// chooses; a device with the interface's IDs alone is reached by its index
// or its IDs, so that a script never drives another board by mistake.
const DeviceEntry* Session::FindInterface(std::string& error) const {
    const auto chosen =
        SelectInterface(FDevices.size(), [this](std::size_t i) { return FDevices[i].isInterface; });
    if (chosen)
        return &FDevices[*chosen];
    const bool idsAlone = std::any_of(FDevices.begin(), FDevices.end(), [](const DeviceEntry& e) {
        return e.hasIds && HasInterfaceIds(e.vendorId, e.productId);
    });
    error = idsAlone ? "interface 256 voies non détectée : le périphérique 1234:0001 présent "
                       "n'a pas le nom de produit de l'interface (désignez-le par son indice "
                       "ou 1234:0001 pour l'atteindre tout de même)"
                     : "interface 256 voies non détectée (aucun périphérique 1234:0001)";
    return nullptr;
}

const DeviceEntry* Session::FindByIds(const std::string& selector, std::string& error) const {
    USHORT vid = 0;
    USHORT pid = 0;
    std::size_t wanted = 0;
    const std::size_t hash = selector.find('#');
    const std::string ids = selector.substr(0, hash);
    const std::string nth = hash == std::string::npos ? "0" : selector.substr(hash + 1);
    if (ids.size() != 9 || !ParseHex4(ids.substr(0, 4), vid) || !ParseHex4(ids.substr(5, 4), pid) ||
        !IsAllDigits(nth) || nth.size() > 6) {
        error = "périphérique invalide : « " + selector +
                " » (attendu : interface, un indice, VID:PID[#n] ou un chemin)";
        return nullptr;
    }
    wanted = std::stoul(nth);
    std::size_t seen = 0;
    for (const DeviceEntry& entry : FDevices) {
        if (!entry.hasIds || entry.vendorId != vid || entry.productId != pid)
            continue;
        if (seen++ == wanted)
            return &entry;
    }
    error = seen == 0 ? "aucun périphérique " + ids
                      : "aucun périphérique " + ids + "#" + nth + " (" + std::to_string(seen) +
                            " présent" + (seen > 1 ? "s" : "") + ", numérotés à partir de 0)";
    return nullptr;
}

THidDevice* Session::Hold(const DeviceEntry& entry) {
    Release();
    FLost = false;
    if (entry.device == nullptr)
        return nullptr;
    THidDevice* taken = nullptr;
    if (!FController->CheckOutByIndex(taken, entry.controllerIndex) || taken != entry.device) {
        if (taken != nullptr)
            FController->CheckIn(taken);
        return nullptr;
    }
    FHeld = taken;
    FWriter = std::make_shared<TInterfaceWriter>(FHeld);
    // A device does not take the controller's data-error handler when it is made.
    FHeld->SetOnDataError(MakeMethod(this, &Session::DeviceDataError));
    return FHeld;
}

// Reports and errors still delivered while the read thread stops are dropped.
void Session::Release() {
    FReportSink = nullptr;
    if (FWriter) {
        // The last report started (a run's every-channel-off) still reaches
        // a device that is there; the writer goes before the device.
        if (FHeld != nullptr && FHeld->IsPluggedIn())
            FWriter->WaitIdle(FWriter->Bound());
        FWriter.reset();
    }
    if (FHeld != nullptr && FController)
        FController->CheckIn(FHeld); // stops its read thread; leaves FHeld none
    FHeld = nullptr;
    FPendingError.reset();
}

bool Session::ConfirmLost(DWORD error) {
    if (FLost)
        return true;
    if (!kinspect::IsDeviceGoneError(error))
        return false;
    kplat::ProcessMessages(); // a removal waiting to be scanned
    if (!FLost && FHeld != nullptr &&
        kinspect::ProbeAccess(FHeld->PnPInfo()->DevicePath()).access == kinspect::Access::None)
        MarkLost();
    return FLost;
}

void Session::MarkLost() {
    if (FLost)
        return;
    FLost = true;
    if (FOnLost)
        FOnLost();
}

void Session::Listen(ReportSink sink) {
    FReportSink = std::move(sink);
    if (FHeld != nullptr)
        FHeld->SetOnData(MakeMethod(this, &Session::DeviceData));
}

Session::WaitResult Session::Wait(const std::function<bool()>& done, int timeoutMs,
                                  bool interruptible) {
    QEventLoop loop;
    FLoop = &loop;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    if (timeoutMs > 0)
        timer.start(timeoutMs);
    std::unique_ptr<InterruptWatch> interrupt;
    if (interruptible)
        interrupt = std::make_unique<InterruptWatch>([&loop] { loop.quit(); });
    WaitResult result = WaitResult::Done;
    for (;;) {
        if (FPendingError) {
            const DWORD error = *FPendingError;
            FPendingError.reset();
            if (ConfirmLost(error)) {
                Release();
            } else {
                FReadError = error;
                result = WaitResult::ReadError;
                break;
            }
        }
        if (FLost) {
            result = WaitResult::Lost;
            break;
        }
        if (done()) {
            result = WaitResult::Done;
            break;
        }
        if (timedOut) {
            result = WaitResult::TimedOut;
            break;
        }
        if (interrupt && interrupt->Interrupted()) {
            result = WaitResult::Interrupted;
            break;
        }
        loop.exec();
    }
    FLoop = nullptr;
    return result;
}

void Session::Stop() {
    if (FLoop != nullptr)
        FLoop->quit();
}

// The held device went away: given back at once, which releases it and ends
// its read thread (which would otherwise keep failing to start reads).
void Session::DeviceUnplug(THidDevice* HidDev) {
    if (HidDev != FHeld || FHeld == nullptr)
        return;
    MarkLost();
    Release();
    Stop();
}

void Session::DeviceData(THidDevice* HidDev, BYTE ReportID, const void* Data, WORD Size) {
    if (HidDev != FHeld || !FReportSink)
        return;
    std::vector<BYTE> report(1 + std::size_t{Size});
    report[0] = ReportID;
    if (Data != nullptr && Size > 0)
        std::copy_n(static_cast<const BYTE*>(Data), Size, report.begin() + 1);
    FReportSink(report);
    Stop();
}

void Session::DeviceDataError(THidDevice* HidDev, DWORD Error) {
    if (HidDev != FHeld || FPendingError)
        return;
    FPendingError = Error;
    Stop();
}

} // namespace kcli
