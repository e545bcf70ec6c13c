// Turns a report descriptor into the preparsed data of one top-level collection.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/hidparse/preparsed_data.h"

namespace kplat::hidparse::detail {

// nullptr when the descriptor is refused (see hidparse.h for the limits).
std::unique_ptr<_HIDP_PREPARSED_DATA> ParseDescriptor(const BYTE* descriptor, std::size_t length,
                                                      unsigned topLevelCollection);

} // namespace kplat::hidparse::detail
