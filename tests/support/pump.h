// Runs the user-interface thread's loop (Qt's events and the platform's
// posted messages, where the read threads' hand-overs, the hot-plug monitor
// and the controller's notifications arrive) until a condition holds.
#pragma once

#include <chrono>
#include <functional>

namespace kestrine::test {

// Runs what is waiting, then pumps until done() holds or the time is up;
// answers done(). The default deadline only catches a hang: no loaded
// machine takes that long.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace kestrine::test
