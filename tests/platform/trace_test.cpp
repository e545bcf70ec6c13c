// The trace channel: the flag read from the environment, the record format,
// nothing recorded while it is off, and the records of the POSIX seam (failed
// opens with their path and errno, refused and failed transfers, refused
// device-control codes).
#include "platform/devicefile.h"
#include "platform/posix/errnomap.h"
#include "platform/trace.h"
#include "platform/win32api.h"
#include "tests/platform/socketpair_device.h"
#include "tests/platform/trace_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using kestrine::test::TraceCapture;

namespace {

// Runs first (declaration order), before any test turns the trace on or off.
// CTest runs it once as it is and once with KESTRINE_TRACE=1.
TEST(TraceEnvironment, TheFlagFollowsTheEnvironmentReadAtStart) {
    // Only the exact text "1" counts; an unset variable or any other value must leave the flag
    // off, the same rule TraceRequested is held to in the next test.
    const char* value = std::getenv("KESTRINE_TRACE");
    EXPECT_EQ(kplat::TraceOn(), value != nullptr && std::string(value) == "1")
        << "KESTRINE_TRACE=" << (value ? value : "(unset)");
}

// The match is exact: no trimming (" 1"), no longer runs of digits ("11") and no words such as
// "yes" or "on"; a null pointer is refused rather than read.
TEST(TraceEnvironment, OnlyOneTurnsItOn) {
    EXPECT_TRUE(kplat::TraceRequested("1"));
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "11", " 1", "yes", "on"})
        EXPECT_FALSE(kplat::TraceRequested(value)) << (value ? value : "(null)");
}

// Each call bumps the counter, so the count shows how many times KPLAT_TRACE evaluated its
// arguments.
int gEvaluations = 0;
int Evaluated() {
    return ++gEvaluations;
}

// With the flag off the macro must skip its arguments entirely, not just drop the record, so the
// counter stays 0; turned on, the same line gives exactly one evaluation and one record.
TEST(Trace, OffRecordsNothingAndEvaluatesNoArgument) {
    std::vector<std::string> records;
    // The sink holds a reference to this local vector, so it is replaced with an empty sink before
    // the test returns.
    kplat::SetTraceSink([&](std::string_view record) { records.emplace_back(record); });
    kplat::SetTraceOn(false);
    gEvaluations = 0;
    KPLAT_TRACE("test", "value %d", Evaluated());
    EXPECT_EQ(gEvaluations, 0);
    EXPECT_TRUE(records.empty());

    kplat::SetTraceOn(true);
    KPLAT_TRACE("test", "value %d", Evaluated());
    kplat::SetTraceOn(false);
    kplat::SetTraceSink({});
    EXPECT_EQ(gEvaluations, 1);
    ASSERT_EQ(records.size(), 1u);
}

// The head pattern is "+", seconds with three decimals, a "t" thread tag, then the area and a
// colon, for example "+0.012 t3 test: ".
TEST(Trace, ARecordIsTimeThreadAreaAndMessageOnOneLine) {
    TraceCapture trace;
    const std::string longText(1000, 'x');
    // TraceText turns the UTF-16 text into UTF-8, so é and the emoji appear in the record as the
    // UTF-8 byte sequences the first find looks for.
    KPLAT_TRACE("test", "hello %d \"%s\"", 42, kplat::TraceText(u"h\u00e9\U0001F600").c_str());
    // Newline and tab each become a single space, so a record stays on one line and reads "two
    // lines and a tab".
    KPLAT_TRACE("test", "two\nlines\tand a tab");
    // A 1000-character message must arrive whole, so records are not cut to a fixed length.
    KPLAT_TRACE("test", "%s", longText.c_str());
    const std::vector<std::string> records = trace.Records();
    ASSERT_EQ(records.size(), 3u);
    const std::regex head(R"(^\+[0-9]+\.[0-9]{3} t[0-9]+ test: )");
    for (const std::string& record : records)
        EXPECT_TRUE(std::regex_search(record, head)) << record;
    EXPECT_NE(records[0].find("test: hello 42 \"h\xC3\xA9\xF0\x9F\x98\x80\""), std::string::npos)
        << records[0];
    EXPECT_NE(records[1].find("test: two lines and a tab"), std::string::npos) << records[1];
    EXPECT_NE(records[2].find("test: " + longText), std::string::npos);
}

// Records made while the trace is on but no sink is set are discarded rather than held back, so
// the capture opened afterwards must start empty.
TEST(Trace, WithoutASinkRecordsAreDropped) {
    kplat::SetTraceOn(true);
    kplat::SetTraceSink({});
    KPLAT_TRACE("test", "nobody listens");
    kplat::SetTraceOn(false);
    SUCCEED(); // no sink, no crash; the next capture sees none of it
    TraceCapture trace;
    EXPECT_TRUE(trace.Records().empty());
}

// Four threads write 200 records each, 800 in all; every record must match the whole-line pattern,
// so no two records are mixed together inside one line.
TEST(Trace, RecordsOfSeveralThreadsStayWholeAndNameTheirThread) {
    TraceCapture trace;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([n] {
            for (int i = 0; i < kEach; ++i)
                KPLAT_TRACE("test", "thread %d record %d end", n, i);
        });
    for (auto& thread : threads)
        thread.join();
    const std::vector<std::string> records = trace.Records();
    ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kEach));
    const std::regex whole(
        R"(^\+[0-9]+\.[0-9]{3} (t[0-9]+) test: thread ([0-9]) record [0-9]+ end$)");
    std::map<std::string, std::string> threadOf; // "thread n" -> its tag
    for (const std::string& record : records) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(record, match, whole)) << record;
        // The first record of "thread n" fixes its tag; emplace then leaves the map alone and
        // returns the stored tag, which every later record of that thread must equal.
        auto [it, added] = threadOf.emplace(match[2], match[1]);
        EXPECT_EQ(it->second, match[1]) << "one tag per thread";
    }
    std::set<std::string> tags;
    for (const auto& [thread, tag] : threadOf)
        tags.insert(tag);
    // Four distinct tags show each thread got its own tag rather than a shared one.
    EXPECT_EQ(tags.size(), static_cast<size_t>(kThreads));
}

// ---- the POSIX seam ----

// Opens real files below a folder of its own, as a device backend opens its
// nodes; any failure is the open()'s errno, mapped as the backends map it.
class FolderBackend : public kplat::DeviceFileBackend {
public:
    explicit FolderBackend(std::string folder) : FFolder(std::move(folder)) {}
    // rfind at position 0 is a prefix test: any path that starts with the folder is claimed.
    bool Claims(const WideString& path) override { return Narrow(path).rfind(FFolder, 0) == 0; }
    DWORD Open(const WideString& path, DWORD access, std::unique_ptr<kplat::DeviceFile>&) override {
        // Asking for GENERIC_WRITE opens read/write and anything else read-only, so the errno
        // comes from the mode the caller asked for.
        const int fd = ::open(Narrow(path).c_str(), access & GENERIC_WRITE ? O_RDWR : O_RDONLY);
        if (fd < 0)
            return kplat::Win32ErrorFromErrno(errno);
        ::close(fd);
        // A successful open is closed again at once and still refused, so no device object is ever
        // handed out.
        return ERROR_NOT_SUPPORTED; // only failures are of interest here
    }

private:
    static std::string Narrow(const WideString& path) {
        return std::string(path.begin(), path.end());
    }
    std::string FFolder;
};

class TraceSeamTest : public ::testing::Test {
protected:
    // The process id and test name keep the folder apart from other runs and other tests;
    // registering the backend routes CreateFileW calls on paths below the folder to FolderBackend.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FFolder = std::filesystem::temp_directory_path() /
                  ("kestrine-trace-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::create_directories(FFolder);
        FBackend = std::make_shared<FolderBackend>(FFolder.string());
        kplat::RegisterDeviceFileBackend(FBackend);
    }
    void TearDown() override {
        kplat::UnregisterDeviceFileBackend(FBackend);
        std::filesystem::remove_all(FFolder);
    }
    WideString Path(const std::string& name) const {
        const std::string path = (FFolder / name).string();
        return WideString(path.begin(), path.end());
    }

    std::filesystem::path FFolder;
    std::shared_ptr<FolderBackend> FBackend;
};

TEST_F(TraceSeamTest, AFailedOpenIsTracedWithItsPathAndErrno) {
    {
        // "plain" is an ordinary file, so opening "plain/below-a-file" fails with ENOTDIR, while
        // "missing" fails with ENOENT.
        std::FILE* file = std::fopen((FFolder / "plain").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    struct Case {
        const char* name;
        int err;
    };
    for (const Case& c : {Case{"missing", ENOENT}, Case{"plain/below-a-file", ENOTDIR}}) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        const WideString path = Path(c.name);
        const std::string narrow(path.begin(), path.end());
        EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr),
                  INVALID_HANDLE_VALUE);
        const DWORD error = GetLastError();
        const std::vector<std::string> records = trace.Records();
        ASSERT_EQ(records.size(), 1u);
        // GENERIC_READ | GENERIC_WRITE shows as "(read/write)"; the record carries the quoted
        // path, the Win32 error GetLastError reports and the errno text, and the next check finds
        // the raw errno number as well.
        EXPECT_NE(records[0].find("posix: open \"" + narrow + "\" (read/write) failed: error " +
                                  std::to_string(error) + ", " + kplat::ErrnoText(c.err)),
                  std::string::npos)
            << records[0];
        EXPECT_NE(records[0].find("errno " + std::to_string(c.err) + " ("), std::string::npos);
    }
}

// No backend claims "/nowhere", so the open ends in ERROR_FILE_NOT_FOUND with a record saying so;
// GENERIC_READ alone shows as "(read)".
TEST_F(TraceSeamTest, AnOpenThatNoBackendClaimsIsTraced) {
    TraceCapture trace;
    EXPECT_EQ(CreateFileW(u"/nowhere/hidraw", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(
        trace.Matching({"posix: open \"/nowhere/hidraw\" (read) failed: no device backend"}).size(),
        1u);
}

TEST(TraceTransfers, RefusedAndFailedTransfersAndRefusedControlCodesAreTraced) {
    kestrine::test::ScopedBackend backend;
    const WideString path = u"\\\\?\\hid#trace";
    backend->AddDevice(path);
    // The capture starts after the device is added, so only records of the handle calls below are
    // counted, three in all.
    TraceCapture trace;

    // A query-only handle may not write.
    HANDLE query = CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(query, INVALID_HANDLE_VALUE);
    BYTE report[65] = {};
    DWORD written = 0;
    // Access 0 opens a query-only handle; a 65-byte write on it is refused with error 5, the
    // ERROR_ACCESS_DENIED checked next, and the record names the handle "(query)".
    EXPECT_FALSE(WriteFile(query, report, sizeof report, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(
        trace.Matching({"WriteFile of 65 bytes on \"\\\\?\\hid#trace\" (query) refused: error 5"})
            .size(),
        1u);
    // The same handle also refuses a device-control request, and the record gives the code as
    // eight hex digits.
    EXPECT_FALSE(DeviceIoControl(query, 0x00220000, nullptr, 0, nullptr, 0, &written, nullptr));
    EXPECT_EQ(trace.Matching({"DeviceIoControl 0x00220000", "refused"}).size(), 1u);
    CloseHandle(query);

    // A write to a device that went away fails with the errno of the write.
    HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Dropping the peer end makes the write itself fail, so this record says "write" rather than
    // "WriteFile" and carries EPIPE as an errno instead of a Win32 error.
    backend->TakePeer(path).reset();
    EXPECT_FALSE(WriteFile(device, report, sizeof report, &written, nullptr));
    EXPECT_EQ(trace
                  .Matching({"write of 65 bytes on \"\\\\?\\hid#trace\" failed: errno " +
                             std::to_string(EPIPE)})
                  .size(),
              1u);
    CloseHandle(device);

    // Nothing else: successful opens and closes leave no record.
    EXPECT_EQ(trace.Records().size(), 3u);
}

} // namespace
