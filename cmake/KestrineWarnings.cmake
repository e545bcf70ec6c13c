# Warnings on and clean for every target of the project, as errors on every
# compiler.
add_library(kestrine_warnings INTERFACE)
option(KESTRINE_WERROR "Treat warnings as errors" ON)
if(MSVC)
  target_compile_options(kestrine_warnings INTERFACE /W4 /permissive-)
  if(KESTRINE_WERROR)
    target_compile_options(kestrine_warnings INTERFACE /WX)
  endif()
else()
  target_compile_options(kestrine_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(KESTRINE_WERROR)
    target_compile_options(kestrine_warnings INTERFACE -Werror)
  endif()
  # GCC 12 at -O3 (Release) reports overlaps, overflows, over-reads, bounds
  # and null pointers inside libstdc++'s inlined string and vector code, on
  # paths that cannot run, in the tests; these stay on at every other level.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set(kestrine_gcc12_o3_noise -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread
      -Wno-array-bounds -Wno-null-dereference)
    target_compile_options(kestrine_warnings INTERFACE
      "$<$<CONFIG:Release>:${kestrine_gcc12_o3_noise}>")
  endif()
endif()

if(KESTRINE_SANITIZE)
  add_compile_options(-fsanitize=${KESTRINE_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${KESTRINE_SANITIZE})
  if(KESTRINE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
