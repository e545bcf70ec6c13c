// A benchmark program that runs in the test guest: outside it, the program
// boots the guest (scripts/vm-test) with itself and the same arguments, so
// that bench/run runs it like the others.
#pragma once

namespace kestrine::test {

// Boots the guest with this program and the same arguments, except that a
// --benchmark_out file is written to the shared folder shareName (beside the
// program) and copied out; the guest's exit status.
int RunInGuest(int argc, char** argv, const char* shareName);

} // namespace kestrine::test
