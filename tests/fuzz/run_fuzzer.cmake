# Runs a libFuzzer target for a bounded time over a scratch copy of its seed
# corpus, so the sources stay as committed; crash inputs land in WORK.
#   cmake -DSEEDS=<dir> -DWORK=<dir> -DSECONDS=<n> -P run_fuzzer.cmake <fuzzer>
math(EXPR _last "${CMAKE_ARGC} - 1")
set(_fuzzer "${CMAKE_ARGV${_last}}")
set(_corpus "${WORK}/corpus")
file(REMOVE_RECURSE "${_corpus}")
file(MAKE_DIRECTORY "${_corpus}")
file(COPY "${SEEDS}/" DESTINATION "${_corpus}")
execute_process(
  COMMAND "${_fuzzer}" -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
          "-artifact_prefix=${WORK}/" "${_corpus}"
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${_fuzzer} failed (${_result}); see the crash input in ${WORK}")
endif()
