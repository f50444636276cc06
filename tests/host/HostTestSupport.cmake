# Helpers of the ctest scripts that run the stand-in host. Each script is run
# with cmake -P and the definitions
#   -DHOST=<path of tz_host> -DWORK_DIR=<a scratch directory of its own>
# (and -DSAMPLE_BODY=<the encoded sample> where a script needs the file).
# A failed check ends the script with FATAL_ERROR, which fails the test.
cmake_minimum_required(VERSION 3.24)
foreach(var HOST WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(tz_fail text)
  message(FATAL_ERROR "${text}\n--- tz_host stdout (start) ---\n${host_out_head}\n"
                      "--- tz_host stderr ---\n${host_err}")
endfunction()

# Runs tz_host with the given arguments; sets host_rc, host_out, host_err
# (and host_out_head, the first lines, for failure messages).
function(tz_run_host)
  execute_process(COMMAND ${HOST} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  string(SUBSTRING "${out}" 0 3000 head)
  set(host_rc "${rc}" PARENT_SCOPE)
  set(host_out "${out}" PARENT_SCOPE)
  set(host_err "${err}" PARENT_SCOPE)
  set(host_out_head "${head}" PARENT_SCOPE)
  message(STATUS "tz_host ${ARGN} -> ${rc}")
endfunction()

function(tz_expect_rc expected)
  if(NOT "${host_rc}" STREQUAL "${expected}")
    tz_fail("expected exit code ${expected}, got ${host_rc}")
  endif()
endfunction()

# The value at a path of a JSON document (objects by key, arrays by index).
function(tz_json out json)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    tz_fail("the JSON output has no ${ARGN}: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A scalar at a path equals `expected` (booleans read as ON and OFF).
function(tz_expect_json json expected)
  tz_json(value "${json}" ${ARGN})
  if(NOT "${value}" STREQUAL "${expected}")
    tz_fail("${ARGN}: expected \"${expected}\", got \"${value}\"")
  endif()
endfunction()

function(tz_expect_json_type json expected)
  string(JSON type ERROR_VARIABLE error TYPE "${json}" ${ARGN})
  if(error OR NOT type STREQUAL expected)
    tz_fail("${ARGN}: expected a ${expected}, got ${type} ${error}")
  endif()
endfunction()

# The last path element names a member that the object at the path before
# it must not have.
function(tz_expect_json_absent json)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(NOT error)
    tz_fail("${ARGN} should be absent, holds ${value}")
  endif()
endfunction()

function(tz_json_length out json)
  string(JSON n ERROR_VARIABLE error LENGTH "${json}" ${ARGN})
  if(error)
    tz_fail("the JSON output has no ${ARGN}: ${error}")
  endif()
  set(${out} "${n}" PARENT_SCOPE)
endfunction()

# The list of `member` of each element of the array at a path.
function(tz_json_column out json member)
  tz_json_length(n "${json}" ${ARGN})
  set(values)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      tz_json(value "${json}" ${ARGN} ${i} ${member})
      list(APPEND values "${value}")
    endforeach()
  endif()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

function(tz_expect_list actual expected what)
  if(NOT "${actual}" STREQUAL "${expected}")
    tz_fail("${what}: expected [${expected}], got [${actual}]")
  endif()
endfunction()

function(tz_expect_match text regex what)
  if(NOT "${text}" MATCHES "${regex}")
    tz_fail("${what}: no match for ${regex}")
  endif()
endfunction()
