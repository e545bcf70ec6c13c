// Keyboard usages to i8042 scan codes (set 1), with the modifier state.
#include <vector>

#include "tests/parser/parser_fixture.h"

namespace kestrine::test {
namespace {

using Codes = std::vector<unsigned>;

// Each callback call becomes one entry, so tests can see how the bytes are grouped per call;
// context must point at the caller's vector<Codes>, and the function always returns TRUE.
BOOLEAN WINAPI Collect(PVOID context, PCHAR codes, ULONG length) {
    auto* out = static_cast<std::vector<Codes>*>(context);
    Codes call;
    for (ULONG i = 0; i < length; ++i)
        call.push_back(static_cast<unsigned char>(codes[i]));
    out->push_back(call);
    return TRUE;
}

struct Translation {
    NTSTATUS status;
    std::vector<Codes> calls;
};

// state is taken by reference so modifier and lock changes carry over between calls within one
// test.
Translation Translate(std::vector<USAGE> usages, HIDP_KEYBOARD_DIRECTION action,
                      HIDP_KEYBOARD_MODIFIER_STATE& state) {
    Translation result;
    result.status = hp::HidP_TranslateUsagesToI8042ScanCodes(
        usages.data(), static_cast<ULONG>(usages.size()), action, &state, Collect, &result.calls);
    return result;
}

TEST(ScanCodes, PlainKeysMakeAndBreak) {
    HIDP_KEYBOARD_MODIFIER_STATE state{};
    auto make = Translate({0x04, 0x52, 0x28, 0x58}, HidP_Keyboard_Make, state);
    ASSERT_EQ(make.status, HIDP_STATUS_SUCCESS);
    EXPECT_EQ(make.calls,
              (std::vector<Codes>{{0x1E}, {0xE0, 0x48}, {0x1C}, {0xE0, 0x1C}})); // a, Up, Enter
    // Each break code here is its make code with bit 7 set: 0x1E becomes 0x9E and 0x48 becomes
    // 0xC8, with the 0xE0 prefix kept.
    auto release = Translate({0x04, 0x52}, HidP_Keyboard_Break, state);
    ASSERT_EQ(release.status, HIDP_STATUS_SUCCESS);
    EXPECT_EQ(release.calls, (std::vector<Codes>{{0x9E}, {0xE0, 0xC8}}));
    // Plain keys leave every modifier and lock bit at 0, both on make and on break.
    EXPECT_EQ(state.ul, 0u);
}

TEST(ScanCodes, ModifiersAndLocksFollowTheKeys) {
    HIDP_KEYBOARD_MODIFIER_STATE state{};
    auto make = Translate({0xE1, 0xE6, 0x39}, HidP_Keyboard_Make, state);
    ASSERT_EQ(make.status, HIDP_STATUS_SUCCESS);
    // Modifier and lock usages also emit their own scan codes, one callback call each, in the
    // order the usages were given.
    EXPECT_EQ(make.calls, (std::vector<Codes>{{0x2A}, {0xE0, 0x38}, {0x3A}}));
    EXPECT_TRUE(state.bits.LeftShift);
    EXPECT_TRUE(state.bits.RightAlt);
    EXPECT_TRUE(state.bits.CapsLock);
    // Only the state change is checked here, so the result is dropped.
    Translate({0xE1, 0x39}, HidP_Keyboard_Break, state);
    EXPECT_FALSE(state.bits.LeftShift);
    EXPECT_TRUE(state.bits.CapsLock); // a lock toggles on make only
    // A second make of the lock usage toggles CapsLock back off, while the first make of 0x53
    // turns NumLock on.
    Translate({0x39, 0x53}, HidP_Keyboard_Make, state);
    EXPECT_FALSE(state.bits.CapsLock);
    EXPECT_TRUE(state.bits.NumLock);
}

TEST(ScanCodes, PrintScreenAndPauseDependOnModifiers) {
    HIDP_KEYBOARD_MODIFIER_STATE state{};
    // With no modifiers held, 0x46 sends four bytes in a single call; its break sends the two
    // pairs in reverse order, each with bit 7 set.
    EXPECT_EQ(Translate({0x46}, HidP_Keyboard_Make, state).calls,
              (std::vector<Codes>{{0xE0, 0x2A, 0xE0, 0x37}}));
    EXPECT_EQ(Translate({0x46}, HidP_Keyboard_Break, state).calls,
              (std::vector<Codes>{{0xE0, 0xB7, 0xE0, 0xAA}}));
    EXPECT_EQ(Translate({0x48}, HidP_Keyboard_Make, state).calls,
              (std::vector<Codes>{{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}}));
    // The make of 0x48 already carries both its make and break bytes, so its break emits no call
    // at all.
    EXPECT_TRUE(Translate({0x48}, HidP_Keyboard_Break, state).calls.empty());

    // Holding LeftControl shortens both sequences: 0x46 drops its 0xE0 0x2A pair and 0x48 switches
    // to a different two-pair sequence.
    state.bits.LeftControl = 1;
    EXPECT_EQ(Translate({0x46}, HidP_Keyboard_Make, state).calls,
              (std::vector<Codes>{{0xE0, 0x37}}));
    EXPECT_EQ(Translate({0x48}, HidP_Keyboard_Make, state).calls,
              (std::vector<Codes>{{0xE0, 0x46, 0xE0, 0xC6}}));
    // All bits are cleared through ul first, so LeftAlt is tested alone and not combined with the
    // Control set above.
    state.ul = 0;
    state.bits.LeftAlt = 1;
    EXPECT_EQ(Translate({0x46}, HidP_Keyboard_Make, state).calls, (std::vector<Codes>{{0x54}}));
}

TEST(ScanCodes, StopsAtZeroAndRefusesUnknownUsages) {
    HIDP_KEYBOARD_MODIFIER_STATE state{};
    // Usage 0 ends the list: 0x06 after it is never translated, and the status is still success.
    auto stopped = Translate({0x05, 0x00, 0x06}, HidP_Keyboard_Make, state);
    ASSERT_EQ(stopped.status, HIDP_STATUS_SUCCESS);
    EXPECT_EQ(stopped.calls, (std::vector<Codes>{{0x30}}));

    auto unknown = Translate({0x05, 0x01, 0x06}, HidP_Keyboard_Make, state); // ErrorRollOver
    EXPECT_EQ(unknown.status, HIDP_STATUS_I8042_TRANS_UNKNOWN);
    // Codes sent before the unknown usage stay sent: 0x05 already reached the callback before 0x01
    // failed.
    EXPECT_EQ(unknown.calls, (std::vector<Codes>{{0x30}}));
    EXPECT_EQ(Translate({0xE8}, HidP_Keyboard_Make, state).status, HIDP_STATUS_I8042_TRANS_UNKNOWN);
    EXPECT_EQ(Translate({0xFFFF}, HidP_Keyboard_Make, state).status,
              HIDP_STATUS_I8042_TRANS_UNKNOWN);

    USAGE a = 0x04;
    // The first call passes Collect with a null context, so it also relies on the null-state check
    // happening before any callback.
    EXPECT_EQ(hp::HidP_TranslateUsagesToI8042ScanCodes(&a, 1, HidP_Keyboard_Make, nullptr, Collect,
                                                       nullptr),
              HIDP_STATUS_INTERNAL_ERROR);
    EXPECT_EQ(hp::HidP_TranslateUsagesToI8042ScanCodes(&a, 1, HidP_Keyboard_Make, &state, nullptr,
                                                       nullptr),
              HIDP_STATUS_INTERNAL_ERROR);
}

} // namespace
} // namespace kestrine::test
