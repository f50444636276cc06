# A response body that does not parse as a PageResponse: the model delivers
# nothing for it, and tz_host says which request and file, exits with 1 and
# prints no report. It tells so without waiting for its timeout and without
# relying on the model's log line.
include(${CMAKE_CURRENT_LIST_DIR}/HostTestSupport.cmake)

# 'n' (0x6E) is field 13 with wire type 6, which does not exist.
set(bad ${WORK_DIR}/not_a_page.binpb)
file(WRITE ${bad} "not a page response")

tz_run_host(--response ${bad} --timeout 300000)
tz_expect_rc(1)
tz_expect_match("${host_err}" "requestId=1, prase failed" "the model's log line")
tz_expect_match("${host_err}"
  "tz_host: request 1 was answered with [^\n]*not_a_page\\.binpb but no response was delivered"
  "the host's message")
if(NOT host_out STREQUAL "")
  tz_fail("no report is printed for an undelivered response")
endif()

# Two asks, both answered with the bad body, log lines switched off: the
# queued ask is still sent, and both are reported.
tz_run_host(--response ${bad} --count 2 --log-level 6 --timeout 300000)
tz_expect_rc(1)
if(host_err MATCHES "requestId=[0-9]+, prase failed")
  tz_fail("log level 6 should silence the model")
endif()
tz_expect_match("${host_err}" "request 1 was answered with [^\n]*but no response was delivered"
                "the first ask")
tz_expect_match("${host_err}" "request 2 was answered with [^\n]*but no response was delivered"
                "the queued ask")
