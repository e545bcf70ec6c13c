/*
 * Turns usage pages, usages and collection types into display names. Each page with known names
 * has a small table, searched linearly by Find. The keyboard page first names its letter, digit,
 * function-key and keypad-number ranges by arithmetic, then falls back to its table. Anything
 * without a name comes back as a hexadecimal number, so UsagePageName, UsageName and
 * CollectionTypeName never return an empty string.
 */
#include "platform/hidparse/usage_names.h"

#include <algorithm>
#include <cstdio>
#include <span>

namespace kplat::hidparse {

namespace {

// An id and its name, as a string literal with static lifetime.
struct Named {
    std::uint16_t id;
    const char* name;
};

// The pages that UsageName can name usages of; any other page gets hex usages.
constexpr std::uint16_t kGenericDesktop = 0x01;
constexpr std::uint16_t kKeyboard = 0x07;
constexpr std::uint16_t kLed = 0x08;
constexpr std::uint16_t kButton = 0x09;
constexpr std::uint16_t kOrdinal = 0x0A;
constexpr std::uint16_t kConsumer = 0x0C;
constexpr std::uint16_t kDigitizers = 0x0D;
// Every page from here to 0xFFFF is named as vendor-defined, without a table lookup.
constexpr std::uint16_t kFirstVendorPage = 0xFF00;

// Find searches linearly, so neither the order nor gaps in this table matter.
constexpr Named kPages[] = {
    {0x01, "Generic Desktop"},
    {0x02, "Simulation Controls"},
    {0x03, "VR Controls"},
    {0x04, "Sport Controls"},
    {0x05, "Game Controls"},
    {0x06, "Generic Device Controls"},
    {0x07, "Keyboard/Keypad"},
    {0x08, "LED"},
    {0x09, "Button"},
    {0x0A, "Ordinal"},
    {0x0B, "Telephony Device"},
    {0x0C, "Consumer"},
    {0x0D, "Digitizers"},
    {0x0E, "Haptics"},
    {0x0F, "Physical Input Device"},
    {0x10, "Unicode"},
    {0x12, "Eye and Head Trackers"},
    {0x14, "Auxiliary Display"},
    {0x20, "Sensors"},
    {0x40, "Medical Instrument"},
    {0x41, "Braille Display"},
    {0x59, "Lighting and Illumination"},
    {0x80, "Monitor"},
    {0x81, "Monitor Enumerated"},
    {0x82, "VESA Virtual Controls"},
    {0x84, "Power"},
    {0x85, "Battery System"},
    {0x8C, "Barcode Scanner"},
    {0x8D, "Scales"},
    {0x8E, "Magnetic Stripe Reader"},
    {0x90, "Camera Control"},
    {0x91, "Arcade"},
    {0x92, "Gaming Device"},
    {0xF1D0, "FIDO Alliance"},
};

// Usages that are absent give an empty result, which the caller turns into hex.
constexpr Named kGenericDesktopUsages[] = {
    {0x01, "Pointer"},
    {0x02, "Mouse"},
    {0x04, "Joystick"},
    {0x05, "Gamepad"},
    {0x06, "Keyboard"},
    {0x07, "Keypad"},
    {0x08, "Multi-axis Controller"},
    {0x09, "Tablet PC System Controls"},
    {0x0A, "Water Cooling Device"},
    {0x0B, "Computer Chassis Device"},
    {0x0C, "Wireless Radio Controls"},
    {0x0D, "Portable Device Control"},
    {0x0E, "System Multi-Axis Controller"},
    {0x0F, "Spatial Controller"},
    {0x10, "Assistive Control"},
    {0x30, "X"},
    {0x31, "Y"},
    {0x32, "Z"},
    {0x33, "Rx"},
    {0x34, "Ry"},
    {0x35, "Rz"},
    {0x36, "Slider"},
    {0x37, "Dial"},
    {0x38, "Wheel"},
    {0x39, "Hat Switch"},
    {0x3A, "Counted Buffer"},
    {0x3B, "Byte Count"},
    {0x3C, "Motion Wakeup"},
    {0x3D, "Start"},
    {0x3E, "Select"},
    {0x40, "Vx"},
    {0x41, "Vy"},
    {0x42, "Vz"},
    {0x43, "Vbrx"},
    {0x44, "Vbry"},
    {0x45, "Vbrz"},
    {0x46, "Vno"},
    {0x47, "Feature Notification"},
    {0x48, "Resolution Multiplier"},
    {0x80, "System Control"},
    {0x81, "System Power Down"},
    {0x82, "System Sleep"},
    {0x83, "System Wake Up"},
    {0x84, "System Context Menu"},
    {0x85, "System Main Menu"},
    {0x86, "System App Menu"},
    {0x87, "System Menu Help"},
    {0x88, "System Menu Exit"},
    {0x89, "System Menu Select"},
    {0x8A, "System Menu Right"},
    {0x8B, "System Menu Left"},
    {0x8C, "System Menu Up"},
    {0x8D, "System Menu Down"},
    {0x90, "D-pad Up"},
    {0x91, "D-pad Down"},
    {0x92, "D-pad Right"},
    {0x93, "D-pad Left"},
    {0xC6, "Wireless Radio Button"},
};

// Holds only usages outside the ranges KeyboardUsageName names by rule. Those ranges are tested
// first, so an entry inside them would never be reached.
constexpr Named kKeyboardUsages[] = {
    {0x00, "No Event"},
    {0x01, "Keyboard ErrorRollOver"},
    {0x02, "Keyboard POSTFail"},
    {0x03, "Keyboard ErrorUndefined"},
    {0x28, "Keyboard Return (ENTER)"},
    {0x29, "Keyboard ESCAPE"},
    {0x2A, "Keyboard DELETE (Backspace)"},
    {0x2B, "Keyboard Tab"},
    {0x2C, "Keyboard Spacebar"},
    {0x2D, "Keyboard - and _"},
    {0x2E, "Keyboard = and +"},
    {0x2F, "Keyboard [ and {"},
    {0x30, "Keyboard ] and }"},
    {0x31, "Keyboard \\ and |"},
    {0x32, "Keyboard Non-US # and ~"},
    {0x33, "Keyboard ; and :"},
    {0x34, "Keyboard ' and \""},
    {0x35, "Keyboard Grave Accent and Tilde"},
    {0x36, "Keyboard , and <"},
    {0x37, "Keyboard . and >"},
    {0x38, "Keyboard / and ?"},
    {0x39, "Keyboard Caps Lock"},
    {0x46, "Keyboard PrintScreen"},
    {0x47, "Keyboard Scroll Lock"},
    {0x48, "Keyboard Pause"},
    {0x49, "Keyboard Insert"},
    {0x4A, "Keyboard Home"},
    {0x4B, "Keyboard PageUp"},
    {0x4C, "Keyboard Delete Forward"},
    {0x4D, "Keyboard End"},
    {0x4E, "Keyboard PageDown"},
    {0x4F, "Keyboard RightArrow"},
    {0x50, "Keyboard LeftArrow"},
    {0x51, "Keyboard DownArrow"},
    {0x52, "Keyboard UpArrow"},
    {0x53, "Keypad Num Lock and Clear"},
    {0x54, "Keypad /"},
    {0x55, "Keypad *"},
    {0x56, "Keypad -"},
    {0x57, "Keypad +"},
    {0x58, "Keypad ENTER"},
    {0x63, "Keypad . and Delete"},
    {0x64, "Keyboard Non-US \\ and |"},
    {0x65, "Keyboard Application"},
    {0x66, "Keyboard Power"},
    {0x67, "Keypad ="},
    {0xE0, "Keyboard LeftControl"},
    {0xE1, "Keyboard LeftShift"},
    {0xE2, "Keyboard LeftAlt"},
    {0xE3, "Keyboard Left GUI"},
    {0xE4, "Keyboard RightControl"},
    {0xE5, "Keyboard RightShift"},
    {0xE6, "Keyboard RightAlt"},
    {0xE7, "Keyboard Right GUI"},
};

constexpr Named kLedUsages[] = {
    {0x01, "Num Lock"},    {0x02, "Caps Lock"},
    {0x03, "Scroll Lock"}, {0x04, "Compose"},
    {0x05, "Kana"},        {0x06, "Power"},
    {0x07, "Shift"},       {0x08, "Do Not Disturb"},
    {0x09, "Mute"},        {0x4B, "Generic Indicator"},
};

// Ids here go above 0xFF, which is why Named::id is 16 bits.
constexpr Named kConsumerUsages[] = {
    {0x01, "Consumer Control"},
    {0x02, "Numeric Key Pad"},
    {0x03, "Programmable Buttons"},
    {0x04, "Microphone"},
    {0x05, "Headphone"},
    {0x06, "Graphic Equalizer"},
    {0x30, "Power"},
    {0x40, "Menu"},
    {0x6F, "Display Brightness Increment"},
    {0x70, "Display Brightness Decrement"},
    {0xB0, "Play"},
    {0xB1, "Pause"},
    {0xB2, "Record"},
    {0xB3, "Fast Forward"},
    {0xB4, "Rewind"},
    {0xB5, "Scan Next Track"},
    {0xB6, "Scan Previous Track"},
    {0xB7, "Stop"},
    {0xB8, "Eject"},
    {0xCD, "Play/Pause"},
    {0xE0, "Volume"},
    {0xE2, "Mute"},
    {0xE9, "Volume Increment"},
    {0xEA, "Volume Decrement"},
    {0x183, "AL Consumer Control Configuration"},
    {0x18A, "AL Email Reader"},
    {0x192, "AL Calculator"},
    {0x194, "AL Local Machine Browser"},
    {0x221, "AC Search"},
    {0x223, "AC Home"},
    {0x224, "AC Back"},
    {0x225, "AC Forward"},
    {0x226, "AC Stop"},
    {0x227, "AC Refresh"},
    {0x22A, "AC Bookmarks"},
    {0x232, "AC Zoom"},
    {0x238, "AC Pan"},
};

constexpr Named kDigitizerUsages[] = {
    {0x01, "Digitizer"},
    {0x02, "Pen"},
    {0x03, "Light Pen"},
    {0x04, "Touch Screen"},
    {0x05, "Touch Pad"},
    {0x20, "Stylus"},
    {0x22, "Finger"},
    {0x30, "Tip Pressure"},
    {0x32, "In Range"},
    {0x33, "Touch"},
    {0x3C, "Invert"},
    {0x3D, "X Tilt"},
    {0x3E, "Y Tilt"},
    {0x42, "Tip Switch"},
    {0x44, "Barrel Switch"},
    {0x45, "Eraser"},
    {0x47, "Confidence"},
    {0x48, "Width"},
    {0x49, "Height"},
    {0x51, "Contact Identifier"},
    {0x52, "Device Mode"},
    {0x54, "Contact Count"},
    {0x55, "Contact Count Maximum"},
    {0x56, "Scan Time"},
};

// Indexed directly by the collection type value, 0 through 6.
constexpr const char* kCollectionTypes[] = {
    "Physical", "Application", "Logical", "Report", "Named Array", "Usage Switch", "Usage Modifier",
};

// Returns the first match, or nullptr when the id is absent.
const char* Find(std::span<const Named> table, std::uint16_t id) {
    const auto it =
        std::find_if(table.begin(), table.end(), [id](const Named& n) { return n.id == id; });
    return it != table.end() ? it->name : nullptr;
}

// Letters a..z are 0x04..0x1D, digits 1..9 and 0 are 0x1E..0x27, F1..F12
// are 0x3A..0x45: named by rule rather than by table.
std::string KeyboardUsageName(std::uint16_t usage) {
    // For example, 0x06 gives offset 2, so the name is "Keyboard c and C".
    if (usage >= 0x04 && usage <= 0x1D) {
        const char lower = static_cast<char>('a' + (usage - 0x04));
        const char upper = static_cast<char>('A' + (usage - 0x04));
        return std::string("Keyboard ") + lower + " and " + upper;
    }
    // For example, 0x27 gives index 9, the last string in the array.
    if (usage >= 0x1E && usage <= 0x27) {
        static constexpr const char* kDigitKeys[] = {"1 and !", "2 and @", "3 and #", "4 and $",
                                                     "5 and %", "6 and ^", "7 and &", "8 and *",
                                                     "9 and (", "0 and )"};
        return std::string("Keyboard ") + kDigitKeys[usage - 0x1E];
    }
    // 0x3A gives F1 and 0x45 gives F12.
    if (usage >= 0x3A && usage <= 0x45)
        return "Keyboard F" + std::to_string(usage - 0x3A + 1);
    // Keypad digits 0x59..0x62, in the same order as the array.
    if (usage >= 0x59 && usage <= 0x62) {
        static constexpr const char* kPadKeys[] = {"1 and End",
                                                   "2 and Down Arrow",
                                                   "3 and PageDn",
                                                   "4 and Left Arrow",
                                                   "5",
                                                   "6 and Right Arrow",
                                                   "7 and Home",
                                                   "8 and Up Arrow",
                                                   "9 and PageUp",
                                                   "0 and Insert"};
        return std::string("Keypad ") + kPadKeys[usage - 0x59];
    }
    if (const char* name = Find(kKeyboardUsages, usage))
        return name;
    // Empty, so UsageName falls back to hex.
    return {};
}

} // namespace

// `digits` is the minimum width, padded with zeros. For example, HexNumber(0x1A, 4) is "0x001A",
// and a wider value prints in full.
std::string HexNumber(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The vendor test comes first, so 0xFF00..0xFFFF never reach kPages. For example, 0xFF01 gives
// "Vendor-defined 0xFF01".
std::string UsagePageName(std::uint16_t page) {
    if (page >= kFirstVendorPage)
        return "Vendor-defined " + HexNumber(page, 4);
    if (const char* name = Find(kPages, page))
        return name;
    return HexNumber(page, 4);
}

// An empty name from any case, including usage 0 on the Ordinal page, ends as four-digit hex.
std::string UsageName(std::uint16_t page, std::uint16_t usage) {
    std::string name;
    switch (page) {
    case kGenericDesktop:
        if (const char* found = Find(kGenericDesktopUsages, usage))
            name = found;
        break;
    case kKeyboard:
        name = KeyboardUsageName(usage);
        break;
    case kLed:
        if (const char* found = Find(kLedUsages, usage))
            name = found;
        break;
    case kButton:
        // Usage 0 has its own name; for example, usage 3 gives "Button 3".
        name = usage == 0 ? "No Button Pressed" : "Button " + std::to_string(usage);
        break;
    case kOrdinal:
        if (usage != 0)
            name = "Instance " + std::to_string(usage);
        break;
    case kConsumer:
        if (const char* found = Find(kConsumerUsages, usage))
            name = found;
        break;
    case kDigitizers:
        if (const char* found = Find(kDigitizerUsages, usage))
            name = found;
        break;
    default:
        break;
    }
    return name.empty() ? HexNumber(usage, 4) : name;
}

// Types 0..6 come from the table, 0x80..0xFF are vendor-defined, and every other value is
// reserved. Values above 0xFF print with more than two hex digits.
std::string CollectionTypeName(std::uint32_t type) {
    if (type < std::size(kCollectionTypes))
        return kCollectionTypes[type];
    if (type >= 0x80 && type <= 0xFF)
        return "Vendor-defined " + HexNumber(type, 2);
    return "Reserved " + HexNumber(type, 2);
}

} // namespace kplat::hidparse
