# Runs the zolt command with standard output on /dev/full: a write that
# fails must fail the run (exit 1) and be said on standard error.
#   -DZOLT=zolt executable  -DWORK=scratch folder (the demo makes its folder there)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK} ${ZOLT}
  INPUT_FILE /dev/null
  OUTPUT_FILE /dev/full
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT err MATCHES "zolt: can't write to standard output \\(No space left on device\\)")
  message(FATAL_ERROR "with standard output on /dev/full: exit ${rc}, standard error:\n${err}")
endif()
