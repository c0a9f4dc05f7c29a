# Runs one golden case through the real zolt command and compares what it
# printed with NAME.out.
#   -DZOLT=zolt executable  -DDIR=folder of the cases  -DNAME=case  -DWORK=scratch folder
#
# The case runs in a fresh copy of DIR (so "!save" never writes into the
# sources) with file names relative to it, so messages naming files read the
# same on every machine. What is compared: standard output as printed, then
# "exit: N", then each standard error line prefixed with "stderr: ".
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

execute_process(
  COMMAND ${ZOLT} run ${NAME}.ztt ${NAME}.zts
  WORKING_DIRECTORY ${case_dir}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)

set(actual "${out}exit: ${rc}\n")
if(NOT err STREQUAL "")
  string(REGEX REPLACE "\n$" "" err "${err}")
  string(REPLACE "\n" "\nstderr: " err "${err}")
  string(APPEND actual "stderr: ${err}\n")
endif()

file(READ ${DIR}/${NAME}.out expected)
if(actual STREQUAL expected)
  return()
endif()

set(actual_file ${WORK}/${NAME}.actual)
file(WRITE ${actual_file} "${actual}")
find_program(DIFF diff)
if(DIFF)
  execute_process(COMMAND ${DIFF} -u ${DIR}/${NAME}.out ${actual_file})
else()
  message("expected:\n${expected}\nactual:\n${actual}")
endif()
message(FATAL_ERROR "golden run ${NAME} differs from ${NAME}.out (actual output: ${actual_file})")
