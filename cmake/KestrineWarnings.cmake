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
endif()

if(KESTRINE_SANITIZE)
  add_compile_options(-fsanitize=${KESTRINE_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${KESTRINE_SANITIZE})
  if(KESTRINE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
