// Version information of program files: GetFileVersionInfoSizeW,
// GetFileVersionInfoW and VerQueryValueW.
//
// On Windows these are the system's own calls over the real version resource.
// Elsewhere a program file carries no resource section, so the version blocks
// are compiled into the program and registered by file name; the three calls
// answer from them with the documented Windows behaviour. The blocks keep the
// real VS_VERSIONINFO binary layout, so the same queries work on both sides.
#pragma once

#include "platform/win32types.h"

#include <optional>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <winver.h>
#else

using PUINT = UINT*;

// The fixed part of a version block, as laid out in the resource.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature; // VS_FFI_SIGNATURE
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 13 DWORDs");

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS__WINDOWS32 0x00000004u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

// The size of the version block of `file`, 0 when the file has none.
// `handle` (optional) is set to 0, as on Windows.
DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);

// Copies the version block of `file` into `data` (at most `len` bytes).
// A block cut short by `len` has its total length lowered to what was copied,
// so later queries stay inside the caller's buffer.
BOOL WINAPI GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD len, LPVOID data);

// Finds a value in a block read by GetFileVersionInfoW: "\" (VS_FIXEDFILEINFO,
// length in bytes), "\VarFileInfo\Translation" (language/code-page pairs,
// length in bytes) or "\StringFileInfo\<lang><cp>\<name>" (text, length in
// characters with the terminating zero). The leading backslash is optional and
// names are compared without regard to case. `*buffer` points into `block`.
BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT len);

#endif // _WIN32

namespace kplat {

// Builds a version block in the VS_VERSIONINFO layout: the fixed file
// information, one StringFileInfo with a StringTable per language and code
// page, and a VarFileInfo whose Translation lists those pairs in order (or
// the pairs given to SetTranslations).
class VersionBlockBuilder {
public:
    VersionBlockBuilder();

    VersionBlockBuilder& SetFileVersion(WORD major, WORD minor, WORD release, WORD build);
    VersionBlockBuilder& SetProductVersion(WORD major, WORD minor, WORD release, WORD build);
    VersionBlockBuilder& SetFileType(DWORD fileType);
    // Adds one string to the table of `lang`/`codePage`, made on first use.
    VersionBlockBuilder& AddString(WORD lang, WORD codePage, const WideString& name,
                                   const WideString& value);
    // Lists these language/code-page pairs under Translation instead, as a
    // file whose list and tables disagree does; none leaves VarFileInfo out.
    VersionBlockBuilder& SetTranslations(std::vector<std::pair<WORD, WORD>> pairs);

    std::vector<BYTE> Build() const;

private:
    struct StringEntry {
        WideString Name;
        WideString Value;
    };
    struct StringTable {
        WORD Lang;
        WORD CodePage;
        std::vector<StringEntry> Strings;
    };

    VS_FIXEDFILEINFO FFixed;
    std::vector<StringTable> FTables;
    std::optional<std::vector<std::pair<WORD, WORD>>> FTranslations;
};

#ifndef _WIN32
// Makes `block` the version block of the program file named `fileName`. Only
// the file-name part counts, compared without regard to case, as Windows finds
// a loaded module by name; a later registration under the same name replaces it.
void RegisterVersionBlock(const WideString& fileName, std::vector<BYTE> block);
// Forgets the block of `fileName`, if any.
void UnregisterVersionBlock(const WideString& fileName);
#endif

} // namespace kplat
