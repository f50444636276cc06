# tz_host --sample --count 3: three asks at once. The first is sent (result
# 0), the other two are queued (result 2); each delivery starts the oldest
# queued ask, reported with OnPendingRequestStarted, until all three are
# answered in the order they were asked.
include(${CMAKE_CURRENT_LIST_DIR}/HostTestSupport.cmake)

tz_run_host(--sample --count 3 --json-only)
tz_expect_rc(0)
set(json "${host_out}")

tz_json_column(results "${json}" result asks)
tz_expect_list("${results}" "0;2;2" "Request results")
tz_json(first "${json}" asks 0 request_id)
tz_expect_json_absent("${json}" asks 1 request_id)  # a queued ask gets no id from Request

tz_json_column(started "${json}" request_id pending_requests_started)
list(LENGTH started n)
tz_expect_list("${n}" "2" "number of OnPendingRequestStarted calls")
list(GET started 0 second)
list(GET started 1 third)
if(second EQUAL 0 OR third EQUAL 0 OR second EQUAL first OR third EQUAL first OR
   second EQUAL third)
  tz_fail("started request ids ${started} are not fresh ids after ${first}")
endif()

tz_json_column(answered "${json}" request_id responses)
tz_expect_list("${answered}" "${first};${second};${third}" "responses, in order")
tz_json_column(names "${json}" model_name responses)
tz_expect_list("${names}" "PageServiceModel;PageServiceModel;PageServiceModel" "model names")

# The later responses bring the same online modules again: they are dropped,
# the store keeps one of each.
tz_json_column(ids "${json}" id page_store modules)
tz_expect_list("${ids}" "module_featured;module_ads;module_recommend" "page store module ids")

# The summary tells the story in order: a delivery, then the next ask starts.
tz_run_host(--sample --count 3)
tz_expect_rc(0)
if(NOT host_out MATCHES "ask 1: Request returned 0, sent as request ([0-9]+)\n")
  tz_fail("the summary lacks the first ask")
endif()
set(id1 ${CMAKE_MATCH_1})
set(rest "${host_out}")
foreach(event
    "ask 2: Request returned 2, queued"
    "ask 3: Request returned 2, queued"
    "request ${id1}: delivered"
    "queued ask started"
    "delivered"
    "queued ask started"
    "delivered")
  string(FIND "${rest}" "${event}" at)
  if(at EQUAL -1)
    tz_fail("the summary lacks \"${event}\" in its place")
  endif()
  string(LENGTH "${event}" length)
  math(EXPR next "${at} + ${length}")
  string(SUBSTRING "${rest}" ${next} -1 rest)
endforeach()
