// The program's own version resource and icon, read back through the
// system's version-information calls, as the about box reads them.
#include "tools/winsmoke/smoke.h"

#include "platform/version/versioninfo.h"

#include <cstring>
#include <string>
#include <vector>

namespace smoke {

namespace {

// Returns the running program's full path, growing the buffer until the path fits.
std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // GetModuleFileNameW returns the buffer size when it truncates, so only a smaller count
        // means the whole path fits; starting from MAX_PATH (260), the buffer doubles to 520, 1040
        // and so on.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string Query(const std::vector<BYTE>& block, const wchar_t* name) {
    // Reads from the single string table 040C04E4, which is language 0x040C with code page 1252
    // (0x4E4), the pair CheckTranslation expects.
    const std::wstring sub = std::wstring(L"\\StringFileInfo\\040C04E4\\") + name;
    LPVOID value = nullptr;
    UINT length = 0;
    // A missing value comes back as "(missing)", which fails the comparison and shows in the check
    // line.
    if (!VerQueryValueW(block.data(), sub.c_str(), &value, &length) || !value)
        return "(missing)";
    return Narrow(static_cast<const WCHAR*>(value));
}

// Expected values are UTF-8 text, to match what Narrow produces from the resource's wide strings.
void CheckStrings(const std::vector<BYTE>& block) {
    const struct {
        const wchar_t* name;
        const char* expected;
    } fields[] = {
        {L"FileVersion", "1.0.0.0"},
        {L"Comments", "Freeware"},
        {L"FileDescription", "Kestrine Tool"},
        {L"ProductName", "Kestrine"},
        {L"InternalName", "Kestrine"},
        {L"OriginalFilename", "Kestrine"},
        {L"LegalCopyright", "\xC2\xA9 2026 Kestrine Instruments"},
    };
    // Each field is its own check, so one wrong value does not hide the others.
    for (const auto& field : fields) {
        const std::string value = Query(block, field.name);
        Check(value == field.expected,
              "StringFileInfo\\040C04E4\\" + Narrow(field.name) + " = \"" + value + "\"");
    }
}

void CheckFixedPart(const std::vector<BYTE>& block) {
    LPVOID value = nullptr;
    UINT length = 0;
    // Requiring at least a whole VS_FIXEDFILEINFO keeps the field reads below inside the block.
    const bool found = VerQueryValueW(block.data(), L"\\", &value, &length) && value &&
                       length >= sizeof(VS_FIXEDFILEINFO);
    if (!Check(found, "the fixed file information is there"))
        return;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // Each version packs two parts per DWORD, high word first: 0x00010000 reads as 1,0 and 0 reads
    // as 0,0.
    Check(fixed->dwSignature == 0xFEEF04BD && fixed->dwFileVersionMS == 0x00010000 &&
              fixed->dwFileVersionLS == 0 && fixed->dwProductVersionMS == 0x00010000 &&
              fixed->dwProductVersionLS == 0,
          "FILEVERSION and PRODUCTVERSION 1,0,0,0");
}

void CheckTranslation(const std::vector<BYTE>& block) {
    LPVOID value = nullptr;
    UINT length = 0;
    const bool found =
        VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && value;
    const auto* pair = static_cast<const WORD*>(value);
    // found is tested first, so pair is read only after the query succeeded; length 4 is exactly
    // one language and code-page pair.
    Check(found && length == 4 && pair[0] == 0x040C && pair[1] == 1252,
          "VarFileInfo\\Translation is 0x040C, 1252 (French, Western European)");
}

// The nine string names that CheckBuiltLayout copies and compares.
constexpr const wchar_t* kStringNames[] = {
    L"Comments",       L"CompanyName",      L"FileDescription", L"FileVersion",    L"InternalName",
    L"LegalCopyright", L"OriginalFilename", L"ProductName",     L"ProductVersion",
};

// The other systems have no resource section: there the program's version
// block is laid out by VersionBlockBuilder. Here the system's own parser
// reads such a block, filled with the values of the real resource, and must
// find the same values.
void CheckBuiltLayout(const std::vector<BYTE>& real) {
    LPVOID value = nullptr;
    UINT length = 0;
    // Without a fixed part there is nothing to build from; CheckFixedPart has already reported
    // that case.
    if (!VerQueryValueW(real.data(), L"\\", &value, &length) || !value)
        return;
    // Copied by value because value is reused by the string queries below.
    const auto fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    kplat::VersionBlockBuilder builder;
    builder
        .SetFileVersion(HIWORD(fixed.dwFileVersionMS), LOWORD(fixed.dwFileVersionMS),
                        HIWORD(fixed.dwFileVersionLS), LOWORD(fixed.dwFileVersionLS))
        .SetProductVersion(HIWORD(fixed.dwProductVersionMS), LOWORD(fixed.dwProductVersionMS),
                           HIWORD(fixed.dwProductVersionLS), LOWORD(fixed.dwProductVersionLS))
        .SetFileType(fixed.dwFileType);
    // Only strings the resource has are added to the builder.
    for (const wchar_t* name : kStringNames) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040C04E4\\") + name;
        if (VerQueryValueW(real.data(), path.c_str(), &value, &length) && value)
            builder.AddString(0x040C, 1252, name, static_cast<const WCHAR*>(value));
    }
    const std::vector<BYTE> built = builder.Build();

    std::string differing;
    LPVOID a = nullptr;
    LPVOID b = nullptr;
    UINT lengthA = 0;
    UINT lengthB = 0;
    // The built block's fixed part must be exactly one VS_FIXEDFILEINFO and must match the real
    // one field by field.
    const bool fixedSame =
        VerQueryValueW(built.data(), L"\\", &b, &lengthB) && b &&
        lengthB == sizeof(VS_FIXEDFILEINFO) &&
        static_cast<const VS_FIXEDFILEINFO*>(b)->dwSignature == fixed.dwSignature &&
        static_cast<const VS_FIXEDFILEINFO*>(b)->dwFileVersionMS == fixed.dwFileVersionMS &&
        static_cast<const VS_FIXEDFILEINFO*>(b)->dwFileVersionLS == fixed.dwFileVersionLS &&
        static_cast<const VS_FIXEDFILEINFO*>(b)->dwProductVersionMS == fixed.dwProductVersionMS &&
        static_cast<const VS_FIXEDFILEINFO*>(b)->dwProductVersionLS == fixed.dwProductVersionLS &&
        static_cast<const VS_FIXEDFILEINFO*>(b)->dwFileType == fixed.dwFileType;
    if (!fixedSame)
        differing += " fixed";
    // Compares the Translation bytes of both blocks, so the builder must produce the same pair
    // that AddString was given.
    const bool translationSame =
        VerQueryValueW(real.data(), L"\\VarFileInfo\\Translation", &a, &lengthA) &&
        VerQueryValueW(built.data(), L"\\VarFileInfo\\Translation", &b, &lengthB) &&
        lengthA == lengthB && std::memcmp(a, b, lengthA) == 0;
    if (!translationSame)
        differing += " Translation";
    for (const wchar_t* name : kStringNames) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040C04E4\\") + name;
        const bool inReal = VerQueryValueW(real.data(), path.c_str(), &a, &lengthA) && a;
        const bool inBuilt = VerQueryValueW(built.data(), path.c_str(), &b, &lengthB) && b;
        // A name absent from either block counts as differing, so all nine must be in the
        // resource; e.g. a resource without CompanyName gives "(differ: CompanyName)".
        if (!inReal || !inBuilt ||
            std::wstring(static_cast<const WCHAR*>(a)) != static_cast<const WCHAR*>(b))
            differing += " " + Narrow(name);
    }
    // One check covers the whole comparison and lists every part that differed.
    Check(differing.empty(),
          "VerQueryValueW reads the same values from a block that "
          "VersionBlockBuilder lays out" +
              (differing.empty() ? std::string() : " (differ:" + differing + ")"));
}

// Counts one per resource name; returning TRUE continues the enumeration.
BOOL CALLBACK CountIcon(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

void CheckIcon() {
    int groups = 0;
    // A null module means the program's own file; exactly one icon group is expected.
    EnumResourceNamesW(nullptr, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, CountIcon,
                       reinterpret_cast<LONG_PTR>(&groups));
    const HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, 32, 32, 0);
    Check(groups == 1 && icon != nullptr, "the program carries its icon (IDI_ICON1, 32 x 32)");
    // LoadImageW without LR_SHARED gives an icon that the caller must destroy.
    if (icon)
        DestroyIcon(static_cast<HICON>(icon));
}

} // namespace

void CheckVersionResource() {
    Section("version resource");
    const std::wstring path = ProgramPath();
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    // Without a size there is no block to read, so the later checks are skipped.
    if (!Check(size > 0, "GetFileVersionInfoSizeW finds the program's version block"))
        return;
    // Sized from the call above so that GetFileVersionInfoW can fill the whole block.
    std::vector<BYTE> block(size);
    Check(GetFileVersionInfoW(path.c_str(), 0, size, block.data()) != FALSE,
          "GetFileVersionInfoW reads it");
    CheckFixedPart(block);
    CheckTranslation(block);
    CheckStrings(block);
    // Runs after the direct checks and compares the builder's output against the same real block.
    CheckBuiltLayout(block);
    CheckIcon();
}

} // namespace smoke
