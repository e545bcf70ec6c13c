/*
 * Runs this same executable again under the program named by KESTRINE_VM_TEST, passing a folder
 * beside the executable as the shared folder. Arguments are forwarded unchanged, except that a
 * --benchmark_out target is pointed at result.json in that folder. After the child exits with
 * status 0, result.json is copied back to the requested path.
 */
#include "bench/kernel/guest_bench.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrine::test {

int RunInGuest(int argc, char** argv, const char* shareName) {
    char self[PATH_MAX] = {};
    // The buffer is zero-filled and one byte is held back, so the path readlink writes, which has
    // no terminator of its own, stays terminated.
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::perror("readlink /proc/self/exe");
        return 1;
    }
    namespace fs = std::filesystem;
    const fs::path share = fs::path(self).parent_path() / shareName;
    std::error_code ec;
    fs::create_directories(share, ec);
    std::vector<std::string> args{KESTRINE_VM_TEST, "--timeout", "900", "--share",
                                  share.string(),   "--",        self};
    std::string resultFile;
    const std::string outFlag = "--benchmark_out=";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // This is a prefix test. For example, "--benchmark_out=r.json" records "r.json" as
        // resultFile and forwards share/result.json instead.
        if (arg.rfind(outFlag, 0) == 0) {
            resultFile = arg.substr(outFlag.size());
            arg = outFlag + (share / "result.json").string();
        }
        args.push_back(arg);
    }
    std::vector<char*> raw;
    for (auto& arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(raw[0], raw.data());
        std::perror(KESTRINE_VM_TEST);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) < 0)
        return 1;
    // A child killed by a signal counts as status 1.
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (!resultFile.empty() && exitStatus == 0)
        fs::copy_file(share / "result.json", resultFile, fs::copy_options::overwrite_existing, ec);
    return exitStatus;
}

} // namespace kestrine::test
