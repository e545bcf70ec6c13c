// The 256-channel interface, as a simulated device, and its faults.
#include "platform/sim/simbus.h"
#include "platform/sim/simfaults.h"

#include <algorithm>
#include <charconv>

namespace kplat::sim {

namespace {

// Vendor page, one application collection, 64 data bytes in and out, no
// report IDs: caps lengths 65 and 65.
const std::vector<BYTE> kDescriptor{
    0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x02,       //   Usage (2)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x95, 0x40,       //   Report Count (64)
    0x09, 0x03,       //   Usage (3)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

constexpr std::size_t kDataBytes = 64;
constexpr std::size_t kAcknowledgementBytes = 32;
constexpr long kMaxSlowMs = 60000;

bool ValidChannel(int channel) {
    return channel >= 0 && channel < SimInterfaceFaults::kChannels;
}

// The acknowledgement bits repeat the 256 command bits (data bytes 0..31).
std::vector<BYTE> Echo(const std::vector<BYTE>& command) {
    std::vector<BYTE> ack(1 + kDataBytes, 0);
    const std::size_t available = command.size() > 1 ? command.size() - 1 : 0;
    std::copy_n(command.begin() + 1, std::min(available, kAcknowledgementBytes), ack.begin() + 1);
    return ack;
}

bool Bit(const std::vector<BYTE>& report, int channel) {
    return (report[1 + static_cast<std::size_t>(channel / 8)] >> (channel % 8)) & 1;
}

void SetBit(std::vector<BYTE>& report, int channel, bool on) {
    BYTE& byte = report[1 + static_cast<std::size_t>(channel / 8)];
    const auto mask = static_cast<BYTE>(1u << (channel % 8));
    byte = static_cast<BYTE>(on ? (byte | mask) : (byte & ~mask));
}

// A whole decimal number in [low, high].
bool Number(std::string_view text, long low, long high, long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

} // namespace

bool SimInterfaceFaults::SetStuck(int channel, std::optional<bool> level) {
    if (!ValidChannel(channel))
        return false;
    std::lock_guard guard(FLock);
    if (level)
        FStuck[channel] = *level;
    else
        FStuck.erase(channel);
    return true;
}

bool SimInterfaceFaults::SetCoupled(int a, int b, bool coupled) {
    if (!ValidChannel(a) || !ValidChannel(b) || a == b)
        return false;
    std::lock_guard guard(FLock);
    const auto pair = std::minmax(a, b);
    if (coupled)
        FCoupled.insert(pair);
    else
        FCoupled.erase(pair);
    return true;
}

bool SimInterfaceFaults::SetNoAcknowledgement(int channel, bool on) {
    if (!ValidChannel(channel))
        return false;
    std::lock_guard guard(FLock);
    if (on)
        FNoAck.insert(channel);
    else
        FNoAck.erase(channel);
    return true;
}

void SimInterfaceFaults::SetSlowAcknowledgement(std::chrono::milliseconds extra) {
    std::lock_guard guard(FLock);
    FSlow = std::max(extra, std::chrono::milliseconds{0});
}

void SimInterfaceFaults::Clear() {
    std::lock_guard guard(FLock);
    FStuck.clear();
    FCoupled.clear();
    FNoAck.clear();
    FSlow = std::chrono::milliseconds{0};
}

bool SimInterfaceFaults::Empty() const {
    std::lock_guard guard(FLock);
    return FStuck.empty() && FCoupled.empty() && FNoAck.empty() && FSlow.count() == 0;
}

bool SimInterfaceFaults::Apply(const std::string& text, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = why + ": " + text;
        return false;
    };
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return fail("forme attendue TYPE:VALEUR");
    const std::string kind = text.substr(0, colon);
    const std::string_view value = std::string_view(text).substr(colon + 1);
    long n = 0;
    long m = 0;
    if (kind == "stuck0" || kind == "stuck1" || kind == "noack") {
        if (!Number(value, 0, kChannels - 1, n))
            return fail("voie attendue, de 0 à 255");
        if (kind == "noack")
            return SetNoAcknowledgement(static_cast<int>(n));
        return SetStuck(static_cast<int>(n), kind == "stuck1");
    }
    if (kind == "couple") {
        const auto comma = value.find(',');
        if (comma == std::string_view::npos ||
            !Number(value.substr(0, comma), 0, kChannels - 1, n) ||
            !Number(value.substr(comma + 1), 0, kChannels - 1, m) || n == m)
            return fail("deux voies différentes attendues, de 0 à 255");
        return SetCoupled(static_cast<int>(n), static_cast<int>(m));
    }
    if (kind == "slow") {
        if (!Number(value, 0, kMaxSlowMs, n))
            return fail("millisecondes attendues, de 0 à 60000");
        SetSlowAcknowledgement(std::chrono::milliseconds(n));
        return true;
    }
    return fail("défaut inconnu (stuck0, stuck1, couple, noack, slow)");
}

std::vector<std::string> SimInterfaceFaults::Describe() const {
    std::lock_guard guard(FLock);
    std::vector<std::string> faults;
    for (const auto& [channel, level] : FStuck)
        faults.push_back((level ? "stuck1:" : "stuck0:") + std::to_string(channel));
    for (const auto& [a, b] : FCoupled)
        faults.push_back("couple:" + std::to_string(a) + "," + std::to_string(b));
    for (int channel : FNoAck)
        faults.push_back("noack:" + std::to_string(channel));
    if (FSlow.count() > 0)
        faults.push_back("slow:" + std::to_string(FSlow.count()));
    return faults;
}

std::optional<std::vector<BYTE>>
SimInterfaceFaults::Answer(const std::vector<BYTE>& command,
                           std::chrono::milliseconds& extraDelay) const {
    std::vector<BYTE> ack = Echo(command);
    std::lock_guard guard(FLock);
    extraDelay = FSlow;
    for (int channel : FNoAck)
        if (Bit(ack, channel))
            return std::nullopt;
    // The shorts act on the commands, the stuck channels on what is read.
    const std::vector<BYTE> commanded = ack;
    for (const auto& [a, b] : FCoupled) {
        const bool either = Bit(commanded, a) || Bit(commanded, b);
        SetBit(ack, a, either);
        SetBit(ack, b, either);
    }
    for (const auto& [channel, level] : FStuck)
        SetBit(ack, channel, level);
    return ack;
}

SimDeviceModel Kestrine256Interface(std::chrono::milliseconds ackDelay) {
    return Kestrine256Interface(nullptr, ackDelay);
}

SimDeviceModel Kestrine256Interface(std::shared_ptr<SimInterfaceFaults> faults,
                                    std::chrono::milliseconds ackDelay) {
    SimDeviceModel model;
    model.VendorID = 0x1234;
    model.ProductID = 0x0001;
    model.VersionNumber = 0x0100;
    model.Manufacturer = u"Ateliers Kestrine";
    model.Product = u"Quivane 256 canaux";
    model.SerialNumber = u"KQ256-000001";
    model.ReportDescriptor = kDescriptor;
    model.OnOutputReport = [ackDelay, faults](const std::vector<BYTE>& command) {
        if (!faults)
            return std::vector<SimResponse>{SimResponse{Echo(command), ackDelay}};
        std::chrono::milliseconds extra{0};
        auto ack = faults->Answer(command, extra);
        if (!ack)
            return std::vector<SimResponse>{};
        return std::vector<SimResponse>{SimResponse{std::move(*ack), ackDelay + extra}};
    };
    return model;
}

} // namespace kplat::sim
