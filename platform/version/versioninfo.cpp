// The version-information calls over blocks compiled into the program
// (systems without resource sections). A block is data: every walk is bounded
// by the lengths the block itself declares, each checked against the node that
// contains it, and a block that breaks a bound answers nothing.
#ifndef _WIN32

#include "platform/version/versioninfo.h"

#include "platform/win32api.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr std::size_t kHeaderSize = 3 * sizeof(WORD);

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::map<WideString, std::vector<BYTE>>& Registry() {
    static std::map<WideString, std::vector<BYTE>> blocks;
    return blocks;
}

WCHAR FoldCase(WCHAR c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c;
}

// The registry key of a file: its name without folders, case folded.
WideString FileKey(const WideString& path) {
    const std::size_t slash = path.find_last_of(KW("/\\"));
    WideString name = slash == WideString::npos ? path : path.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(), FoldCase);
    return name;
}

WideString FromCString(LPCWSTR text) {
    WideString s;
    if (text != nullptr)
        for (; *text != 0; ++text)
            s.push_back(*text);
    return s;
}

std::size_t Align4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

WORD ReadWord(const BYTE* base, std::size_t offset) {
    WORD value;
    std::memcpy(&value, base + offset, sizeof(value));
    return value;
}

// One node of a block, its parts as offsets from the block's start.
struct Node {
    std::size_t Start = 0;
    std::size_t End = 0; // Start + wLength
    WORD ValueLength = 0;
    WORD Type = 0;
    std::size_t KeyStart = 0;
    std::size_t KeyChars = 0; // without the terminating zero
    std::size_t ValueStart = 0;
    std::size_t ValueBytes = 0;
    std::size_t ChildrenStart = 0;
};

// Reads the node at `offset`, which must lie wholly before `limit`.
bool ReadNode(const BYTE* base, std::size_t offset, std::size_t limit, Node& node) {
    if (offset > limit || limit - offset < kHeaderSize)
        return false;
    const WORD length = ReadWord(base, offset);
    if (length < kHeaderSize || length > limit - offset)
        return false;
    node.Start = offset;
    node.End = offset + length;
    node.ValueLength = ReadWord(base, offset + 2);
    node.Type = ReadWord(base, offset + 4);
    if (node.Type > 1)
        return false;

    node.KeyStart = offset + kHeaderSize;
    std::size_t at = node.KeyStart;
    for (;; at += sizeof(WCHAR)) {
        if (node.End - at < sizeof(WCHAR))
            return false; // key without its terminating zero
        if (ReadWord(base, at) == 0)
            break;
    }
    node.KeyChars = (at - node.KeyStart) / sizeof(WCHAR);

    node.ValueBytes = node.Type == 1 ? std::size_t{node.ValueLength} * sizeof(WCHAR)
                                     : std::size_t{node.ValueLength};
    node.ValueStart = std::min(Align4(at + sizeof(WCHAR)), node.End);
    if (node.ValueBytes > node.End - node.ValueStart)
        return false;
    node.ChildrenStart = Align4(node.ValueStart + node.ValueBytes);
    return true;
}

bool KeyEquals(const BYTE* base, const Node& node, const WideString& name) {
    if (node.KeyChars != name.size())
        return false;
    for (std::size_t i = 0; i < node.KeyChars; ++i) {
        const auto c = static_cast<WCHAR>(ReadWord(base, node.KeyStart + i * sizeof(WCHAR)));
        if (FoldCase(c) != FoldCase(name[i]))
            return false;
    }
    return true;
}

bool FindChild(const BYTE* base, const Node& parent, const WideString& name, Node& found) {
    std::size_t offset = parent.ChildrenStart;
    while (offset < parent.End && parent.End - offset >= kHeaderSize) {
        Node child;
        if (!ReadNode(base, offset, parent.End, child))
            return false;
        if (KeyEquals(base, child, name)) {
            found = child;
            return true;
        }
        offset = Align4(child.End); // wLength >= header: always moves on
    }
    return false;
}

std::vector<WideString> SplitPath(LPCWSTR subBlock) {
    std::vector<WideString> parts;
    WideString part;
    for (WCHAR c : FromCString(subBlock)) {
        if (c == u'\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// Finds the version block registered for `file`; copies it out under the lock.
// Sets the last error as Windows does for a file it cannot find or that has no
// version resource.
bool LookUp(LPCWSTR file, std::vector<BYTE>& block) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> guard(RegistryLock());
    const auto it = Registry().find(FileKey(FromCString(file)));
    if (it == Registry().end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (it->second.size() < kHeaderSize) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    block = it->second;
    return true;
}

} // namespace

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
    if (handle != nullptr)
        *handle = 0;
    std::vector<BYTE> block;
    if (!LookUp(file, block))
        return 0;
    return static_cast<DWORD>(block.size());
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR file, DWORD /*handle*/, DWORD len, LPVOID data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (len < kHeaderSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::vector<BYTE> block;
    if (!LookUp(file, block))
        return FALSE;
    const std::size_t copied = std::min<std::size_t>(len, block.size());
    auto* out = static_cast<BYTE*>(data);
    std::memcpy(out, block.data(), copied);
    // Keep the walks of VerQueryValueW inside the caller's buffer.
    if (ReadWord(out, 0) > copied) {
        const auto shortened = static_cast<WORD>(copied);
        std::memcpy(out, &shortened, sizeof(shortened));
    }
    return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT len) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || len == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* base = static_cast<const BYTE*>(block);
    Node node;
    bool found =
        ReadNode(base, 0, ReadWord(base, 0), node) && KeyEquals(base, node, KW("VS_VERSION_INFO"));
    for (const WideString& name : SplitPath(subBlock))
        found = found && FindChild(base, node, name, node);
    if (!found) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *buffer = const_cast<BYTE*>(base + node.ValueStart);
    *len = node.ValueLength;
    return TRUE;
}

namespace kplat {

void RegisterVersionBlock(const WideString& fileName, std::vector<BYTE> block) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry()[FileKey(fileName)] = std::move(block);
}

void UnregisterVersionBlock(const WideString& fileName) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().erase(FileKey(fileName));
}

} // namespace kplat

#endif // _WIN32
