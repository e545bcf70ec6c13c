#include "platform/recheck.h"

#include <utility>

namespace kplat {

namespace {

std::function<void()>& Check() {
    static auto* check = new std::function<void()>; // kept past the end of main
    return *check;
}

} // namespace

void RecheckMissedDevices() {
    // A copy: the check may install or remove a backend.
    if (const std::function<void()> check = Check())
        check();
}

void SetMissedDevicesCheck(std::function<void()> check) {
    Check() = std::move(check);
}

} // namespace kplat
