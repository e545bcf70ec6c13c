/*
 * Keeps one replaceable rule in a function-local static; while it is empty, no device counts as
 * simulated.
 */
#include "app/uSimulation.h"

namespace {

TSimulatedFaults& Rule() {
    static TSimulatedFaults rule;
    return rule;
}

} // namespace

void SetSimulation(TSimulatedFaults faults) {
    Rule() = std::move(faults);
}

std::optional<std::vector<QString>> SimulatedFaults(THidDevice& device) {
    if (!Rule())
        return std::nullopt;
    return Rule()(device);
}
