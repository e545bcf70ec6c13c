// Inside the POSIX seam: the backend that claims a path.
#pragma once

#include "platform/devicefile.h"

namespace kplat::detail {

std::shared_ptr<DeviceFileBackend> FindDeviceFileBackend(const WideString& path);

} // namespace kplat::detail
