# What the golden runners compare: standard output as printed, then
# "exit: N", then each standard error line prefixed with "stderr: ".
function(golden_text out err rc result)
  set(text "${out}exit: ${rc}\n")
  if(NOT err STREQUAL "")
    string(REGEX REPLACE "\n$" "" err "${err}")
    string(REPLACE "\n" "\nstderr: " err "${err}")
    string(APPEND text "stderr: ${err}\n")
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# golden_compare(ACTUAL EXPECTED_FILE ACTUAL_FILE NAME): fails the run, with a
# diff, unless the text ACTUAL is the content of EXPECTED_FILE; what was
# printed is left in ACTUAL_FILE.
function(golden_compare actual expected_file actual_file name)
  file(READ ${expected_file} expected)
  if(actual STREQUAL expected)
    return()
  endif()
  file(WRITE ${actual_file} "${actual}")
  find_program(DIFF diff)
  if(DIFF)
    execute_process(COMMAND ${DIFF} -u ${expected_file} ${actual_file})
  else()
    message("expected:\n${expected}\nactual:\n${actual}")
  endif()
  message(FATAL_ERROR "golden run ${name} differs from ${expected_file} (actual output: ${actual_file})")
endfunction()
