// The 256-channel interface, as a simulated device, and its faults.
#include "platform/sim/simbus.h"
#include "platform/sim/simfaults.h"

#include <algorithm>
#include <charconv>
#include <string_view>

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

// Reports are one leading byte (0, as the descriptor has no report IDs) plus these data bytes: 65
// bytes in all, matching the caps lengths.
constexpr std::size_t kDataBytes = 64;
// 256 channels at 8 bits a byte: only these leading data bytes carry channel bits, in the
// acknowledgement and in the command key.
constexpr std::size_t kAcknowledgementBytes = 32;
constexpr long kMaxSlowMs = 60000;

// Channels run from 0 to kChannels - 1; SetStuck and SetNoAcknowledgement refuse others before
// taking the lock.
bool ValidChannel(int channel) {
    return channel >= 0 && channel < SimInterfaceFaults::kChannels;
}

// The acknowledgement bits repeat the 256 command bits (data bytes 0..31).
std::vector<BYTE> Echo(const std::vector<BYTE>& command) {
    // The acknowledgement is always 65 bytes, zero-filled. Byte 0 stays 0, and at most 32 command
    // bytes after byte 0 are copied. A 10-byte command fills ack[1..9] and leaves the rest 0.
    std::vector<BYTE> ack(1 + kDataBytes, 0);
    const std::size_t available = command.size() > 1 ? command.size() - 1 : 0;
    std::copy_n(command.begin() + 1, std::min(available, kAcknowledgementBytes), ack.begin() + 1);
    return ack;
}

// Channel c is bit c % 8 of byte 1 + c / 8. Channel 13 is byte 2, bit 5. The caller makes sure the
// report reaches that byte.
bool Bit(const std::vector<BYTE>& report, int channel) {
    return (report[1 + static_cast<std::size_t>(channel / 8)] >> (channel % 8)) & 1;
}

// Same mapping as Bit; clears or sets only that one bit.
void SetBit(std::vector<BYTE>& report, int channel, bool on) {
    BYTE& byte = report[1 + static_cast<std::size_t>(channel / 8)];
    const auto mask = static_cast<BYTE>(1u << (channel % 8));
    byte = static_cast<BYTE>(on ? (byte | mask) : (byte & ~mask));
}

// A whole decimal number in [low, high].
bool Number(std::string_view text, long low, long high, long& value) {
    // from_chars accepts no leading '+' or spaces. Requiring ptr == end rejects trailing text, so
    // "12x" fails. A negative number parses but fails the range when low is 0.
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

// A probability in (0, 1], decimal with a point.
bool Probability(std::string_view text, double& value) {
    // Fixed format stops at an exponent, so "5e-2" leaves text unparsed and fails. "0" fails the
    // open lower end; "1" passes.
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return ec == std::errc() && ptr == end && !text.empty() && value > 0.0 && value <= 1.0;
}

std::string Shortest(double value) {
    char text[32];
    // to_chars without a format gives the shortest text that reads back to the same value: 0.05
    // prints as "0.05", not to_string's "0.050000".
    const auto [ptr, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, ptr) : std::to_string(value);
}

// Channels separated by commas, at least two, all different.
bool ChannelList(std::string_view text, std::set<int>& channels) {
    // Each item runs up to the next comma; the last runs to the end (substr with npos). "3,,4"
    // fails on the empty item. "3" fails with a count of 1. "3,3" counts 2 but leaves one member,
    // so duplicates fail.
    std::size_t count = 0;
    while (true) {
        const auto comma = text.find(',');
        long n = 0;
        if (!Number(text.substr(0, comma), 0, SimInterfaceFaults::kChannels - 1, n))
            return false;
        channels.insert(static_cast<int>(n));
        ++count;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return count >= 2 && channels.size() == count;
}

// SplitMix64's finaliser over the draw's inputs: a uniform value in [0, 1).
double Draw(std::uint64_t seed, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    // Each part is mixed into the running value in turn, and the top 53 bits are scaled by 2^-53.
    // The same seed and inputs always give the same value, so a fault pattern repeats exactly
    // under a given seed.
    std::uint64_t z = seed;
    for (std::uint64_t part : {a, b, c}) {
        z += 0x9E3779B97F4A7C15ull ^ part;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
    }
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

std::uint64_t KeyOf(const std::vector<BYTE>& command) {
    // FNV-1a over data bytes 1..32 only. Byte 0 and any bytes past the channel bits do not change
    // the key, so two commands with the same channel bits are the same command here.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::size_t i = 1; i < command.size() && i <= kAcknowledgementBytes; ++i) {
        hash ^= command[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Draws are XORed with these so drop and flip draws for one command are independent. Flips also
// XOR in the channel, giving each channel its own draw.
constexpr std::uint64_t kDropDraw = 0x64726F70ull; // what each draw is for
constexpr std::uint64_t kFlipDraw = 0x666C6970ull;

} // namespace

// What a channel reads through, for telling contradictions.
bool SimInterfaceFaults::Check(const Faults& faults, std::string& why) {
    // Every channel may carry one read-through behaviour. Claiming it again with the same text is
    // allowed, so two drives onto one channel pass. Another text fails, naming the earlier claim
    // first in the order stuck, flip, net, drive. Drivers, NoAck, lag, drop and slow claim
    // nothing. Example: stuck1:5 then flip:5:0.1 gives "collée à 1 et intermittente".
    std::map<int, std::string> readsThrough;
    const auto claim = [&](int channel, const std::string& fault) {
        const auto [it, fresh] = readsThrough.emplace(channel, fault);
        if (fresh || it->second == fault)
            return true;
        why = "défauts contradictoires sur la voie " + std::to_string(channel) + " : " +
              it->second + " et " + fault;
        return false;
    };
    for (const auto& [channel, level] : faults.Stuck)
        if (!claim(channel, level ? "collée à 1" : "collée à 0"))
            return false;
    for (const auto& [channel, p] : faults.Flips)
        if (!claim(channel, "intermittente"))
            return false;
    for (const Net& net : faults.Nets)
        for (int channel : net.Members)
            if (!claim(channel,
                       net.Kind == Wiring::Or ? "court-circuit (OU)" : "court-circuit (ET)"))
                return false;
    for (const auto& [driver, driven] : faults.Drives)
        if (!claim(driven, "entraînée par une autre voie"))
            return false;
    return true;
}

bool SimInterfaceFaults::Parse(const std::string& text, Faults& faults, std::string& why) const {
    // The text splits at its first colon, so "flip:N:P" keeps its second colon in value. Faults is
    // added to, not replaced, and messages go to why.
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        why = "forme attendue TYPE:VALEUR";
        return false;
    }
    const std::string kind = text.substr(0, colon);
    const std::string_view value = std::string_view(text).substr(colon + 1);
    long n = 0;
    long m = 0;
    if (kind == "stuck0" || kind == "stuck1" || kind == "noack") {
        if (!Number(value, 0, kChannels - 1, n)) {
            why = "voie attendue, de 0 à 255";
            return false;
        }
        // Stuck is keyed by channel, so an opposite level would overwrite the old one without
        // Check seeing a contradiction; it is refused here instead. The same level again is
        // accepted.
        if (kind == "noack")
            faults.NoAck.insert(static_cast<int>(n));
        else if (const auto it = faults.Stuck.find(static_cast<int>(n));
                 it != faults.Stuck.end() && it->second != (kind == "stuck1")) {
            why = "défauts contradictoires sur la voie " + std::to_string(n) +
                  " : collée à 0 et collée à 1";
            return false;
        } else
            faults.Stuck[static_cast<int>(n)] = kind == "stuck1";
        return true;
    }
    if (kind == "short" || kind == "short-and" || kind == "couple") {
        std::set<int> channels;
        // "couple" is an OR short of exactly two channels; "short" and "short-and" take two or
        // more.
        if (!ChannelList(value, channels) || (kind == "couple" && channels.size() != 2)) {
            why = kind == "couple" ? "deux voies différentes attendues, de 0 à 255"
                                   : "au moins deux voies différentes attendues, de 0 à 255, "
                                     "séparées par des virgules";
            return false;
        }
        const Wiring wiring = kind == "short-and" ? Wiring::And : Wiring::Or;
        // Overlapping nets of one wiring are one net.
        Net merged{channels, wiring};
        // Existing nets of one wiring stay disjoint, so the new net absorbs each one it touches.
        // With OR nets {1,2} and {5,6}, short:2,5 leaves one net {1,2,5,6}. Nets of the other
        // wiring are kept as they are, and Check then rejects a channel shared across wirings. The
        // merged net goes last.
        std::vector<Net> kept;
        for (Net& net : faults.Nets) {
            const bool overlaps = std::any_of(net.Members.begin(), net.Members.end(),
                                              [&](int c) { return merged.Members.count(c) != 0; });
            if (overlaps && net.Kind == wiring)
                merged.Members.insert(net.Members.begin(), net.Members.end());
            else
                kept.push_back(std::move(net));
        }
        kept.push_back(std::move(merged));
        faults.Nets = std::move(kept);
        return true;
    }
    if (kind == "drive") {
        const auto arrow = value.find('>');
        if (arrow == std::string_view::npos ||
            !Number(value.substr(0, arrow), 0, kChannels - 1, n) ||
            !Number(value.substr(arrow + 1), 0, kChannels - 1, m) || n == m) {
            why = "forme attendue drive:N>M, deux voies différentes de 0 à 255";
            return false;
        }
        // A drive between two channels already in one net is refused. Drives is a set, so
        // repeating a drive adds nothing.
        for (const Net& net : faults.Nets)
            if (net.Members.count(static_cast<int>(n)) != 0 &&
                net.Members.count(static_cast<int>(m)) != 0) {
                why = "les voies " + std::to_string(n) + " et " + std::to_string(m) +
                      " sont déjà en court-circuit";
                return false;
            }
        faults.Drives.insert({static_cast<int>(n), static_cast<int>(m)});
        return true;
    }
    if (kind == "flip") {
        const auto second = value.find(':');
        double p = 0;
        if (second == std::string_view::npos ||
            !Number(value.substr(0, second), 0, kChannels - 1, n) ||
            !Probability(value.substr(second + 1), p)) {
            why = "forme attendue flip:N:P, une voie de 0 à 255 et une probabilité de plus de 0 "
                  "à 1 (0.05)";
            return false;
        }
        // Flips is a map, so a second probability for a channel would overwrite the first; it is
        // refused unless equal.
        const auto [it, fresh] = faults.Flips.emplace(static_cast<int>(n), p);
        if (!fresh && it->second != p) {
            why = "la voie " + std::to_string(n) + " est déjà intermittente avec la probabilité " +
                  Shortest(it->second);
            return false;
        }
        return true;
    }
    if (kind == "lag") {
        if (!Number(value, 1, kMaxLag, n)) {
            why = "nombre de commandes de retard attendu, de 1 à " + std::to_string(kMaxLag);
            return false;
        }
        // Lag, drop and slow replace their earlier value rather than add to it.
        faults.Lag = static_cast<int>(n);
        return true;
    }
    if (kind == "drop") {
        double p = 0;
        if (!Probability(value, p)) {
            why = "probabilité attendue, de plus de 0 à 1 (0.05)";
            return false;
        }
        faults.Drop = p;
        return true;
    }
    if (kind == "slow") {
        if (!Number(value, 0, kMaxSlowMs, n)) {
            why = "millisecondes attendues, de 0 à 60000";
            return false;
        }
        faults.Slow = std::chrono::milliseconds(n);
        return true;
    }
    why = "défaut inconnu (stuck0, stuck1, short, short-and, couple, drive, noack, flip, lag, "
          "drop, slow)";
    return false;
}

bool SimInterfaceFaults::Apply(const std::string& text, std::string* error) {
    // Parse and Check work on a copy under the lock, so a rejected text leaves the active faults
    // unchanged. The error is "why : text".
    std::lock_guard guard(FLock);
    Faults faults = FFaults;
    std::string why;
    if (!Parse(text, faults, why) || !Check(faults, why)) {
        if (error != nullptr)
            *error = why + " : " + text;
        return false;
    }
    FFaults = std::move(faults);
    return true;
}

// A level sets the channel stuck, replacing any opposite level; nullopt removes it. This returns
// false, changing nothing, when the channel is invalid or Check finds a contradiction, such as a
// flip on that channel.
bool SimInterfaceFaults::SetStuck(int channel, std::optional<bool> level) {
    if (!ValidChannel(channel))
        return false;
    std::lock_guard guard(FLock);
    Faults faults = FFaults;
    if (level)
        faults.Stuck[channel] = *level;
    else
        faults.Stuck.erase(channel);
    std::string why;
    if (!Check(faults, why))
        return false;
    FFaults = std::move(faults);
    return true;
}

bool SimInterfaceFaults::SetNoAcknowledgement(int channel, bool on) {
    if (!ValidChannel(channel))
        return false;
    std::lock_guard guard(FLock);
    // No Check is needed: NoAck claims no channel in Check.
    if (on)
        FFaults.NoAck.insert(channel);
    else
        FFaults.NoAck.erase(channel);
    return true;
}

void SimInterfaceFaults::SetSlowAcknowledgement(std::chrono::milliseconds extra) {
    std::lock_guard guard(FLock);
    // Negative delays are clamped to 0, which turns the slowdown off.
    FFaults.Slow = std::max(extra, std::chrono::milliseconds{0});
}

void SimInterfaceFaults::SetSeed(std::uint64_t seed) {
    std::lock_guard guard(FLock);
    // Restarting makes the draw history start afresh, so the same command sequence replays
    // identically under the new seed.
    FSeed = seed;
    Restart();
}

std::uint64_t SimInterfaceFaults::Seed() const {
    std::lock_guard guard(FLock);
    return FSeed;
}

void SimInterfaceFaults::Restart() {
    // Called only with FLock held (SetSeed, Clear). It drops any lagged answers still queued and
    // forgets occurrence counts and the retry state.
    FLagged.clear();
    FOccurrences.clear();
    FLastKey.reset();
    FLastOccurrence = 0;
    FRepeats = 0;
}

void SimInterfaceFaults::Clear() {
    std::lock_guard guard(FLock);
    FFaults = Faults{};
    Restart();
}

bool SimInterfaceFaults::Empty() const {
    std::lock_guard guard(FLock);
    const Faults& f = FFaults;
    // True only when every kind of fault is at its default.
    return f.Stuck.empty() && f.Nets.empty() && f.Drives.empty() && f.NoAck.empty() &&
           f.Flips.empty() && f.Lag == 0 && f.Drop == 0 && f.Slow.count() == 0;
}

// Each word uses the TYPE:VALUE form that Parse accepts, in the order stuck, nets, drives, noack,
// flips, lag, drop, slow.
std::vector<std::string> SimInterfaceFaults::Describe() const {
    std::lock_guard guard(FLock);
    const Faults& f = FFaults;
    std::vector<std::string> words;
    for (const auto& [channel, level] : f.Stuck)
        words.push_back((level ? "stuck1:" : "stuck0:") + std::to_string(channel));
    std::vector<const Net*> nets;
    for (const Net& net : f.Nets)
        nets.push_back(&net);
    // Nets are ordered by their smallest member (sets are sorted and nets hold at least two
    // channels), so the listing does not depend on merge order.
    std::sort(nets.begin(), nets.end(),
              [](const Net* a, const Net* b) { return *a->Members.begin() < *b->Members.begin(); });
    for (const Net* net : nets) {
        std::string word = net->Kind == Wiring::Or ? "short:" : "short-and:";
        for (int channel : net->Members)
            word += std::to_string(channel) + ",";
        // Drops the comma after the last channel.
        word.pop_back();
        words.push_back(word);
    }
    for (const auto& [driver, driven] : f.Drives)
        words.push_back("drive:" + std::to_string(driver) + ">" + std::to_string(driven));
    for (int channel : f.NoAck)
        words.push_back("noack:" + std::to_string(channel));
    for (const auto& [channel, p] : f.Flips)
        words.push_back("flip:" + std::to_string(channel) + ":" + Shortest(p));
    if (f.Lag > 0)
        words.push_back("lag:" + std::to_string(f.Lag));
    if (f.Drop > 0)
        words.push_back("drop:" + Shortest(f.Drop));
    if (f.Slow.count() > 0)
        words.push_back("slow:" + std::to_string(f.Slow.count()));
    return words;
}

std::vector<BYTE> SimInterfaceFaults::Read(const Faults& f, const std::vector<BYTE>& command,
                                           std::uint64_t key, std::uint64_t occurrence) const {
    std::vector<BYTE> ack = Echo(command);
    // The shorts and drives act on the commands, the stuck channels and
    // flips on what is read.
    const std::vector<BYTE> commanded = ack;
    for (const Net& net : f.Nets) {
        // An OR net reads on if any member is commanded on; an AND net only if all are. With OR
        // net {3,7} and only bit 3 commanded, both 3 and 7 read on; with AND, both read off.
        bool level = net.Kind == Wiring::And;
        for (int channel : net.Members)
            level = net.Kind == Wiring::Or ? (level || Bit(commanded, channel))
                                           : (level && Bit(commanded, channel));
        for (int channel : net.Members)
            SetBit(ack, channel, level);
    }
    // A driven channel is forced on when its driver is commanded on, and otherwise keeps its
    // value.
    for (const auto& [driver, driven] : f.Drives)
        if (Bit(commanded, driver))
            SetBit(ack, driven, true);
    for (const auto& [channel, level] : f.Stuck)
        SetBit(ack, channel, level);
    // The flip draw leaves out the retry count, so a retried command sees the same flips as its
    // first attempt.
    for (const auto& [channel, p] : f.Flips)
        if (Draw(FSeed, kFlipDraw ^ static_cast<std::uint64_t>(channel), key, occurrence) < p)
            SetBit(ack, channel, !Bit(ack, channel));
    return ack;
}

std::vector<SimResponse> SimInterfaceFaults::Answer(const std::vector<BYTE>& command) {
    std::lock_guard guard(FLock);
    const Faults& f = FFaults;
    // The how-manieth time this command comes; a command again right after
    // itself keeps its place (a retry), and counts its repeats.
    const std::uint64_t key = KeyOf(command);
    if (FLastKey && *FLastKey == key) {
        ++FRepeats;
    } else {
        FLastKey = key;
        FLastOccurrence = FOccurrences[key]++;
        FRepeats = 0;
    }
    std::optional<std::vector<BYTE>> answer;
    // The drop draw includes FRepeats, so each retry gets a fresh chance of being dropped.
    const bool dropped =
        f.Drop > 0 && Draw(FSeed, kDropDraw ^ FRepeats, key, FLastOccurrence) < f.Drop;
    // The command goes unanswered if any NoAck channel is on in it. The length test keeps Bit
    // inside a short command.
    const bool unanswered = std::any_of(f.NoAck.begin(), f.NoAck.end(), [&](int channel) {
        return command.size() > 1 + static_cast<std::size_t>(channel / 8) && Bit(command, channel);
    });
    if (!dropped && !unanswered)
        answer = Read(f, command, key, FLastOccurrence);
    // Every command queues one entry, even an empty one, so lag counts commands, not answers. With
    // lag 2 the first two commands return nothing and the third returns the first's answer. Empty
    // entries leave silently. Lowering the lag releases several at once, each delayed by Slow.
    FLagged.push_back(std::move(answer));
    std::vector<SimResponse> responses;
    while (FLagged.size() > static_cast<std::size_t>(f.Lag)) {
        if (FLagged.front())
            responses.push_back(SimResponse{std::move(*FLagged.front()), f.Slow});
        FLagged.pop_front();
    }
    return responses;
}

SimDeviceModel Kestrine256Interface(std::chrono::milliseconds ackDelay) {
    // Without faults every command is echoed after ackDelay.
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
    // The lambda shares the faults object, so faults applied while the device is plugged affect
    // its next commands. ackDelay comes on top of any Slow delay.
    model.OnOutputReport = [ackDelay, faults](const std::vector<BYTE>& command) {
        if (!faults)
            return std::vector<SimResponse>{SimResponse{Echo(command), ackDelay}};
        std::vector<SimResponse> responses = faults->Answer(command);
        for (SimResponse& response : responses)
            response.Delay += ackDelay;
        return responses;
    };
    return model;
}

} // namespace kplat::sim
