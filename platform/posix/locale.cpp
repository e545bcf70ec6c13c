// Language names for the language identifiers that USB devices announce,
// in the system's English wording.
#include "platform/win32api.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Pairs a language identifier with its display name; FindLanguage searches the table by id, so
// entries must stay in ascending id order.
struct LanguageName {
    LANGID id;
    const char16_t* name;
};

// Sorted by identifier.
constexpr std::array kLanguages{
    LanguageName{0x0401, u"Arabic (Saudi Arabia)"},
    LanguageName{0x0402, u"Bulgarian (Bulgaria)"},
    LanguageName{0x0403, u"Catalan (Catalan)"},
    LanguageName{0x0404, u"Chinese (Traditional, Taiwan)"},
    LanguageName{0x0405, u"Czech (Czech Republic)"},
    LanguageName{0x0406, u"Danish (Denmark)"},
    LanguageName{0x0407, u"German (Germany)"},
    LanguageName{0x0408, u"Greek (Greece)"},
    LanguageName{0x0409, u"English (United States)"},
    LanguageName{0x040A, u"Spanish (Spain, Traditional Sort)"},
    LanguageName{0x040B, u"Finnish (Finland)"},
    LanguageName{0x040C, u"French (France)"},
    LanguageName{0x040D, u"Hebrew (Israel)"},
    LanguageName{0x040E, u"Hungarian (Hungary)"},
    LanguageName{0x040F, u"Icelandic (Iceland)"},
    LanguageName{0x0410, u"Italian (Italy)"},
    LanguageName{0x0411, u"Japanese (Japan)"},
    LanguageName{0x0412, u"Korean (Korea)"},
    LanguageName{0x0413, u"Dutch (Netherlands)"},
    LanguageName{0x0414, u"Norwegian, Bokm\u00E5l (Norway)"},
    LanguageName{0x0415, u"Polish (Poland)"},
    LanguageName{0x0416, u"Portuguese (Brazil)"},
    LanguageName{0x0418, u"Romanian (Romania)"},
    LanguageName{0x0419, u"Russian (Russia)"},
    LanguageName{0x041A, u"Croatian (Croatia)"},
    LanguageName{0x041B, u"Slovak (Slovakia)"},
    LanguageName{0x041D, u"Swedish (Sweden)"},
    LanguageName{0x041E, u"Thai (Thailand)"},
    LanguageName{0x041F, u"Turkish (Turkey)"},
    LanguageName{0x0421, u"Indonesian (Indonesia)"},
    LanguageName{0x0422, u"Ukrainian (Ukraine)"},
    LanguageName{0x0424, u"Slovenian (Slovenia)"},
    LanguageName{0x0425, u"Estonian (Estonia)"},
    LanguageName{0x0426, u"Latvian (Latvia)"},
    LanguageName{0x0427, u"Lithuanian (Lithuania)"},
    LanguageName{0x042A, u"Vietnamese (Vietnam)"},
    LanguageName{0x0439, u"Hindi (India)"},
    LanguageName{0x0804, u"Chinese (Simplified, China)"},
    LanguageName{0x0807, u"German (Switzerland)"},
    LanguageName{0x0809, u"English (United Kingdom)"},
    LanguageName{0x080A, u"Spanish (Mexico)"},
    LanguageName{0x080C, u"French (Belgium)"},
    LanguageName{0x0810, u"Italian (Switzerland)"},
    LanguageName{0x0813, u"Dutch (Belgium)"},
    LanguageName{0x0816, u"Portuguese (Portugal)"},
    LanguageName{0x0C04, u"Chinese (Traditional, Hong Kong S.A.R.)"},
    LanguageName{0x0C07, u"German (Austria)"},
    LanguageName{0x0C09, u"English (Australia)"},
    LanguageName{0x0C0A, u"Spanish (Spain, International Sort)"},
    LanguageName{0x0C0C, u"French (Canada)"},
    LanguageName{0x1009, u"English (Canada)"},
    LanguageName{0x100C, u"French (Switzerland)"},
    LanguageName{0x1409, u"English (New Zealand)"},
    LanguageName{0x1809, u"English (Ireland)"},
};

// Guards the binary search in FindLanguage: an entry added out of order fails the build instead of
// making lookups miss without notice.
static_assert(std::is_sorted(kLanguages.begin(), kLanguages.end(),
                             [](const auto& a, const auto& b) { return a.id < b.id; }));

// Returns the name for a locale, or nullptr when the locale carries a non-default sort order or
// its language is not in the table.
const char16_t* FindLanguage(LCID locale) {
    // A locale identifier is the language identifier plus a sort order; only
    // the default sort is known here.
    if (locale > 0xFFFF)
        return nullptr;
    // The check above leaves only values that fit in 16 bits, so the cast loses nothing.
    const auto id = static_cast<LANGID>(locale);
    // lower_bound yields the first entry whose id is not below the one sought; for the absent
    // 0x0417 it lands on 0x0418, and the equality test on the next line then rejects it.
    auto it = std::lower_bound(kLanguages.begin(), kLanguages.end(), id,
                               [](const LanguageName& l, LANGID v) { return l.id < v; });
    return it != kLanguages.end() && it->id == id ? it->name : nullptr;
}

// Records the error for GetLastError on this thread and yields the zero that GetLocaleInfoW
// returns on failure.
int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

} // namespace

int WINAPI GetLocaleInfoW(LCID Locale, DWORD LCType, LPWSTR lpLCData, int cchData) {
    // A zero count with a null buffer is allowed, because that call only asks for the required
    // size.
    if (cchData < 0 || (cchData > 0 && !lpLCData))
        return Fail(ERROR_INVALID_PARAMETER);
    // Only LOCALE_SLANGUAGE is answered; LOCALE_NOUSEROVERRIDE is accepted and has no effect, and
    // any other bit is refused.
    if ((LCType & ~LOCALE_NOUSEROVERRIDE) != LOCALE_SLANGUAGE)
        return Fail(ERROR_INVALID_FLAGS);
    const char16_t* name = FindLanguage(Locale);
    if (!name)
        return Fail(ERROR_INVALID_PARAMETER);
    // Counts UTF-16 units including the terminating null; "Thai (Thailand)" has 15 units, so
    // needed is 16.
    const int needed = static_cast<int>(std::char_traits<char16_t>::length(name)) + 1;
    // Size query: nothing is written, and the caller learns how large a buffer to pass.
    if (cchData == 0)
        return needed;
    if (cchData < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Copies the terminator as well, so the buffer holds a null-terminated string, and the
    // returned count includes it.
    std::copy(name, name + needed, lpLCData);
    return needed;
}
