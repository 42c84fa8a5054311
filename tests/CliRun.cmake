# What the scripts that run a program as a user share (included by check_cli.cmake,
# check_export_cli.cmake and check_host_export.cmake):
#   cli_start(VAR...)   fails unless each variable is set, then makes WORK afresh and empty;
#   run(status ARGS... [ENVIRONMENT NAME=value...])
#                       runs PROGRAM (under EMULATOR, when set) in WORK with RUN_OPTIONS and ARGS,
#                       fails unless it ends with status, and leaves its streams in out and err.
macro(cli_start)
  foreach(var ${ARGN})
    if(NOT ${var})
      message(FATAL_ERROR "${var} is not set")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
endmacro()

function(run expected_status)
  set(args ${ARGN})
  set(environment)
  list(FIND args ENVIRONMENT at)
  if(at GREATER_EQUAL 0)
    list(SUBLIST args ${at} -1 environment)
    list(SUBLIST args 0 ${at} args)
    list(REMOVE_AT environment 0)
    list(PREPEND environment ${CMAKE_COMMAND} -E env)
  endif()
  execute_process(COMMAND ${environment} ${EMULATOR} "${PROGRAM}" ${RUN_OPTIONS} ${args} WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "${expected_status}")
    get_filename_component(name "${PROGRAM}" NAME_WE)
    message(FATAL_ERROR "${name} ${RUN_OPTIONS} ${ARGN}: exit status ${status}, expected ${expected_status}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()
