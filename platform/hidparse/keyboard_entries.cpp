// Usage-list difference and the keyboard-page to i8042 (scan-code set 1)
// translation.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/hidparse/hidparse.h"

namespace kplat::hidparse {

namespace {

// One slot of the usage-indexed lookup array. A slot left default-constructed, with code 0, makes
// Translate reject that usage.
struct ScanCode {
    std::uint8_t prefix = 0; // 0 or 0xE0
    std::uint8_t code = 0;   // 0: the usage has no scan code
    bool makeOnly = false;   // keys that send nothing when released
};

constexpr USAGE kPrintScreen = 0x46;
constexpr USAGE kScrollLock = 0x47;
constexpr USAGE kPause = 0x48;
constexpr USAGE kCapsLock = 0x39;
constexpr USAGE kNumLock = 0x53;
constexpr USAGE kLastModifier = 0xE7;
// ORed into the make code to form the release code; for example, 0x1E becomes 0x9E.
constexpr std::uint8_t kBreakBit = 0x80;

struct TableEntry {
    USAGE usage;
    std::uint8_t prefix;
    std::uint8_t code;
};

// Keyboard/keypad page usages with a set-1 make code. Print Screen and Pause
// send sequences of their own (below).
constexpr TableEntry kTable[] = {
    {0x04, 0, 0x1E},    {0x05, 0, 0x30},    {0x06, 0, 0x2E},    {0x07, 0, 0x20},
    {0x08, 0, 0x12},    {0x09, 0, 0x21},    {0x0A, 0, 0x22},    {0x0B, 0, 0x23},
    {0x0C, 0, 0x17},    {0x0D, 0, 0x24},    {0x0E, 0, 0x25},    {0x0F, 0, 0x26},
    {0x10, 0, 0x32},    {0x11, 0, 0x31},    {0x12, 0, 0x18},    {0x13, 0, 0x19},
    {0x14, 0, 0x10},    {0x15, 0, 0x13},    {0x16, 0, 0x1F},    {0x17, 0, 0x14},
    {0x18, 0, 0x16},    {0x19, 0, 0x2F},    {0x1A, 0, 0x11},    {0x1B, 0, 0x2D},
    {0x1C, 0, 0x15},    {0x1D, 0, 0x2C}, // a to z
    {0x1E, 0, 0x02},    {0x1F, 0, 0x03},    {0x20, 0, 0x04},    {0x21, 0, 0x05},
    {0x22, 0, 0x06},    {0x23, 0, 0x07},    {0x24, 0, 0x08},    {0x25, 0, 0x09},
    {0x26, 0, 0x0A},    {0x27, 0, 0x0B}, // 1 to 0
    {0x28, 0, 0x1C},    {0x29, 0, 0x01},    {0x2A, 0, 0x0E},    {0x2B, 0, 0x0F},
    {0x2C, 0, 0x39},    {0x2D, 0, 0x0C},    {0x2E, 0, 0x0D},    {0x2F, 0, 0x1A},
    {0x30, 0, 0x1B},    {0x31, 0, 0x2B},    {0x32, 0, 0x2B},    {0x33, 0, 0x27},
    {0x34, 0, 0x28},    {0x35, 0, 0x29},    {0x36, 0, 0x33},    {0x37, 0, 0x34},
    {0x38, 0, 0x35},    {0x39, 0, 0x3A},    {0x3A, 0, 0x3B},    {0x3B, 0, 0x3C},
    {0x3C, 0, 0x3D},    {0x3D, 0, 0x3E},    {0x3E, 0, 0x3F},    {0x3F, 0, 0x40},
    {0x40, 0, 0x41},    {0x41, 0, 0x42},    {0x42, 0, 0x43},    {0x43, 0, 0x44},
    {0x44, 0, 0x57},    {0x45, 0, 0x58}, // F1 to F12
    {0x47, 0, 0x46},    {0x49, 0xE0, 0x52}, {0x4A, 0xE0, 0x47}, {0x4B, 0xE0, 0x49},
    {0x4C, 0xE0, 0x53}, {0x4D, 0xE0, 0x4F}, {0x4E, 0xE0, 0x51}, {0x4F, 0xE0, 0x4D},
    {0x50, 0xE0, 0x4B}, {0x51, 0xE0, 0x50}, {0x52, 0xE0, 0x48}, // navigation and arrows
    {0x53, 0, 0x45},    {0x54, 0xE0, 0x35}, {0x55, 0, 0x37},    {0x56, 0, 0x4A},
    {0x57, 0, 0x4E},    {0x58, 0xE0, 0x1C}, {0x59, 0, 0x4F},    {0x5A, 0, 0x50},
    {0x5B, 0, 0x51},    {0x5C, 0, 0x4B},    {0x5D, 0, 0x4C},    {0x5E, 0, 0x4D},
    {0x5F, 0, 0x47},    {0x60, 0, 0x48},    {0x61, 0, 0x49},    {0x62, 0, 0x52},
    {0x63, 0, 0x53}, // keypad
    {0x64, 0, 0x56},    {0x65, 0xE0, 0x5D}, {0x66, 0xE0, 0x5E}, {0x67, 0, 0x59},
    {0x68, 0, 0x64},    {0x69, 0, 0x65},    {0x6A, 0, 0x66},    {0x6B, 0, 0x67},
    {0x6C, 0, 0x68},    {0x6D, 0, 0x69},    {0x6E, 0, 0x6A},    {0x6F, 0, 0x6B},
    {0x70, 0, 0x6C},    {0x71, 0, 0x6D},    {0x72, 0, 0x6E},    {0x73, 0, 0x76}, // F13 to F24
    {0x7F, 0xE0, 0x20}, {0x80, 0xE0, 0x30}, {0x81, 0xE0, 0x2E},                  // mute, volume
    {0x85, 0, 0x7E},    {0x87, 0, 0x73},    {0x88, 0, 0x70},    {0x89, 0, 0x7D},
    {0x8A, 0, 0x79},    {0x8B, 0, 0x7B},    {0x8C, 0, 0x5C},    {0x92, 0, 0x78},
    {0x93, 0, 0x77},    {0x94, 0, 0x76},    {0xE0, 0, 0x1D},    {0xE1, 0, 0x2A},
    {0xE2, 0, 0x38},    {0xE3, 0xE0, 0x5B}, {0xE4, 0xE0, 0x1D}, {0xE5, 0, 0x36},
    {0xE6, 0xE0, 0x38}, {0xE7, 0xE0, 0x5C}, // modifiers
};

// Every slot starts with code 0, then each kTable row fills its own slot, so a usage missing from
// kTable stays untranslatable. 0x46 and 0x48 are not in kTable and stay zero, because Translate
// handles them before any lookup.
constexpr std::array<ScanCode, kLastModifier + 1> MakeScanCodes() {
    std::array<ScanCode, kLastModifier + 1> codes{};
    for (const TableEntry& entry : kTable)
        codes[entry.usage] = ScanCode{entry.prefix, entry.code, false};
    codes[0x90] = ScanCode{0, 0xF2, true}; // LANG1 and LANG2 send a make code only
    codes[0x91] = ScanCode{0, 0xF1, true};
    return codes;
}

// 0xE8 slots, usages 0 to 0xE7. Callers must check usage <= kLastModifier before indexing.
constexpr std::array<ScanCode, kLastModifier + 1> kScanCodes = MakeScanCodes();

using Sequence = std::vector<std::uint8_t>;

bool ControlDown(const HIDP_KEYBOARD_MODIFIER_STATE& state) {
    return state.bits.LeftControl || state.bits.RightControl;
}
bool ShiftDown(const HIDP_KEYBOARD_MODIFIER_STATE& state) {
    return state.bits.LeftShift || state.bits.RightShift;
}
bool AltDown(const HIDP_KEYBOARD_MODIFIER_STATE& state) {
    return state.bits.LeftAlt || state.bits.RightAlt;
}

// Print Screen: SysRq under Alt, a bare E0 37 under Control or Shift, and a
// fake left Shift around it otherwise.
Sequence PrintScreenCodes(bool make, const HIDP_KEYBOARD_MODIFIER_STATE& state) {
    // Alt is tested first, so Alt wins over Control or Shift held at the same time. The state read
    // here is whatever the caller's ModifierState holds, as kept by UpdateModifiers.
    if (AltDown(state))
        return make ? Sequence{0x54} : Sequence{0xD4};
    if (ControlDown(state) || ShiftDown(state))
        return make ? Sequence{0xE0, 0x37} : Sequence{0xE0, 0xB7};
    return make ? Sequence{0xE0, 0x2A, 0xE0, 0x37} : Sequence{0xE0, 0xB7, 0xE0, 0xAA};
}

// Pause sends its whole sequence on make (Break under Control), nothing on release.
Sequence PauseCodes(bool make, const HIDP_KEYBOARD_MODIFIER_STATE& state) {
    // Release yields an empty sequence, which the caller skips without calling the insert
    // procedure.
    if (!make)
        return {};
    if (ControlDown(state))
        return {0xE0, 0x46, 0xE0, 0xC6};
    return {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
}

// Modifier bits follow the key's direction. The three lock keys toggle only on make and ignore
// release, so two makes of 0x39 leave CapsLock as it was. Any other usage leaves the state alone.
void UpdateModifiers(USAGE usage, bool make, HIDP_KEYBOARD_MODIFIER_STATE& state) {
    const ULONG down = make ? 1 : 0;
    switch (usage) {
    case 0xE0:
        state.bits.LeftControl = down;
        break;
    case 0xE1:
        state.bits.LeftShift = down;
        break;
    case 0xE2:
        state.bits.LeftAlt = down;
        break;
    case 0xE3:
        state.bits.LeftGUI = down;
        break;
    case 0xE4:
        state.bits.RightControl = down;
        break;
    case 0xE5:
        state.bits.RightShift = down;
        break;
    case 0xE6:
        state.bits.RightAlt = down;
        break;
    case 0xE7:
        state.bits.RigthGUI = down;
        break;
    case kCapsLock:
        if (make)
            state.bits.CapsLock = !state.bits.CapsLock;
        break;
    case kScrollLock:
        if (make)
            state.bits.ScollLock = !state.bits.ScollLock;
        break;
    case kNumLock:
        if (make)
            state.bits.NumLock = !state.bits.NumLock;
        break;
    default:
        break;
    }
}

// False for a usage without a scan code.
bool Translate(USAGE usage, bool make, HIDP_KEYBOARD_MODIFIER_STATE& state, Sequence& codes) {
    // Print Screen and Pause are handled before the range check, and they never change the
    // modifier state.
    if (usage == kPrintScreen) {
        codes = PrintScreenCodes(make, state);
        return true;
    }
    if (usage == kPause) {
        codes = PauseCodes(make, state);
        return true;
    }
    // Checking the range first keeps the array index within 0..0xE7. Any usage above that, or any
    // slot with code 0, is reported as unknown.
    if (usage > kLastModifier || kScanCodes[usage].code == 0)
        return false;
    // The state changes before later usages are read. So on make, the list {0xE0, 0x48} sends
    // Pause in its Control form, E0 46 E0 C6, in the same call.
    UpdateModifiers(usage, make, state);
    const ScanCode& scan = kScanCodes[usage];
    // The caller reuses one vector across usages, so the previous sequence must be dropped here.
    codes.clear();
    // Release of a make-only key (0x90, 0x91) succeeds with an empty sequence, so nothing is sent
    // and no error is reported.
    if (!make && scan.makeOnly)
        return true;
    if (scan.prefix != 0)
        codes.push_back(scan.prefix);
    // For example, usage 0x4F has prefix 0xE0 and code 0x4D: make sends E0 4D, and break sends E0
    // CD.
    codes.push_back(static_cast<std::uint8_t>(make ? scan.code : scan.code | kBreakBit));
    return true;
}

// Scans at most `length` entries and stops at the first 0, so usages after a 0 are never seen.
bool Contains(const USAGE* list, ULONG length, USAGE usage) {
    for (ULONG i = 0; i < length && list[i] != 0; ++i)
        if (list[i] == usage)
            return true;
    return false;
}

// The usages of `from` (up to its first 0) that `other` lacks.
std::vector<USAGE> Missing(const USAGE* from, const USAGE* other, ULONG length) {
    // Keeps the order of `from`; a duplicated usage gives a duplicated result.
    std::vector<USAGE> missing;
    for (ULONG i = 0; i < length && from[i] != 0; ++i)
        if (!Contains(other, length, from[i]))
            missing.push_back(from[i]);
    return missing;
}

// Writes all `length` slots: the usages first, then zeros. The result never exceeds `length`,
// because `from` yields at most that many.
void WriteList(PUSAGE list, ULONG length, const std::vector<USAGE>& usages) {
    for (ULONG i = 0; i < length; ++i)
        list[i] = i < usages.size() ? usages[i] : 0;
}

} // namespace

NTSTATUS WINAPI HidP_UsageListDifference(PUSAGE PreviousUsageList, PUSAGE CurrentUsageList,
                                         PUSAGE BreakUsageList, PUSAGE MakeUsageList,
                                         ULONG UsageListLength) {
    // Zero length succeeds without touching any pointer, even a null one.
    if (UsageListLength == 0)
        return HIDP_STATUS_SUCCESS;
    if (PreviousUsageList == nullptr || CurrentUsageList == nullptr || BreakUsageList == nullptr ||
        MakeUsageList == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    // Both differences are taken before writing: the outputs may share the inputs' memory.
    const std::vector<USAGE> breaks = Missing(PreviousUsageList, CurrentUsageList, UsageListLength);
    // For example, previous {4, 5, 0} and current {5, 6, 0} give breaks {4} and makes {6}, each
    // followed by zeros.
    const std::vector<USAGE> makes = Missing(CurrentUsageList, PreviousUsageList, UsageListLength);
    WriteList(BreakUsageList, UsageListLength, breaks);
    WriteList(MakeUsageList, UsageListLength, makes);
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_TranslateUsagesToI8042ScanCodes(PUSAGE ChangedUsageList, ULONG UsageListLength,
                                                     HIDP_KEYBOARD_DIRECTION KeyAction,
                                                     PHIDP_KEYBOARD_MODIFIER_STATE ModifierState,
                                                     PHIDP_INSERT_SCANCODES InsertCodesProcedure,
                                                     PVOID InsertCodesContext) {
    // A null list is accepted only when the length is 0.
    if ((ChangedUsageList == nullptr && UsageListLength != 0) || ModifierState == nullptr ||
        InsertCodesProcedure == nullptr)
        return HIDP_STATUS_INTERNAL_ERROR;
    if (KeyAction != HidP_Keyboard_Break && KeyAction != HidP_Keyboard_Make)
        return HIDP_STATUS_INTERNAL_ERROR;
    const bool make = KeyAction == HidP_Keyboard_Make;
    Sequence codes;
    // The list ends at its first 0 usage or at UsageListLength, whichever comes first.
    for (ULONG i = 0; i < UsageListLength && ChangedUsageList[i] != 0; ++i) {
        // Usages before the failing one have already been sent, and their modifier changes stay in
        // ModifierState.
        if (!Translate(ChangedUsageList[i], make, *ModifierState, codes))
            return HIDP_STATUS_I8042_TRANS_UNKNOWN;
        if (codes.empty())
            continue;
        // Big enough for the longest sequence Translate builds, the six bytes of Pause.
        char bytes[8];
        for (std::size_t k = 0; k < codes.size(); ++k)
            bytes[k] = static_cast<char>(codes[k]);
        // The bytes live in a local array that ends with this iteration, so the callback gets them
        // only for the duration of the call.
        InsertCodesProcedure(InsertCodesContext, bytes, static_cast<ULONG>(codes.size()));
    }
    return HIDP_STATUS_SUCCESS;
}

} // namespace kplat::hidparse
