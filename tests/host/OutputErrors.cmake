# Output that cannot be written: stdout on a full device, or closed. The
# host says so on stderr and exits with 4.
include(${CMAKE_CURRENT_LIST_DIR}/HostTestSupport.cmake)

foreach(args "--sample" "--sample;--json-only" "--help")
  execute_process(COMMAND ${HOST} ${args} OUTPUT_FILE /dev/full ERROR_VARIABLE host_err
                  RESULT_VARIABLE host_rc TIMEOUT 120)
  tz_expect_rc(4)
  tz_expect_match("${host_err}" "^tz_host: cannot write the output: No space left on device"
                  "stderr of ${args} on a full device")

  string(REPLACE ";" " " line "${args}")
  execute_process(COMMAND sh -c "exec \"$0\" ${line} >&-" ${HOST}
                  ERROR_VARIABLE host_err RESULT_VARIABLE host_rc TIMEOUT 120)
  tz_expect_rc(4)
  tz_expect_match("${host_err}" "^tz_host: cannot write the output: Bad file descriptor"
                  "stderr of ${args} with stdout closed")
endforeach()
