# Runs the demo ("zolt" with no arguments) and compares what it printed, in
# the form of the golden runs, with EXPECTED.
#   -DZOLT=zolt executable  -DBUILD=the build folder  -DEXPECTED=demo.out  -DWORK=scratch folder
#
# The demo makes its folder in TMPDIR, here a fresh folder of the test's own;
# it must make exactly one. That folder's random name is printed as
# /tmp/zolt-demo-XXXXXX and the build folder as <build>, so the text reads
# the same on every machine.
foreach(var IN ITEMS ZOLT BUILD EXPECTED WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_demo.cmake needs -D${var}=...")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/golden_compare.cmake)

set(tmp ${WORK}/tmp)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${tmp})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${tmp} ${ZOLT}
  WORKING_DIRECTORY ${WORK}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
golden_text("${out}" "${err}" ${rc} actual)

file(GLOB made LIST_DIRECTORIES true ${tmp}/*)
list(LENGTH made count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the demo made ${count} entries in TMPDIR, not one folder: ${made}")
endif()
string(REPLACE "${made}" "/tmp/zolt-demo-XXXXXX" actual "${actual}")
file(REAL_PATH ${BUILD} build_real)
string(REPLACE "${build_real}" "<build>" actual "${actual}")
string(REPLACE "${BUILD}" "<build>" actual "${actual}")
golden_compare("${actual}" ${EXPECTED} ${WORK}/demo.actual demo)
