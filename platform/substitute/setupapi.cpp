// The device-setup substitute: device-information sets are snapshots of the
// device source, kept under handles that are never reused.
#include "platform/substitute/setupapi.h"

#include "platform/substitute/hidguids.h"
#include "platform/trace.h"
#include "platform/win32api.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kplat::substitute {

namespace {

// Snapshot of the interfaces present when SetupDiGetClassDevsW ran. It is handed out as a
// shared_ptr to const, so callers read it without holding the lock.
struct DeviceInfoSet {
    std::vector<DeviceInterface> interfaces; // never changes after the set is made
};

// All process-wide setup state, guarded by lock: the current device source and the live sets,
// keyed by handle value.
struct SetupState {
    std::mutex lock;
    std::shared_ptr<DeviceSource> source;
    std::unordered_map<std::uintptr_t, std::shared_ptr<const DeviceInfoSet>> sets;
    // Next handle value. It only grows, by 8 per set, so a destroyed handle never names a later
    // set.
    std::uintptr_t next = 0x5E70000;
};

SetupState& State() {
    // Never destroyed: a set may be released while the process exits.
    static auto* state = new SetupState;
    return *state;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Returns a shared copy taken under the lock, so a set destroyed by another thread during a call
// stays alive until that call ends. Gives null for an unknown or already destroyed handle.
std::shared_ptr<const DeviceInfoSet> FindSet(HDEVINFO handle) {
    SetupState& state = State();
    std::lock_guard guard(state.lock);
    auto it = state.sets.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == state.sets.end() ? nullptr : it->second;
}

bool IsHidEnumerator(PCWSTR enumerator) {
    // A null or empty enumerator places no limit on the set.
    if (!enumerator || !*enumerator)
        return true;
    const WideString name(enumerator);
    if (name.size() != 3)
        return false;
    // Folds ASCII case only, so "hid", "Hid" and "HID" all match; every other character compares
    // as it is.
    auto upper = [](WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; };
    return upper(name[0]) == u'H' && upper(name[1]) == u'I' && upper(name[2]) == u'D';
}

// The interface an SP_DEVICE_INTERFACE_DATA of this set stands for: its
// Reserved member holds the position in the set, counted from 1.
const DeviceInterface* InterfaceOf(const DeviceInfoSet& set, const SP_DEVICE_INTERFACE_DATA& data) {
    // Reserved 0 means the record was not filled by SetupDiEnumDeviceInterfaces. A position past
    // the end is refused rather than read out of range.
    if (data.Reserved == 0 || data.Reserved > set.interfaces.size())
        return nullptr;
    return &set.interfaces[data.Reserved - 1];
}

// The device an SP_DEVINFO_DATA of this set stands for. The position that
// FillDevInfo keeps in Reserved finds it at once (a scan reads every property
// of every device, so a search per read would grow with the square of the
// device count); the instance number decides.
const DeviceInterface* DeviceOf(const DeviceInfoSet& set, const SP_DEVINFO_DATA& data) {
    // The fast path is taken only when the remembered position still names a device with the same
    // instance number. A record filled against another set falls through to the linear scan.
    if (data.Reserved != 0 && data.Reserved <= set.interfaces.size() &&
        set.interfaces[data.Reserved - 1].InstanceNumber == data.DevInst)
        return &set.interfaces[data.Reserved - 1];
    for (const auto& iface : set.interfaces)
        if (iface.InstanceNumber == data.DevInst)
            return &iface;
    return nullptr;
}

// Why a class set comes out empty, or nullptr when it holds the HID interfaces.
const char* EmptySetReason(const GUID* classGuid, PCWSTR enumerator, DWORD flags, bool haveSource) {
    // Conditions are checked in order, so the first one that fails is the reason traced. classGuid
    // is dereferenced only without DIGCF_ALLCLASSES, where SetupDiGetClassDevsW has already
    // refused a null GUID.
    if (!(flags & DIGCF_DEVICEINTERFACE))
        return "a device set, not an interface set (no DIGCF_DEVICEINTERFACE)";
    if (!(flags & DIGCF_ALLCLASSES) && !(*classGuid == kHidInterfaceGuid))
        return "a class other than the HID interface class";
    if (!IsHidEnumerator(enumerator))
        return "an enumerator other than HID";
    if (!haveSource)
        return "no device source";
    return nullptr;
}

void TraceScan(const char* emptyReason, const DeviceInfoSet& set) {
    if (emptyReason) {
        KPLAT_TRACE("setupapi", "SetupDiGetClassDevsW: empty set, %s", emptyReason);
        return;
    }
    KPLAT_TRACE("setupapi", "SetupDiGetClassDevsW: %zu HID interface(s) present",
                set.interfaces.size());
    for (const DeviceInterface& iface : set.interfaces)
        KPLAT_TRACE("setupapi", "SetupDiGetClassDevsW: instance %lu: \"%s\"",
                    static_cast<unsigned long>(iface.InstanceNumber),
                    TraceText(iface.Path).c_str());
}

// Reserved gets the 1-based position that DeviceOf tries first: the third interface of a set gives
// 3.
void FillDevInfo(SP_DEVINFO_DATA& data, const DeviceInfoSet& set, const DeviceInterface& iface) {
    data.ClassGuid = kHidClassGuid;
    data.DevInst = iface.InstanceNumber;
    data.Reserved = static_cast<ULONG_PTR>(&iface - set.interfaces.data()) + 1;
}

} // namespace

// Only sets made after this call see the new source; sets already made keep their snapshot.
void SetDeviceSource(std::shared_ptr<DeviceSource> source) {
    SetupState& state = State();
    std::lock_guard guard(state.lock);
    state.source = std::move(source);
}

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags) {
    const bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
    if (!ClassGuid && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    SetupState& state = State();
    std::shared_ptr<DeviceSource> source;
    {
        std::lock_guard guard(state.lock);
        source = state.source;
    }
    // An empty set is still a valid handle that must be destroyed. Its enumeration ends at once
    // with ERROR_NO_MORE_ITEMS.
    const char* emptyReason = EmptySetReason(ClassGuid, Enumerator, Flags, source != nullptr);
    auto set = std::make_shared<DeviceInfoSet>();
    // Asked outside the lock: the source takes its own locks.
    if (!emptyReason)
        set->interfaces = source->PresentInterfaces();
    TraceScan(emptyReason, *set);

    // The lock is taken again only after the scan, so the source is never queried while the setup
    // lock is held.
    std::lock_guard guard(state.lock);
    const std::uintptr_t handle = state.next;
    state.next += 8;
    state.sets.emplace(handle, std::move(set));
    return reinterpret_cast<HDEVINFO>(handle);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    auto set = FindSet(DeviceInfoSet);
    if (!set)
        return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceInterfaceData || !InterfaceClassGuid)
        return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    // Any other interface class ends the walk at once, as if the set held nothing of it.
    if (!(*InterfaceClassGuid == kHidInterfaceGuid))
        return Fail(ERROR_NO_MORE_ITEMS);

    DWORD member = 0;
    for (std::size_t i = 0; i < set->interfaces.size(); ++i) {
        const DeviceInterface& iface = set->interfaces[i];
        // A device-information record narrows the walk to that device.
        if (DeviceInfoData && iface.InstanceNumber != DeviceInfoData->DevInst)
            continue;
        // MemberIndex counts only the interfaces that pass the device filter. With MemberIndex 1
        // and no device record, the second interface is returned; filtered to a device that owns
        // two interfaces, index 1 gives the second of those two.
        if (member++ != MemberIndex)
            continue;
        DeviceInterfaceData->InterfaceClassGuid = kHidInterfaceGuid;
        DeviceInterfaceData->Flags = SPINT_ACTIVE;
        // The position is counted from 1 and read back by InterfaceOf; 0 stays free to mean an
        // unfilled record.
        DeviceInterfaceData->Reserved = i + 1;
        return TRUE;
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet,
                                             PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W Detail,
                                             DWORD DetailSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
    auto set = FindSet(DeviceInfoSet);
    if (!set)
        return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    const DeviceInterface* iface = InterfaceOf(*set, *DeviceInterfaceData);
    if (!iface)
        return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    // A buffer must hold at least the fixed part before its cbSize is read.
    if (Detail ? DetailSize < kDetailFixedSize || Detail->cbSize != kDetailFixedSize
               : DetailSize != 0)
        return Fail(ERROR_INVALID_USER_BUFFER);

    // The size includes the terminating zero. A 10-unit path needs 22 bytes, so required is
    // kDetailPathOffset + 22.
    const std::size_t pathBytes = (iface->Path.size() + 1) * sizeof(WCHAR);
    const DWORD required = static_cast<DWORD>(kDetailPathOffset + pathBytes);
    // RequiredSize and the device record are filled before the buffer check, so the size-query
    // call already returns both.
    if (RequiredSize)
        *RequiredSize = required;
    if (DeviceInfoData)
        FillDevInfo(*DeviceInfoData, *set, *iface);
    if (!Detail || DetailSize < required)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Only the path is written. cbSize was checked against kDetailFixedSize above and is left as
    // the caller set it.
    auto* path = reinterpret_cast<BYTE*>(Detail) + kDetailPathOffset;
    std::memcpy(path, iface->Path.c_str(), pathBytes);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet,
                                              PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize) {
    auto set = FindSet(DeviceInfoSet);
    if (!set)
        return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    // This is checked before the device lookup, so an out-of-range code fails with
    // ERROR_INVALID_REG_PROPERTY even when the record names no device.
    if (Property >= SPDRP_MAXIMUM_PROPERTY)
        return Fail(ERROR_INVALID_REG_PROPERTY);
    const DeviceInterface* device = DeviceOf(*set, *DeviceInfoData);
    if (!device)
        return Fail(ERROR_NO_SUCH_DEVINST);
    // A device without a property table behaves like one that lacks every property.
    const RegistryProperty* found =
        device->Properties ? device->Properties->Find(Property) : nullptr;
    if (!found)
        return Fail(ERROR_INVALID_DATA);
    const RegistryProperty& value = *found;
    const auto size = static_cast<DWORD>(value.Data.size());
    // Type and required size are set before the buffer checks. A caller can probe with a null
    // buffer and size 0 and learn both.
    if (PropertyRegDataType)
        *PropertyRegDataType = value.Type;
    if (RequiredSize)
        *RequiredSize = size;
    // A null buffer with size 0 passes on. A zero-byte property then succeeds without a copy; any
    // longer one fails with ERROR_INSUFFICIENT_BUFFER.
    if (!PropertyBuffer && PropertyBufferSize != 0)
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (PropertyBufferSize < size)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (size > 0)
        std::memcpy(PropertyBuffer, value.Data.data(), size);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    SetupState& state = State();
    std::lock_guard guard(state.lock);
    // Erasing drops only the table's reference; a call still holding the set from FindSet keeps it
    // until that call returns. A second destroy of the same handle fails.
    if (state.sets.erase(reinterpret_cast<std::uintptr_t>(DeviceInfoSet)) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

} // namespace kplat::substitute
