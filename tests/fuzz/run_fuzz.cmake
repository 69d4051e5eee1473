# Runs one fuzzer for SECONDS from the committed corpus. New inputs go to
# WORK_DIR, never into the source tree, and so does any failing input.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/corpus)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=2048 -timeout=10
    -print_final_stats=1 -artifact_prefix=${WORK_DIR}/
    ${WORK_DIR}/corpus ${CORPUS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer failed (${result}); the input is in ${WORK_DIR}")
endif()
