// Version blocks compiled into the program, read through the three
// version-information calls.
#include "platform/version/versioninfo.h"

#include "platform/win32api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

// A string table's key is its language and code page as eight hex digits, language first: French
// with code page 1252 gives "040C04E4", English "040904E4".
constexpr WORD kFrench = 0x040C;
constexpr WORD kEnglish = 0x0409;
constexpr WORD kCp1252 = 0x04E4;

std::vector<BYTE> SampleBlock() {
    return kplat::VersionBlockBuilder()
        .SetFileVersion(1, 2, 3, 4)
        .SetProductVersion(5, 6, 7, 8)
        .AddString(kFrench, kCp1252, KW("FileVersion"), KW("1.2.3.4"))
        .AddString(kFrench, kCp1252, KW("Comments"), KW("Freeware"))
        .AddString(kFrench, kCp1252, KW("LegalCopyright"), KW("\u00A9 2026 Someone"))
        .AddString(kFrench, kCp1252, KW("Empty"), KW(""))
        .Build();
}

WORD WordAt(const std::vector<BYTE>& b, std::size_t offset) {
    return static_cast<WORD>(b[offset] | (b[offset + 1] << 8));
}

void PutWord(std::vector<BYTE>& b, std::size_t offset, WORD value) {
    b[offset] = static_cast<BYTE>(value & 0xFF);
    b[offset + 1] = static_cast<BYTE>(value >> 8);
}

// Offset of the node whose key is `key` (the first match in the block).
std::size_t NodeOf(const std::vector<BYTE>& b, const WideString& key) {
    // A node has a 6-byte header (wLength, wValueLength, wType) before its key, so the scan starts
    // at 6, tries every even offset and returns the offset 6 bytes before the first place where
    // the key's units and a zero unit follow; the loop bound keeps key and zero inside the block.
    for (std::size_t at = 6; at + 2 * key.size() + 2 <= b.size(); at += 2) {
        bool same = true;
        for (std::size_t i = 0; i <= key.size() && same; ++i)
            same = WordAt(b, at + 2 * i) == (i < key.size() ? key[i] : 0);
        if (same)
            return at - 6;
    }
    // With no match the test is marked failed and 0, the root's offset, is returned.
    ADD_FAILURE() << "key not in block";
    return 0;
}

// VerQueryValueW counts the zero in a text length, so one unit is dropped; a length of 0 gives an
// empty string instead of wrapping below zero.
WideString Text(const void* p, UINT chars) {
    const auto* w = static_cast<const WCHAR*>(p);
    return WideString(w, chars > 0 ? chars - 1 : 0);
}

// Reads the block of `file` into a buffer of exactly `len` bytes.
std::vector<BYTE> Read(const WideString& file, DWORD len) {
    // On failure the expectation is recorded but the buffer is still returned, so callers go on
    // with it.
    std::vector<BYTE> data(len);
    EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, len, data.data()));
    return data;
}

// The last query has no leading backslash, which the lookup accepts as well.
const WCHAR* const kQueries[] = {
    KW("\\"),
    KW("\\VarFileInfo\\Translation"),
    KW("\\StringFileInfo\\040C04E4\\FileVersion"),
    KW("\\StringFileInfo\\040C04E4\\Comments"),
    KW("\\StringFileInfo\\040C04E4\\LegalCopyright"),
    KW("StringFileInfo\\040C04E4\\Empty"),
};

// Every answer must lie inside the buffer that was queried.
void ExpectAnswersInside(const std::vector<BYTE>& data, int* answered = nullptr) {
    for (const WCHAR* query : kQueries) {
        LPVOID value = nullptr;
        UINT len = 0;
        // A refused query points nowhere, so only answered ones are checked for bounds.
        if (!VerQueryValueW(data.data(), query, &value, &len))
            continue;
        if (answered != nullptr)
            ++*answered;
        // Text values count characters, the others bytes.
        const bool text = WideString(query).find(KW("StringFileInfo")) != WideString::npos;
        const auto* p = static_cast<const BYTE*>(value);
        ASSERT_GE(p, data.data());
        // For example "Comments" answers 9 characters ("Freeware" and the zero), so 18 bytes from
        // the pointer must still lie inside the buffer.
        ASSERT_LE(p + (text ? len * sizeof(WCHAR) : len), data.data() + data.size());
    }
}

class VersionInfo : public ::testing::Test {
protected:
    // Each test gets the sample block afresh under "Sample.DLL" and loses it at the end.
    void SetUp() override { kplat::RegisterVersionBlock(KW("Sample.DLL"), SampleBlock()); }
    void TearDown() override { kplat::UnregisterVersionBlock(KW("Sample.DLL")); }
};

TEST(VersionBlockBuilder, WritesTheResourceLayout) {
    const std::vector<BYTE> b = SampleBlock();
    EXPECT_EQ(WordAt(b, 0), b.size()) << "root wLength covers the whole block";
    // 52 bytes are the 13 DWORDs of VS_FIXEDFILEINFO.
    EXPECT_EQ(WordAt(b, 2), 52) << "wValueLength: VS_FIXEDFILEINFO";
    EXPECT_EQ(WordAt(b, 4), 0) << "wType: binary";
    EXPECT_EQ(NodeOf(b, KW("VS_VERSION_INFO")), 0u);
    // Key of 16 characters ends at 38, padded to 40 where the fixed info starts.
    EXPECT_EQ(WordAt(b, 40) | (WordAt(b, 42) << 16), 0xFEEF04BDu);
    // The signature and the structure version take bytes 40 to 47, so the file version's high word
    // starts at 48.
    EXPECT_EQ(WordAt(b, 48) | (WordAt(b, 50) << 16), 0x00010002u) << "file version MS";
    // 40 + 52 = 92 is already a multiple of 4, so the first child needs no padding.
    EXPECT_EQ(NodeOf(b, KW("StringFileInfo")), 92u) << "children follow the 52-byte value";

    const std::size_t table = NodeOf(b, KW("040C04E4"));
    // Tables and strings start on 4-byte boundaries whatever the length of what came before them.
    EXPECT_EQ(table % 4, 0u);
    const std::size_t fileVersion = NodeOf(b, KW("FileVersion"));
    EXPECT_EQ(fileVersion % 4, 0u);
    EXPECT_EQ(WordAt(b, fileVersion + 2), 8) << "text value length in characters, with the zero";
    EXPECT_EQ(WordAt(b, fileVersion + 4), 1) << "wType: text";
    // "FileVersion" + zero = 24 bytes after the header: value at 32 (aligned).
    EXPECT_EQ(WordAt(b, fileVersion + 32), u'1');
    EXPECT_EQ(WordAt(b, fileVersion), 32 + 16) << "node length excludes trailing padding";

    // "Translation" + zero = 24 bytes after the header: value at 32.
    const std::size_t translation = NodeOf(b, KW("Translation"));
    // Four bytes of binary value: one language and code-page pair, stored as two words.
    EXPECT_EQ(WordAt(b, translation + 2), 4);
    EXPECT_EQ(WordAt(b, translation + 4), 0);
    EXPECT_EQ(WordAt(b, translation + 32), kFrench);
    EXPECT_EQ(WordAt(b, translation + 34), kCp1252);
    // Translation is the last node and nothing follows it, not even padding.
    EXPECT_EQ(translation + WordAt(b, translation), b.size()) << "last node ends the block";
}

TEST_F(VersionInfo, RoundTripThroughTheThreeCalls) {
    DWORD handle = 77;
    // The lookup ignores the folder and case: "/opt/elsewhere/SAMPLE.dll" finds "Sample.DLL"; the
    // handle starts at 77 so that setting it to 0 shows.
    const DWORD size = GetFileVersionInfoSizeW(KW("/opt/elsewhere/SAMPLE.dll"), &handle);
    ASSERT_EQ(size, SampleBlock().size()) << "found by file name, any folder, any case";
    EXPECT_EQ(handle, 0u);
    const std::vector<BYTE> data = Read(KW("sample.dll"), size);

    LPVOID value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), KW("\\"), &value, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    // Copied out rather than cast, so nothing is assumed about the alignment of the returned
    // pointer.
    std::memcpy(&fixed, value, sizeof(fixed));
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00070008u);

    ASSERT_TRUE(VerQueryValueW(data.data(), KW("\\VarFileInfo\\Translation"), &value, &len));
    ASSERT_EQ(len, 4u);
    WORD pair[2];
    std::memcpy(pair, value, sizeof(pair));
    EXPECT_EQ(pair[0], kFrench);
    EXPECT_EQ(pair[1], kCp1252);

    struct Case {
        const WCHAR* Query;
        WideString Expected;
    };
    // The cases show the leading backslash is optional and each part of the path is matched
    // without regard to case.
    const Case cases[] = {
        {KW("\\StringFileInfo\\040C04E4\\FileVersion"), KW("1.2.3.4")},
        {KW("StringFileInfo\\040C04E4\\FileVersion"), KW("1.2.3.4")},
        {KW("\\stringfileinfo\\040c04e4\\COMMENTS"), KW("Freeware")},
        {KW("\\StringFileInfo\\040C04E4\\LegalCopyright"), KW("\u00A9 2026 Someone")},
        {KW("\\StringFileInfo\\040C04E4\\Empty"), KW("")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(VerQueryValueW(data.data(), c.Query, &value, &len));
        EXPECT_EQ(Text(value, len), c.Expected);
        // For the empty string len is 1, so index 0 is the zero itself.
        EXPECT_EQ(static_cast<const WCHAR*>(value)[len - 1], 0) << "length counts the zero";
    }
}

TEST_F(VersionInfo, SeveralLanguagesEachFindTheirTable) {
    // Two tables are added, English first; Translation lists their pairs in that order, so in its
    // 8 bytes the languages sit at words 0 and 2 and the code pages at 1 and 3.
    kplat::RegisterVersionBlock(KW("multi.exe"),
                                kplat::VersionBlockBuilder()
                                    .AddString(kEnglish, kCp1252, KW("FileVersion"), KW("en"))
                                    .AddString(kFrench, kCp1252, KW("FileVersion"), KW("fr"))
                                    .Build());
    const DWORD size = GetFileVersionInfoSizeW(KW("multi.exe"), nullptr);
    const std::vector<BYTE> data = Read(KW("multi.exe"), size);
    LPVOID value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), KW("\\VarFileInfo\\Translation"), &value, &len));
    ASSERT_EQ(len, 8u);
    WORD pairs[4];
    std::memcpy(pairs, value, sizeof(pairs));
    EXPECT_EQ(pairs[0], kEnglish);
    EXPECT_EQ(pairs[2], kFrench);
    ASSERT_TRUE(
        VerQueryValueW(data.data(), KW("\\StringFileInfo\\040C04E4\\FileVersion"), &value, &len));
    EXPECT_EQ(Text(value, len), KW("fr"));
    ASSERT_TRUE(
        VerQueryValueW(data.data(), KW("\\StringFileInfo\\040904E4\\FileVersion"), &value, &len));
    EXPECT_EQ(Text(value, len), KW("en"));
    // Unregistering also matches the name without case, and afterwards the name has no version at
    // all.
    kplat::UnregisterVersionBlock(KW("MULTI.EXE"));
    EXPECT_EQ(GetFileVersionInfoSizeW(KW("multi.exe"), nullptr), 0u);
}

// A file whose Translation lists other pairs than its tables, or none.
TEST_F(VersionInfo, TranslationListsThePairsGivenOrIsLeftOut) {
    struct Case {
        const char* name;
        std::vector<std::pair<WORD, WORD>> pairs;
    };
    const Case cases[] = {
        {"another pair than the table's", {{0x0407, 0x04B0}}},
        {"two pairs", {{kFrench, kCp1252}, {kEnglish, 0x04B0}}},
        {"none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registering the same name again replaces the block, so each case reads only its own
        // Translation.
        kplat::RegisterVersionBlock(KW("listed.dll"),
                                    kplat::VersionBlockBuilder()
                                        .AddString(kEnglish, kCp1252, KW("FileVersion"), KW("en"))
                                        .SetTranslations(c.pairs)
                                        .Build());
        const std::vector<BYTE> data =
            Read(KW("listed.dll"), GetFileVersionInfoSizeW(KW("listed.dll"), nullptr));
        LPVOID value = nullptr;
        UINT len = 0;
        const bool listed =
            VerQueryValueW(data.data(), KW("\\VarFileInfo\\Translation"), &value, &len);
        // With no pairs the Translation value is left out entirely, so the query fails rather than
        // answering with length 0.
        ASSERT_EQ(listed, !c.pairs.empty());
        if (listed) {
            ASSERT_EQ(len, 4 * c.pairs.size());
            std::vector<WORD> words(2 * c.pairs.size());
            std::memcpy(words.data(), value, len);
            for (std::size_t i = 0; i < c.pairs.size(); ++i) {
                EXPECT_EQ(words[2 * i], c.pairs[i].first);
                EXPECT_EQ(words[2 * i + 1], c.pairs[i].second);
            }
        }
        // The table is found by its own key whatever Translation lists.
        ASSERT_TRUE(VerQueryValueW(data.data(), KW("\\StringFileInfo\\040904E4\\FileVersion"),
                                   &value, &len));
        EXPECT_EQ(Text(value, len), KW("en"));
    }
    kplat::UnregisterVersionBlock(KW("listed.dll"));
}

TEST_F(VersionInfo, MissingFileHasNoVersion) {
    // The handle starts at 5 and the last error at 0, so both changes show.
    DWORD handle = 5;
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(KW("/usr/bin/absent"), &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(handle, 0u);
    // The buffer is filled with 0xAA so any write into it would show in its first byte.
    std::vector<BYTE> data(256, 0xAA);
    EXPECT_FALSE(GetFileVersionInfoW(KW("absent"), 0, 256, data.data()));
    EXPECT_EQ(data[0], 0xAA) << "nothing written";
    // The name must match whole, so a longer name with the same start is not found, nor is a null
    // name.
    EXPECT_EQ(GetFileVersionInfoSizeW(KW("Sample.DLL.bak"), nullptr), 0u);
    EXPECT_EQ(GetFileVersionInfoSizeW(nullptr, nullptr), 0u);
}

TEST_F(VersionInfo, UnknownLanguageOrNameIsNotFound) {
    const std::vector<BYTE> data =
        Read(KW("sample.dll"), GetFileVersionInfoSizeW(KW("sample.dll"), nullptr));
    LPVOID value = nullptr;
    UINT len = 0;
    // Unknown language, unknown string, a path below a string and an unknown VarFileInfo child all
    // fail with ERROR_RESOURCE_TYPE_NOT_FOUND.
    for (const WCHAR* query :
         {KW("\\StringFileInfo\\040904E4\\FileVersion"),
          KW("StringFileInfo\\040904E4\\FileVersion"),
          KW("\\StringFileInfo\\040C04E4\\ProductName"),
          KW("\\StringFileInfo\\040C04E4\\FileVersion\\More"), KW("\\VarFileInfo\\Nothing")}) {
        SetLastError(0);
        EXPECT_FALSE(VerQueryValueW(data.data(), query, &value, &len));
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    // A null block or a null place for the answer is refused too.
    EXPECT_FALSE(VerQueryValueW(nullptr, KW("\\"), &value, &len));
    EXPECT_FALSE(VerQueryValueW(data.data(), KW("\\"), nullptr, &len));
}

TEST_F(VersionInfo, ShortBuffersAreCutAndStayInside) {
    const DWORD size = GetFileVersionInfoSizeW(KW("sample.dll"), nullptr);
    std::vector<BYTE> tiny(5);
    // 5 bytes cannot hold the 6-byte node header, so the call fails outright.
    EXPECT_FALSE(GetFileVersionInfoW(KW("sample.dll"), 0, 5, tiny.data()))
        << "too small for a node header";
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    int answeredInFull = 0;
    ExpectAnswersInside(Read(KW("sample.dll"), size), &answeredInFull);
    EXPECT_EQ(answeredInFull, 6);
    // Each length from 6 to one byte short of the block gives a cut copy whose root length is
    // lowered to match; as Translation is the last node, every cut loses at least one answer, and
    // every answer left must still lie inside.
    for (DWORD len = 6; len < size; ++len) {
        SCOPED_TRACE(len);
        const std::vector<BYTE> data = Read(KW("sample.dll"), len);
        EXPECT_EQ(WordAt(data, 0), len) << "total length lowered to the copy";
        int answered = 0;
        ExpectAnswersInside(data, &answered);
        EXPECT_LT(answered, 6);
    }
}

TEST_F(VersionInfo, MalformedBlocksAnswerNothingOutside) {
    const std::vector<BYTE> good = SampleBlock();
    const std::size_t fileVersion = NodeOf(good, KW("FileVersion"));
    const std::size_t table = NodeOf(good, KW("040C04E4"));
    struct Damage {
        const char* What;
        std::function<void(std::vector<BYTE>&)> Apply;
        const WCHAR* Refused; // a query that must now fail
    };
    // Each damage works on offsets found in the good block, captured by value; root length 2 is
    // below the 6-byte header, 0x4000 runs the string far past its table, 200 characters outgrow
    // the string's node, and wType 7 on the table is neither binary (0) nor text (1).
    const Damage damages[] = {
        {"root length below a header", [](auto& b) { PutWord(b, 0, 2); }, KW("\\")},
        {"root key changed", [](auto& b) { PutWord(b, 6, u'X'); }, KW("\\")},
        {"string length 0", [=](auto& b) { PutWord(b, fileVersion, 0); },
         KW("\\StringFileInfo\\040C04E4\\Comments")},
        {"string runs past its table", [=](auto& b) { PutWord(b, fileVersion, 0x4000); },
         KW("\\StringFileInfo\\040C04E4\\FileVersion")},
        {"string value longer than its node", [=](auto& b) { PutWord(b, fileVersion + 2, 200); },
         KW("\\StringFileInfo\\040C04E4\\FileVersion")},
        {"unknown node type", [=](auto& b) { PutWord(b, table + 4, 7); },
         KW("\\StringFileInfo\\040C04E4\\FileVersion")},
        {"key without its zero",
         [=](auto& b) {
             // Fill the table's key, padding and everything after it up to its
             // end with letters: no terminating zero before the node ends.
             PutWord(b, table, 24);
             // The table length is set to 24, the 6-byte header plus 18 bytes, and this loop fills
             // those 18 bytes with nine 'A' units.
             for (std::size_t at = table + 6; at < table + 24; at += 2)
                 PutWord(b, at, u'A');
         },
         KW("\\StringFileInfo\\040C04E4\\FileVersion")},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.What);
        // Each damage starts from a fresh copy of the good block, and registering "bad.dll" again
        // replaces the previous one.
        std::vector<BYTE> bad = good;
        d.Apply(bad);
        kplat::RegisterVersionBlock(KW("bad.dll"), bad);
        const std::vector<BYTE> data = Read(KW("bad.dll"), static_cast<DWORD>(bad.size()));
        LPVOID value = nullptr;
        UINT len = 0;
        EXPECT_FALSE(VerQueryValueW(data.data(), d.Refused, &value, &len));
        // Besides the refused query, any query still answered must point inside the buffer.
        ExpectAnswersInside(data);
    }
    kplat::UnregisterVersionBlock(KW("bad.dll"));
}

TEST_F(VersionInfo, OversizedRootLengthIsCutToTheCopy) {
    std::vector<BYTE> block = SampleBlock();
    PutWord(block, 0, 0xFFFF);
    kplat::RegisterVersionBlock(KW("big.dll"), block);
    const std::vector<BYTE> data = Read(KW("big.dll"), static_cast<DWORD>(block.size()));
    // The copy is cut to the block's real size and its root length lowered to that size, after
    // which all six queries still answer.
    EXPECT_EQ(WordAt(data, 0), block.size());
    int answered = 0;
    ExpectAnswersInside(data, &answered);
    EXPECT_EQ(answered, 6) << "the block itself is sound";
    kplat::UnregisterVersionBlock(KW("big.dll"));
}

} // namespace
