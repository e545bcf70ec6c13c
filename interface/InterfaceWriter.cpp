#include "interface/InterfaceWriter.h"

#include "hid/HidDevice.h"
#include "interface/InterfaceIdentity.h"

#include <algorithm>

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(20);
constexpr auto kPollInterval = std::chrono::milliseconds(1);

DWORD Millis(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms <= 0 ? 0 : static_cast<DWORD>(ms);
}

} // namespace

// A write from its start to its end. It outlives a writer destroyed while the
// device still holds it, so that its buffer stays valid until the system lets
// go of it.
struct TInterfaceWriter::TFlight {
    THidDevice* Device = nullptr;
    std::shared_ptr<std::vector<BYTE>> Buffer;
    Clock::time_point Deadline;
    bool Cancelled = false; // CancelIO asked, the end not seen yet
    bool ByCaller = false;  // given up by the caller rather than by the bound
    bool Done = false;      // the completion routine ran
    TWriteEnd End;
};

// The completion routine finds its write through the device that the
// overlapped record carries. Routines run in their starting order, so a write
// that a closed handle aborted is matched before a newer write of a device
// made later at the same address.
std::vector<std::shared_ptr<TInterfaceWriter::TFlight>>& TInterfaceWriter::InFlight() {
    static std::vector<std::shared_ptr<TFlight>> flights;
    return flights;
}

void WINAPI TInterfaceWriter::Completed(DWORD Error, DWORD Bytes, LPOVERLAPPED Overlapped) {
    auto& flights = InFlight();
    const auto device =
        static_cast<THidDevice*>(Overlapped != nullptr ? Overlapped->hEvent : nullptr);
    const auto it = std::find_if(flights.begin(), flights.end(),
                                 [device](const auto& f) { return f->Device == device; });
    if (it == flights.end())
        return;
    TFlight& flight = **it;
    flight.Done = true;
    flight.End.Bytes = Bytes;
    flight.End.Error = Error;
    // A write that the bound or the caller cancelled says so, whatever code
    // the system gave the cancelled transfer.
    if (flight.Cancelled && Error != ERROR_SUCCESS)
        flight.End.Error = flight.ByCaller ? ERROR_OPERATION_ABORTED : ERROR_TIMEOUT;
    flights.erase(it);
}

TInterfaceWriter::TInterfaceWriter(THidDevice* HidDev, std::chrono::milliseconds Bound)
    : FDevice(HidDev), FBound(Bound), FBuffer(std::make_shared<std::vector<BYTE>>()),
      FAlive(std::make_shared<bool>(true)) {
    FPoll.setTimerType(Qt::PreciseTimer);
    FPoll.setInterval(kPollInterval);
    QObject::connect(&FPoll, &QTimer::timeout, [this] { Poll(); });
}

TInterfaceWriter::~TInterfaceWriter() {
    *FAlive = false;
    FEnded = nullptr;
    FPoll.stop();
    if (FFlight && !FFlight->Done) {
        FFlight->ByCaller = true;
        WaitEnd(Clock::now(), {});
    }
}

void TInterfaceWriter::Pad(const BYTE* Report, std::size_t Length) {
    const std::size_t length = FDevice->Caps().OutputReportByteLength;
    // A new buffer for each write: a cancelled one may still be held.
    FBuffer = std::make_shared<std::vector<BYTE>>(length, BYTE{0});
    std::copy_n(Report, std::min(length, Length), FBuffer->begin());
}

bool TInterfaceWriter::Begin(const BYTE* Report, std::size_t Length, TWriteEnd& End) {
    End = TWriteEnd{};
    if (FFlight && !FFlight->Done)
        WaitEnd(Clock::now() + FBound, {});
    if (FFlight && !FFlight->Done) {
        // Still held by the device after its cancel: its buffer and the
        // device's overlapped record are not ours to reuse yet.
        End.Error = ERROR_BUSY;
        return false;
    }
    if (FFlight && FEnded) {
        // Whoever started the write before still hears of its end, from the
        // event loop as always.
        QTimer::singleShot(0, [alive = FAlive, ended = std::move(FEnded), end = FFlight->End] {
            if (*alive)
                ended(end);
        });
    }
    FEnded = nullptr;
    FFlight.reset();
    if (FDevice == nullptr || !FDevice->IsPluggedIn()) {
        End.Error = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    Pad(Report, Length);
    if (FBuffer->empty()) {
        End.Error = ERROR_INVALID_PARAMETER; // the device has no output report
        return false;
    }
    auto flight = std::make_shared<TFlight>();
    flight->Device = FDevice;
    flight->Buffer = FBuffer;
    flight->Deadline = Clock::now() + FBound;
    InFlight().push_back(flight);
    SetLastError(ERROR_SUCCESS);
    if (!FDevice->WriteFileEx(FBuffer->data(), static_cast<DWORD>(FBuffer->size()), &Completed)) {
        InFlight().pop_back();
        End.Error = GetLastError();
        // Refused before any system call (the device is no longer held).
        if (End.Error == ERROR_SUCCESS)
            End.Error = ERROR_INVALID_HANDLE;
        return false;
    }
    FFlight = std::move(flight);
    return true;
}

TWriteEnd TInterfaceWriter::Write(const BYTE* Report, std::size_t Length,
                                  const std::function<bool()>& Interrupted) {
    TWriteEnd end;
    if (!Begin(Report, Length, end))
        return end;
    WaitEnd(FFlight->Deadline, Interrupted);
    if (!FFlight->Done) // cancelled, and the device still holds it
        return TWriteEnd{FFlight->ByCaller ? ERROR_OPERATION_ABORTED : ERROR_TIMEOUT, 0};
    end = FFlight->End;
    FFlight.reset();
    return end;
}

bool TInterfaceWriter::Start(const BYTE* Report, std::size_t Length, TEnded Ended, TWriteEnd& End) {
    if (!Begin(Report, Length, End))
        return false;
    FEnded = std::move(Ended);
    // The data of a device that takes it at once moves in this wait.
    SleepEx(0, TRUE);
    FPoll.start();
    return true;
}

// Alertable waits until the write ends; past Deadline (or when the caller
// gives up) it is cancelled and waited for a little longer.
void TInterfaceWriter::WaitEnd(Clock::time_point Deadline,
                               const std::function<bool()>& Interrupted) {
    TFlight& flight = *FFlight;
    while (!flight.Done && !flight.Cancelled) {
        const auto now = Clock::now();
        if (now >= Deadline)
            break;
        if (Interrupted && Interrupted()) {
            flight.ByCaller = true;
            break;
        }
        SleepEx(Millis(std::min<Clock::duration>(Deadline - now, kWaitSlice)), TRUE);
    }
    if (flight.Done)
        return;
    if (!flight.Cancelled) {
        flight.Cancelled = true;
        FDevice->CancelIO(omhWrite);
    }
    const auto grace = Clock::now() + kCancelGrace;
    while (!flight.Done && Clock::now() < grace)
        SleepEx(Millis(std::min<Clock::duration>(grace - Clock::now(), kWaitSlice)), TRUE);
}

bool TInterfaceWriter::Settle() {
    if (!FFlight)
        return false;
    TFlight& flight = *FFlight;
    if (!flight.Done)
        SleepEx(0, TRUE);
    if (!flight.Done && !flight.Cancelled && Clock::now() >= flight.Deadline) {
        flight.Cancelled = true;
        FDevice->CancelIO(omhWrite);
        SleepEx(0, TRUE);
    }
    return !flight.Done;
}

void TInterfaceWriter::Poll() {
    if (Settle())
        return;
    FPoll.stop();
    DeliverEnd();
}

// The end of a write that has ended goes to whoever started it, once.
void TInterfaceWriter::DeliverEnd() {
    if (!FFlight)
        return;
    const TWriteEnd end = FFlight->End;
    FFlight.reset();
    TEnded ended = std::move(FEnded);
    FEnded = nullptr;
    if (ended)
        ended(end); // may destroy the writer
}

void TInterfaceWriter::Cancel() {
    FEnded = nullptr;
    if (!FFlight || FFlight->Done) {
        if (FFlight)
            FFlight.reset();
        FPoll.stop();
        return;
    }
    FFlight->ByCaller = true;
    if (!FFlight->Cancelled) {
        FFlight->Cancelled = true;
        FDevice->CancelIO(omhWrite);
    }
    SleepEx(0, TRUE);
    if (FFlight->Done) {
        FFlight.reset();
        FPoll.stop();
    }
    // Otherwise the poll keeps looking for its end, which nobody is told of.
}

void TInterfaceWriter::Forget() {
    FEnded = nullptr;
}

bool TInterfaceWriter::Busy() const {
    return FFlight && !FFlight->Done;
}

bool TInterfaceWriter::WaitIdle(std::chrono::milliseconds Timeout) {
    if (!Busy())
        return true;
    WaitEnd(std::min(FFlight->Deadline, Clock::now() + Timeout), {});
    const bool idle = !Busy();
    if (idle) {
        // The end was seen here: whoever started the write still hears of it.
        FPoll.start();
    }
    return idle;
}

bool HasInterfaceIds(THidDevice* HidDev) {
    if (HidDev == nullptr)
        return false;
    const HIDD_ATTRIBUTES& attributes = HidDev->Attributes();
    return HasInterfaceIds(attributes.VendorID, attributes.ProductID);
}

bool IsInterface(THidDevice* HidDev) {
    return HasInterfaceIds(HidDev) && HasInterfaceWord(HidDev->ProductName());
}
