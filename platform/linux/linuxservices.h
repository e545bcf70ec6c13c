// Inside the Linux services: the installation from a named udev library, so
// tests can check that an incomplete or missing library installs nothing.
#pragma once

namespace kplat::hidraw {

bool InstallSystemServicesFrom(const char* udevLibrary);

} // namespace kplat::hidraw
