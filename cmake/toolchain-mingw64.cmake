# Cross-build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#
#   cmake -S . -B build-mingw --toolchain cmake/toolchain-mingw64.cmake
#
# The posix thread flavour of the compilers is required: GCC 12's win32
# flavour has no std::thread. Everything links statically (libgcc,
# libstdc++, winpthread), so the programs run under Wine or on a bare Windows
# without extra DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_mingw}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_mingw}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_mingw}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian has no Qt for MinGW: the platform and HID layers and the smoke
# program only. The tests need GoogleTest, which is not cross-built either.
set(KESTRINE_GUI OFF CACHE BOOL "Build the Qt application, its controls and the demo")
set(KESTRINE_TESTS OFF CACHE BOOL "Build the tests")
