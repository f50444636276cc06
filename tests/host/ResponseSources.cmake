# Response bodies by page id: the transport reads the page id from the
# request the model sent and answers with that page's file, from
# --response-for or from --response-dir; the request parameters given on the
# command line reach the parameter tree.
include(${CMAKE_CURRENT_LIST_DIR}/HostTestSupport.cmake)
if(NOT DEFINED SAMPLE_BODY)
  message(FATAL_ERROR "SAMPLE_BODY is not set")
endif()

file(MAKE_DIRECTORY ${WORK_DIR}/pages)
file(COPY_FILE ${SAMPLE_BODY} ${WORK_DIR}/pages/news.binpb)
file(WRITE ${WORK_DIR}/pages/empty.binpb "")

tz_run_host(--response-dir ${WORK_DIR}/pages --page-id news --param channel=7
            --context cursor=c1 --request-context session=s1 --has-cache 1
            --style-version v9 --request-flag --json-only)
tz_expect_rc(0)
tz_expect_json("${host_out}" "news" request_parameters page_params page_id)
tz_expect_json("${host_out}" "7" request_parameters page_params channel)
tz_expect_json("${host_out}" "c1" request_parameters page_context cursor)
tz_expect_json("${host_out}" "s1" request_parameters request_context session)
tz_expect_json("${host_out}" "1" request_parameters has_cache)
tz_expect_json("${host_out}" "v9" request_parameters style_version)
tz_expect_json("${host_out}" "ON" request_flag)
tz_json_column(ids "${host_out}" id page_store modules)
tz_expect_list("${ids}" "module_featured;module_ads;module_recommend" "page store of news")

# An empty body is an empty PageResponse: delivered, nothing stored.
tz_run_host(--response-for empty=${WORK_DIR}/pages/empty.binpb --page-id empty --json-only)
tz_expect_rc(0)
tz_expect_json("${host_out}" "OFF" responses 0 page_result has_next_page)
tz_expect_json("${host_out}" "" responses 0 page_result report_page_id)
tz_expect_json_type("${host_out}" NULL page_store)

# --response-for is checked before the directory.
tz_run_host(--response-dir ${WORK_DIR}/pages --response-for news=${WORK_DIR}/pages/empty.binpb
            --page-id news)
tz_expect_rc(0)
tz_expect_match("${host_out}" "served from [^\n]*empty\\.binpb \\(0 bytes\\)" "the named file serves")

# A page id that is not valid UTF-8 reaches the request as converted text
# (U+FFFD for the invalid byte); the body given for it is found all the same.
execute_process(COMMAND sh -c "exec \"$0\" --sample --page-id \"$(printf 'caf\\351')\" --json-only"
                        ${HOST}
  RESULT_VARIABLE host_rc OUTPUT_VARIABLE host_out ERROR_VARIABLE host_err TIMEOUT 120)
set(host_out_head "${host_out}")
tz_expect_rc(0)
tz_expect_json("${host_out}" "caf�" page_id)
tz_json_column(ids "${host_out}" id page_store modules)
tz_expect_list("${ids}" "module_featured;module_ads;module_recommend" "page store of the page id")
