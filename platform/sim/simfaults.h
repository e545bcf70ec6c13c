// Faults of the simulated 256-channel interface, for showing what the
// qualification finds: channels stuck at 0 or 1, two channels shorted
// together, commands left unacknowledged, acknowledgements that come late.
//
// A fault set is shared between whoever sets it (a test, the demo's control
// window, the command line's --sim-fault) and the interface's responder on
// the bus's service thread; it can change while the interface runs, and
// every command is answered with the faults set at the time it is taken.
#pragma once

#include "platform/sim/simbus.h"

#include <chrono>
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

    // The channel reads level whatever it is commanded; nothing clears it.
    // False for a channel outside 0..255.
    bool SetStuck(int channel, std::optional<bool> level);
    // A short between two channels: both read 1 when either is commanded 1.
    // False for the same channel twice or one outside 0..255.
    bool SetCoupled(int a, int b, bool coupled = true);
    // A command that turns the channel on gets no acknowledgement.
    bool SetNoAcknowledgement(int channel, bool on = true);
    // Every acknowledgement comes this much later (0: on time).
    void SetSlowAcknowledgement(std::chrono::milliseconds extra);
    void Clear();
    bool Empty() const;

    // One fault in the command line's words: "stuck0:N", "stuck1:N",
    // "couple:N,M", "noack:N", "slow:MS" (channels 0 to 255, MS 0 to 60000,
    // decimal). False, with why in error (French, for the user), for
    // anything else.
    bool Apply(const std::string& text, std::string* error = nullptr);
    // The faults set, in those words, in a fixed order.
    std::vector<std::string> Describe() const;

    // The answer to one command (report ID byte first): the acknowledgement
    // report, or nothing when the faults drop it; extraDelay gets the delay
    // to add.
    std::optional<std::vector<BYTE>> Answer(const std::vector<BYTE>& command,
                                            std::chrono::milliseconds& extraDelay) const;

private:
    mutable std::mutex FLock;
    std::map<int, bool> FStuck;
    std::set<std::pair<int, int>> FCoupled; // (low, high)
    std::set<int> FNoAck;
    std::chrono::milliseconds FSlow{0};
};

// The 256-channel interface (as Kestrine256Interface) answering through a
// fault set, after ackDelay plus the faults' own delay.
SimDeviceModel Kestrine256Interface(std::shared_ptr<SimInterfaceFaults> faults,
                                    std::chrono::milliseconds ackDelay = std::chrono::milliseconds{
                                        0});

} // namespace kplat::sim
