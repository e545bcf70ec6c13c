// libudev, looked up at run time as Windows loads SetupApi.dll: the program
// never links it, so it starts (and finds no devices) where it is missing.
//
// The few entries used are declared here from libudev's documented C
// interface; the opaque types stay incomplete.
#pragma once

#include <cstdint>
#include <memory>

struct udev;
struct udev_device;
struct udev_monitor;

namespace kplat::hidraw {

struct UdevApi {
    UdevApi() = default;
    ~UdevApi(); // closes the library
    UdevApi(const UdevApi&) = delete;
    UdevApi& operator=(const UdevApi&) = delete;

    void* library = nullptr;

    udev* (*udev_new)() = nullptr;
    udev* (*udev_unref)(udev*) = nullptr;

    udev_device* (*udev_device_new_from_syspath)(udev*, const char*) = nullptr;
    udev_device* (*udev_device_new_from_subsystem_sysname)(udev*, const char*,
                                                           const char*) = nullptr;
    udev_device* (*udev_device_unref)(udev_device*) = nullptr;
    const char* (*udev_device_get_devnode)(udev_device*) = nullptr;
    const char* (*udev_device_get_syspath)(udev_device*) = nullptr;
    const char* (*udev_device_get_sysname)(udev_device*) = nullptr;
    const char* (*udev_device_get_action)(udev_device*) = nullptr;
    const char* (*udev_device_get_property_value)(udev_device*, const char*) = nullptr;

    udev_monitor* (*udev_monitor_new_from_netlink)(udev*, const char*) = nullptr;
    udev_monitor* (*udev_monitor_unref)(udev_monitor*) = nullptr;
    int (*udev_monitor_filter_add_match_subsystem_devtype)(udev_monitor*, const char*,
                                                           const char*) = nullptr;
    int (*udev_monitor_enable_receiving)(udev_monitor*) = nullptr;
    int (*udev_monitor_get_fd)(udev_monitor*) = nullptr;
    udev_device* (*udev_monitor_receive_device)(udev_monitor*) = nullptr;
};

// Opens the library and looks up every entry above; empty (and the library
// closed again) when it cannot be opened or any entry is missing.
std::shared_ptr<const UdevApi> LoadUdevApi(const char* libraryName = "libudev.so.1");

// One libudev context for one piece of work. libudev objects are not
// thread-safe, so every caller makes its own context instead of sharing one.
class UdevContext {
public:
    explicit UdevContext(const UdevApi& api) : FApi(api), FUdev(api.udev_new()) {}
    ~UdevContext() {
        if (FUdev)
            FApi.udev_unref(FUdev);
    }
    UdevContext(const UdevContext&) = delete;
    UdevContext& operator=(const UdevContext&) = delete;

    udev* Get() const { return FUdev; }

private:
    const UdevApi& FApi;
    udev* FUdev;
};

// A device reference that is given back when it goes out of scope.
class UdevDeviceRef {
public:
    UdevDeviceRef(const UdevApi& api, udev_device* device) : FApi(api), FDevice(device) {}
    ~UdevDeviceRef() {
        if (FDevice)
            FApi.udev_device_unref(FDevice);
    }
    UdevDeviceRef(const UdevDeviceRef&) = delete;
    UdevDeviceRef& operator=(const UdevDeviceRef&) = delete;

    udev_device* Get() const { return FDevice; }

private:
    const UdevApi& FApi;
    udev_device* FDevice;
};

} // namespace kplat::hidraw
