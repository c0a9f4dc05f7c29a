# Runs one golden case through the real zolt command and compares what it
# printed with NAME.out.
#   -DZOLT=zolt executable  -DDIR=folder of the cases  -DNAME=case  -DWORK=scratch folder
#   -DEXPECTED=folder of NAME.out (optional; DIR when not given)
#
# The case runs in a fresh copy of DIR (so "!save" never writes into the
# sources) with file names relative to it, so messages naming files read the
# same on every machine. What is compared: standard output as printed, then
# "exit: N", then each standard error line prefixed with "stderr: ". A case
# with a NAME.rerun script runs again after that, as a second "zolt run" of
# NAME.ztt (as the first run may have saved it) with that script, and what
# it prints follows in the same form after a line "rerun:".
foreach(var IN ITEMS ZOLT DIR NAME WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_golden.cmake needs -D${var}=...")
  endif()
endforeach()

set(case_dir ${WORK}/${NAME})
file(REMOVE_RECURSE ${case_dir})
file(MAKE_DIRECTORY ${case_dir})
file(COPY ${DIR}/ DESTINATION ${case_dir}
  PATTERN "*.out" EXCLUDE
  PATTERN "*.cmake" EXCLUDE)

include(${CMAKE_CURRENT_LIST_DIR}/golden_compare.cmake)

function(run_case script result)
  execute_process(
    COMMAND ${ZOLT} run ${NAME}.ztt ${script}
    WORKING_DIRECTORY ${case_dir}
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE rc)
  golden_text("${out}" "${err}" ${rc} text)
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

run_case(${NAME}.zts actual)
if(EXISTS ${DIR}/${NAME}.rerun)
  run_case(${NAME}.rerun again)
  string(APPEND actual "rerun:\n${again}")
endif()

if(NOT DEFINED EXPECTED)
  set(EXPECTED ${DIR})
endif()
golden_compare("${actual}" ${EXPECTED}/${NAME}.out ${WORK}/${NAME}.actual ${NAME})
