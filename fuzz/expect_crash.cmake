# Runs a fuzz target once and passes when it stopped with a sanitizer report
# and kept the input as a crash.
#   -DTARGET=fuzz target  -DWORK=scratch folder
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${TARGET} -runs=1 -artifact_prefix=${WORK}/
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
file(GLOB kept ${WORK}/crash-*)
if(rc EQUAL 0 OR NOT err MATCHES "runtime error" OR NOT kept)
  message(FATAL_ERROR "${TARGET}: exit ${rc}, crash inputs kept: '${kept}', output:\n${err}")
endif()
