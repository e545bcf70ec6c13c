// Faults of the simulated 256-channel interface, for showing what the
// qualification finds: every fault that its diagnosis tells apart, and the
// ways acknowledgements go wrong.
//
// In the command line's words (channels 0 to 255, decimal):
//   stuck0:N, stuck1:N     channel N reads 0 (1) whatever it is commanded
//   short:N,M[,K...]       the channels are one net: each reads 1 when any of
//                          them is commanded 1 (wired-OR); overlapping shorts
//                          merge into one net, as on a board
//   short-and:N,M[,K...]   the same, wired-AND: each reads 0 when any is
//                          commanded 0
//   couple:N,M             short:N,M (the older name)
//   drive:N>M              one way: M reads 1 while N is commanded 1; N is
//                          not affected
//   noack:N                a command that turns N on gets no acknowledgement
//   flip:N:P               channel N reads inverted with probability P
//                          (0 < P <= 1), drawn from the fault set's seed
//   lag:K                  each acknowledgement comes K commands late: the
//                          answer to a command goes out when the K-th next
//                          command arrives (1 <= K <= 64)
//   drop:P                 each acknowledgement is lost with probability P
//                          (0 < P <= 1), drawn from the seed
//   slow:MS                every acknowledgement comes MS ms later (0 to 60000)
// The shorts and drives act on the commands, the stuck channels and flips on
// what is read. A channel reads through one fault at most: stuck, flipping,
// in a net, or driven (by one channel or more); a second one on it is
// refused as contradictory, and so are two nets of different wiring that
// share a channel. noack goes with any of them. lag, drop and slow apply to
// the whole interface; given again, the last one holds.
//
// The draws are reproducible: each depends on the seed, the command and the
// how-manieth time that command comes (a command written again right after
// itself, as a retry, draws its flips again the same way, and its losses
// anew), not on timing. The same seed, faults and commands give the same
// answers.
//
// A fault set is shared between whoever sets it (a test, the demo's control
// window, the command line's --sim-fault) and the interface's responder on
// the bus's service thread; it can change while the interface runs, and
// every command is answered with the faults set at the time it is taken.
#pragma once

#include "platform/sim/simbus.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kplat::sim {

class SimInterfaceFaults {
public:
    static constexpr int kChannels = 256;
    static constexpr int kMaxLag = 64;

    // The channel reads level whatever it is commanded (none: clears it).
    // False for a channel outside 0..255 or one that reads through another
    // fault.
    bool SetStuck(int channel, std::optional<bool> level);
    // A command that turns the channel on gets no acknowledgement.
    bool SetNoAcknowledgement(int channel, bool on = true);
    // Every acknowledgement comes this much later (0: on time).
    void SetSlowAcknowledgement(std::chrono::milliseconds extra);
    // The seed of the draws (flip, drop); starts the draws over.
    void SetSeed(std::uint64_t seed);
    std::uint64_t Seed() const;
    void Clear();
    bool Empty() const;

    // One fault in the command line's words (above). False, with why in
    // error (French, for the user), for anything else and for a fault that
    // contradicts one already set; the set is then unchanged.
    bool Apply(const std::string& text, std::string* error = nullptr);
    // The faults set, in those words, in a fixed order.
    std::vector<std::string> Describe() const;

    // The acknowledgements that one command (report ID byte first) makes the
    // interface send, in order, each with its delay: none, the command's own,
    // or with lag an earlier command's. Called once per command taken, in
    // order: the lag and the draws follow the commands.
    std::vector<SimResponse> Answer(const std::vector<BYTE>& command);

    // The wiring of a net.
    enum class Wiring { Or, And };

private:
    struct Net {
        std::set<int> Members;
        Wiring Kind = Wiring::Or;
    };
    struct Faults {
        std::map<int, bool> Stuck;
        std::vector<Net> Nets;
        std::set<std::pair<int, int>> Drives; // (driver, driven)
        std::set<int> NoAck;
        std::map<int, double> Flips;
        int Lag = 0;
        double Drop = 0;
        std::chrono::milliseconds Slow{0};
    };

    static bool Check(const Faults& faults, std::string& why);
    bool Parse(const std::string& text, Faults& faults, std::string& why) const;
    std::vector<BYTE> Read(const Faults& faults, const std::vector<BYTE>& command,
                           std::uint64_t key, std::uint64_t occurrence) const;
    void Restart();

    mutable std::mutex FLock;
    Faults FFaults;
    std::uint64_t FSeed = 1;
    // Answer's state: the answers held back by lag, and how often each command came.
    std::deque<std::optional<std::vector<BYTE>>> FLagged;
    std::map<std::uint64_t, std::uint64_t> FOccurrences;
    std::optional<std::uint64_t> FLastKey;
    std::uint64_t FLastOccurrence = 0;
    std::uint64_t FRepeats = 0;
};

// The 256-channel interface (as Kestrine256Interface) answering through a
// fault set, after ackDelay plus the faults' own delay.
SimDeviceModel Kestrine256Interface(std::shared_ptr<SimInterfaceFaults> faults,
                                    std::chrono::milliseconds ackDelay = std::chrono::milliseconds{
                                        0});

} // namespace kplat::sim
