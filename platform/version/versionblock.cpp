// Writes version blocks in the VS_VERSIONINFO layout. Every node is
//   WORD wLength; WORD wValueLength; WORD wType; WCHAR szKey[]; padding;
//   value; padding; children
// with each part starting on a 32-bit boundary of the block. wLength covers the
// node and its children but not the padding after it; wValueLength counts
// characters for text values (wType 1) and bytes for binary ones (wType 0).
#include "platform/version/versioninfo.h"

#include <initializer_list>
#include <stdexcept>

namespace kplat {
namespace {

constexpr WORD kBinary = 0;
constexpr WORD kText = 1;

// The writer appends the block as little-endian bytes. Every offset it returns and every alignment
// counts from the start of the block, not from memory addresses.
class BlockWriter {
public:
    std::size_t Size() const { return FBytes.size(); }
    std::vector<BYTE> Take() { return std::move(FBytes); }

    // This pads with zero bytes up to the next multiple of 4, and does nothing when the size is
    // already one.
    void Align() {
        while (FBytes.size() % 4 != 0)
            FBytes.push_back(0);
    }

    void Word(WORD value) {
        FBytes.push_back(static_cast<BYTE>(value & 0xFF));
        FBytes.push_back(static_cast<BYTE>(value >> 8));
    }

    void DWord(DWORD value) {
        Word(static_cast<WORD>(value & 0xFFFF));
        Word(static_cast<WORD>(value >> 16));
    }

    void Text(const WideString& text) {
        for (WCHAR c : text)
            Word(static_cast<WORD>(c));
        Word(0);
    }

    // Writes the header of a node and returns its offset, for CloseNode.
    std::size_t OpenNode(WORD valueLength, WORD type, const WideString& key) {
        // Aligning first supplies the padding after the previous node or value, which CloseNode
        // left out of that node's wLength.
        Align();
        const std::size_t start = FBytes.size();
        Word(0); // wLength, filled in by CloseNode
        Word(valueLength);
        Word(type);
        Text(key);
        // Aligning here makes the value start on a boundary. For the root, 6 header bytes and 32
        // bytes of key (15 characters and the zero) end at 38, which is padded to 40.
        Align();
        return start;
    }

    // Inner nodes must be closed before the node that holds them, so the outer length, measured
    // from start to the current end, includes them. A length over 65535 cannot fit wLength and
    // throws.
    void CloseNode(std::size_t start) {
        const std::size_t length = FBytes.size() - start;
        if (length > 0xFFFF)
            throw std::length_error("version block node longer than 65535 bytes");
        FBytes[start] = static_cast<BYTE>(length & 0xFF);
        FBytes[start + 1] = static_cast<BYTE>(length >> 8);
    }

private:
    std::vector<BYTE> FBytes;
};

// This counts characters with the terminating zero, as wValueLength of a text value does, so "1.0"
// gives 4. A string of 0xFFFF characters or more would overflow a WORD once the one is added.
WORD TextLength(const WideString& text) {
    if (text.size() >= 0xFFFF)
        throw std::length_error("version string too long");
    return static_cast<WORD>(text.size() + 1);
}

// The key is eight uppercase hex digits, language first. For example, lang 0x0409 and codePage
// 0x04B0 give "040904B0".
WideString HexKey(WORD lang, WORD codePage) {
    static const char digits[] = "0123456789ABCDEF";
    const DWORD both = (DWORD{lang} << 16) | codePage;
    WideString key;
    for (int shift = 28; shift >= 0; shift -= 4)
        key.push_back(static_cast<WCHAR>(digits[(both >> shift) & 0xF]));
    return key;
}

} // namespace

// Value-initialising zeroes every field, so flags, subtype and date are written as 0.
VersionBlockBuilder::VersionBlockBuilder() : FFixed{} {
    FFixed.dwSignature = VS_FFI_SIGNATURE;
    FFixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    FFixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    FFixed.dwFileOS = VOS__WINDOWS32;
    FFixed.dwFileType = VFT_APP;
}

VersionBlockBuilder& VersionBlockBuilder::SetFileVersion(WORD major, WORD minor, WORD release,
                                                         WORD build) {
    // Each pair of WORDs fills one DWORD, the first in the high half. SetFileVersion(1, 2, 3, 4)
    // gives 0x00010002 and 0x00030004.
    FFixed.dwFileVersionMS = (DWORD{major} << 16) | minor;
    FFixed.dwFileVersionLS = (DWORD{release} << 16) | build;
    return *this;
}

VersionBlockBuilder& VersionBlockBuilder::SetProductVersion(WORD major, WORD minor, WORD release,
                                                            WORD build) {
    FFixed.dwProductVersionMS = (DWORD{major} << 16) | minor;
    FFixed.dwProductVersionLS = (DWORD{release} << 16) | build;
    return *this;
}

VersionBlockBuilder& VersionBlockBuilder::SetFileType(DWORD fileType) {
    FFixed.dwFileType = fileType;
    return *this;
}

VersionBlockBuilder& VersionBlockBuilder::AddString(WORD lang, WORD codePage,
                                                    const WideString& name,
                                                    const WideString& value) {
    // Tables keep the order of their first string, which is the order Build writes them and lists
    // them under Translation. A repeated name is added again, not replaced.
    for (StringTable& table : FTables) {
        if (table.Lang == lang && table.CodePage == codePage) {
            table.Strings.push_back({name, value});
            return *this;
        }
    }
    FTables.push_back({lang, codePage, {{name, value}}});
    return *this;
}

VersionBlockBuilder&
VersionBlockBuilder::SetTranslations(std::vector<std::pair<WORD, WORD>> pairs) {
    FTranslations = std::move(pairs);
    return *this;
}

std::vector<BYTE> VersionBlockBuilder::Build() const {
    BlockWriter w;
    const std::size_t root = w.OpenNode(sizeof(VS_FIXEDFILEINFO), kBinary, KW("VS_VERSION_INFO"));
    // The fields are written one by one in declaration order, so the 52 bytes are little-endian
    // whatever the host's byte order or struct padding.
    for (DWORD field :
         {FFixed.dwSignature, FFixed.dwStrucVersion, FFixed.dwFileVersionMS, FFixed.dwFileVersionLS,
          FFixed.dwProductVersionMS, FFixed.dwProductVersionLS, FFixed.dwFileFlagsMask,
          FFixed.dwFileFlags, FFixed.dwFileOS, FFixed.dwFileType, FFixed.dwFileSubtype,
          FFixed.dwFileDateMS, FFixed.dwFileDateLS})
        w.DWord(field); // little-endian, as in the resource

    std::vector<std::pair<WORD, WORD>> translations;
    for (const StringTable& table : FTables)
        translations.emplace_back(table.Lang, table.CodePage);
    // Pairs given to SetTranslations replace the derived list entirely. An empty list set there
    // leaves VarFileInfo out even when tables exist.
    if (FTranslations)
        translations = *FTranslations;

    if (!FTables.empty()) {
        const std::size_t sfi = w.OpenNode(0, kText, KW("StringFileInfo"));
        for (const StringTable& table : FTables) {
            const std::size_t st = w.OpenNode(0, kText, HexKey(table.Lang, table.CodePage));
            for (const StringEntry& entry : table.Strings) {
                const std::size_t s = w.OpenNode(TextLength(entry.Value), kText, entry.Name);
                w.Text(entry.Value);
                w.CloseNode(s);
            }
            w.CloseNode(st);
        }
        w.CloseNode(sfi);
    }
    if (!translations.empty()) {
        const std::size_t vfi = w.OpenNode(0, kText, KW("VarFileInfo"));
        const std::size_t var =
            w.OpenNode(static_cast<WORD>(4 * translations.size()), kBinary, KW("Translation"));
        for (const auto& [lang, codePage] : translations) {
            w.Word(lang);
            w.Word(codePage);
        }
        w.CloseNode(var);
        w.CloseNode(vfi);
    }
    // The root is closed last, so its wLength equals the whole block's size; nothing is padded
    // after it.
    w.CloseNode(root);
    return w.Take();
}

} // namespace kplat
