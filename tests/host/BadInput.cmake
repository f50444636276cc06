# Bad command lines and missing or unreadable response files: a clear
# message on stderr, nothing on stdout, exit code 2 (option) or 3 (file).
include(${CMAKE_CURRENT_LIST_DIR}/HostTestSupport.cmake)

file(MAKE_DIRECTORY ${WORK_DIR}/pages)
set(missing ${WORK_DIR}/no_such_file.binpb)

# Each case: expected exit code | stderr pattern | the arguments, all split by "|".
set(cases
  "3|response file \"[^\"]*no_such_file\\.binpb\" does not exist|--response|${missing}"
  "3|response file \"[^\"]*no_such_file\\.binpb\" does not exist|--response-for|home=${missing}"
  "3|is not a regular file|--response|${WORK_DIR}/pages"
  "3|pages/other\\.binpb\" does not exist|--response-dir|${WORK_DIR}/pages|--page-id|other"
  "3|page id \"\\.\\./x\" cannot name a file|--response-dir|${WORK_DIR}/pages|--page-id|../x"
  "2|unknown option \"--bogus\"|--sample|--bogus"
  "2|no response source|--page-id|home"
  "2|--sample and --response both name the body|--sample|--response|${missing}"
  "2|--count expects a whole number from 1 to 100, got \"0\"|--sample|--count|0"
  "2|--has-cache expects a whole number|--sample|--has-cache|abc"
  "2|--log-level expects a whole number from 0 to 6|--sample|--log-level|9"
  "2|--param expects KEY=VALUE|--sample|--param|novalue"
  "2|give the page id with --page-id|--sample|--param|page_id=x"
  "2|--timeout needs a value|--sample|--timeout"
  "2|--offline takes no value|--sample|--offline=1")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields rc pattern)
  tz_run_host(${fields})
  tz_expect_rc(${rc})
  tz_expect_match("${host_err}" "^tz_host: [^\n]*${pattern}" "stderr of ${fields}")
  if(NOT host_out STREQUAL "")
    tz_fail("stdout of ${fields} should be empty")
  endif()
endforeach()
