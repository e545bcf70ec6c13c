# Adds the smoke program to a Windows configuration of the root project that
# does not list it yet: scripts/windows-smoke passes this file as
# CMAKE_PROJECT_INCLUDE, which runs right after the root's project().
if(WIN32)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} tools/winsmoke)
endif()
