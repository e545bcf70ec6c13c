/*
 * Opens libudev with dlopen and fills a UdevApi table with dlsym, one slot per entry. LoadUdevApi
 * hands the table out only when every entry resolved. Otherwise the table is dropped, and its
 * destructor closes the library again.
 */
#include "platform/linux/udevapi.h"

#include "platform/trace.h"

#include <dlfcn.h>

namespace kplat::hidraw {

namespace {

// Looks one entry up; a missing entry clears ok and leaves the slot empty.
template <class F> void Resolve(void* library, const char* name, F& slot, bool& ok) {
    void* entry = ::dlsym(library, name);
    if (!entry) {
        KPLAT_TRACE("udev", "libudev lacks %s", name);
        ok = false;
        return;
    }
    slot = reinterpret_cast<F>(entry);
}

bool ResolveAll(UdevApi& api) {
    // Only Resolve clears ok, so later lookups still run after a miss and the trace names every
    // missing entry.
    bool ok = true;
    void* lib = api.library;
// The entry name serves as both the symbol string and the field, so the two cannot differ.
#define KPLAT_UDEV_ENTRY(name) Resolve(lib, #name, api.name, ok)
    KPLAT_UDEV_ENTRY(udev_new);
    KPLAT_UDEV_ENTRY(udev_unref);
    KPLAT_UDEV_ENTRY(udev_device_new_from_syspath);
    KPLAT_UDEV_ENTRY(udev_device_new_from_subsystem_sysname);
    KPLAT_UDEV_ENTRY(udev_device_unref);
    KPLAT_UDEV_ENTRY(udev_device_get_devnode);
    KPLAT_UDEV_ENTRY(udev_device_get_syspath);
    KPLAT_UDEV_ENTRY(udev_device_get_sysname);
    KPLAT_UDEV_ENTRY(udev_device_get_action);
    KPLAT_UDEV_ENTRY(udev_device_get_property_value);
    KPLAT_UDEV_ENTRY(udev_monitor_new_from_netlink);
    KPLAT_UDEV_ENTRY(udev_monitor_unref);
    KPLAT_UDEV_ENTRY(udev_monitor_filter_add_match_subsystem_devtype);
    KPLAT_UDEV_ENTRY(udev_monitor_enable_receiving);
    KPLAT_UDEV_ENTRY(udev_monitor_get_fd);
    KPLAT_UDEV_ENTRY(udev_monitor_receive_device);
#undef KPLAT_UDEV_ENTRY
    return ok;
}

} // namespace

UdevApi::~UdevApi() {
    // library stays null when dlopen failed, leaving nothing to close.
    if (library)
        ::dlclose(library);
}

std::shared_ptr<const UdevApi> LoadUdevApi(const char* libraryName) {
    auto api = std::make_shared<UdevApi>();
    // RTLD_NOW binds the library's own symbols at load, so a broken library fails here rather than
    // at first call; RTLD_LOCAL keeps its symbols out of global lookup.
    api->library = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (!api->library)
        KPLAT_TRACE("udev", "%s not loaded: %s", libraryName, ::dlerror());
    // The one clean-up path: a half-resolved table is dropped with the
    // object, whose destructor closes the library.
    if (!api->library || !ResolveAll(*api))
        return nullptr;
    return api;
}

} // namespace kplat::hidraw
