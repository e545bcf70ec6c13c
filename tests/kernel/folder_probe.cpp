// Run in the test guest by folder_test.sh, from a copy of itself in a 0700
// folder under /tmp whose name holds a space, with the read-write share in
// that folder too: it finds its folder, the host's files in it and the share
// at their own paths, and a copy of itself runs as nobody, which cannot enter
// the folder, as the tests of unprivileged access run kestrine256-cli.
//
//   kernel_folder_test FOLDER TOKEN       as root in the guest
//   kernel_folder_test --whoami           prints the real and effective user IDs
//   kernel_folder_test --as-nobody PROGRAM ARGS...   (ExecAsNobody)
//   kernel_folder_test --as-nobody-in-place PROGRAM ARGS...   no copy first
#include "tests/kernel/guest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kestrine::test;
namespace fs = std::filesystem;

int failures = 0;

void Check(bool passed, const std::string& what, const std::string& detail = {}) {
    if (passed) {
        std::printf("ok: %s\n", what.c_str());
    } else {
        std::printf("FAILED: %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        ++failures;
    }
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Describe(const ChildProcess::Outcome& outcome) {
    return "status " + std::to_string(outcome.status) + ", out \"" + outcome.out + "\", err \"" +
           outcome.err + "\"";
}

// Without the copy, nobody's exec of a program in a 0700 folder is refused.
int ExecInPlaceAsNobody(char** argv) {
    if (argv[2] == nullptr || !BecomeNobody())
        return 125;
    ::execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 126;
}

int Probe(const fs::path& folder, const std::string& token) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    Check(!ec && self.parent_path() == folder, "it runs from its folder, " + folder.string(),
          "it runs as " + self.string());

    struct stat info {};
    Check(::stat(folder.c_str(), &info) == 0 && (info.st_mode & 07777) == 0700,
          "that folder is 0700 in the guest as on the host");
    Check(FileText(folder / "token") == token, "the host's file beside it reads back");

    const char* shareVariable = std::getenv("KESTRINE_VM_SHARE");
    const fs::path share = shareVariable ? shareVariable : "";
    Check(share == folder / "the share", "the share is at its own path", share.string());
    {
        std::ofstream seen(share / "seen", std::ios::binary | std::ios::trunc);
        seen << token;
    }
    Check(FileText(share / "seen") == token, "the share takes a file");

    const auto inPlace =
        RunProgram("/proc/self/exe", {"--as-nobody-in-place", self.string(), "--whoami"}, 60s);
    Check(inPlace.status == 126, "nobody cannot run the program where it lies", Describe(inPlace));
    const auto copied =
        RunProgram("/proc/self/exe", {"--as-nobody", self.string(), "--whoami"}, 60s);
    Check(copied.status == 0 && copied.out == "65534 65534\n",
          "nobody runs a copy of it made for everyone", Describe(copied));
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--whoami") == 0) {
        std::printf("%u %u\n", static_cast<unsigned>(::getuid()),
                    static_cast<unsigned>(::geteuid()));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--as-nobody") == 0)
        return ExecAsNobody(argv);
    if (argc > 1 && std::strcmp(argv[1], "--as-nobody-in-place") == 0)
        return ExecInPlaceAsNobody(argv);
    if (!InsideTestGuest(argv[0]))
        return kSkipStatus;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER TOKEN\n", argv[0]);
        return 2;
    }
    return Probe(argv[1], argv[2]);
}
