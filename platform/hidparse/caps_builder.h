// Makes the caps and data indices of one main item, in the order Windows gives them.
#pragma once

#include "platform/hidparse/preparsed_data.h"

namespace kplat::hidparse::detail {

// Adds a data-carrying main item of the described collection with its caps:
// one per usage or usage range, in reverse declaration order, numbered with
// data indices in that order. False when a cap or data-index limit is passed.
bool AddMainItem(ReportTypeData& typeData, MainItem item);

} // namespace kplat::hidparse::detail
