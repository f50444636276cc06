# tz_host --sample: one ask, answered with the bundled sample page. Checks
# what the host receives: the response, the page result object, the cached
# page context, the requested total page count and the page store, and that
# the sample's payloads arrive converted.
include(${CMAKE_CURRENT_LIST_DIR}/HostTestSupport.cmake)

tz_run_host(--sample --json-only)
tz_expect_rc(0)
set(json "${host_out}")

# The ask and its one response.
tz_json_column(results "${json}" result asks)
tz_expect_list("${results}" "0" "Request results")
tz_json(request_id "${json}" asks 0 request_id)
if(NOT request_id GREATER 0)
  tz_fail("the request id is ${request_id}")
endif()
tz_json_length(n "${json}" responses)
tz_expect_list("${n}" "1" "number of responses")
tz_expect_json("${json}" "${request_id}" responses 0 request_id)
tz_expect_json("${json}" "0" responses 0 result_code)
tz_expect_json("${json}" "PageServiceModel" responses 0 model_name)
tz_expect_json("${json}" "OFF" responses 0 need_offline)

# The page result object: the page-level fields of the sample.
tz_json(page "${json}" responses 0 page_result)
tz_expect_json("${page}" "ON" has_next_page)
tz_expect_json("${page}" "3" page_context page_index)
tz_expect_json("${page}" "home:cursor:0003" page_context next_cursor)
tz_expect_json("${page}" "ON" style_collection_check_result has_new_style)
tz_expect_json("${page}" "page_home" report_page_id)
tz_expect_json("${page}" "home" report_dict page_name)
tz_expect_json("${page}" "b7" report_dict ab_bucket)
tz_expect_json("${page}" "42" extra_any_data 1)
tz_expect_json("${page}" "home_v3" extra_any_data 2)
tz_expect_json_absent("${page}" extra_any_data 3)  # an Action: neither integer nor string
tz_expect_json("${page}" "s-5d1e" request_context session)
tz_expect_json("${page}" "OFF" has_pre_page)
tz_expect_json("${page}" "2" pre_page_context page_index)
tz_expect_json("${page}" "ON" real_has_next_page)
tz_expect_json_absent("${page}" modules)  # modules go to the page store only

tz_expect_json("${json}" "3" cached_page_context page_index)
tz_expect_json("${json}" "3" requested_total_page_count)

# The page store: the sample's modules, in order, stored online.
tz_json_column(ids "${json}" id page_store modules)
tz_expect_list("${ids}" "module_featured;module_ads;module_recommend" "page store module ids")
tz_json_column(offline "${json}" IsModuleNeedOffLine page_store modules)
tz_expect_list("${offline}" "OFF;OFF;OFF" "IsModuleNeedOffLine of the stored modules")

# module_featured: a title-first section followed by one with a section id
# gains the operation "1200"; the second section does not.
tz_json(featured "${json}" page_store modules 0)
tz_expect_json("${featured}" "1" sections 0 section_data_type)
tz_expect_json("${featured}" "20" sections 0 operation_map 1200 operation_type)
tz_expect_json("${featured}" "sec_featured_list" sections 0 operation_map 1200 operation target_section_id)
tz_expect_json("${featured}" "tavlio://channel/featured" sections 0 operation_map 0 operation url)
tz_expect_json("${featured}" "0" sections 1 section_data_type)
tz_expect_json_absent("${featured}" sections 1 operation_map 1200)
tz_expect_json("${featured}" "Featured" sections 0 block_list blocks 0 data title)
tz_expect_json("${featured}" "New this week" sections 0 block_list blocks 1 data title title)
tz_expect_json("${featured}" "https://img.tavlio.example/icons/new.png" sections 0 block_list blocks 1 data left_image)
tz_expect_json("${featured}" "See all" sections 0 special_blocks 1 blocks 0 data title)
tz_expect_json("${featured}" "7" sections 0 extra_any_data 1)
tz_expect_json("${featured}" "featured" sections 0 extra_any_data 2)

# The poster block with labels at all four corners: the bottom corners are
# written crossed (position 3 under BottomLeft, 2 under BottomRight).
tz_json(poster "${featured}" sections 1 block_list blocks 0)
tz_expect_json("${poster}" "0.75" data picture_ratio)
tz_expect_json("${poster}" "tavlio://play?vid=lh2e01" operation_map 0 operation url)
tz_expect_json_absent("${poster}" operation_map 2 operation)
tz_json_length(n "${poster}" mark_label_list_map 0)
tz_expect_list("${n}" "4" "labels under key 0")
tz_expect_json("${poster}" "0" mark_label_list_map MarkLabelTopLeft position)
tz_expect_json("${poster}" "1" mark_label_list_map MarkLabelTopRight position)
tz_expect_json("${poster}" "3" mark_label_list_map MarkLabelBottomLeft position)
tz_expect_json("${poster}" "2" mark_label_list_map MarkLabelBottomRight position)
tz_expect_json("${poster}" "Ep 12" mark_label_list_map MarkLabelBottomLeft prime_text)

# module_ads: one advertising feed block per data type, each with its
# payload, order item with report lists, a download and a web action.
tz_json(ads "${json}" page_store modules 1 sections 0 block_list blocks)
set(report_keys 2 3 2)  # the report type each order item carries
foreach(i 0 1 2)
  math(EXPR data_type "${i} + 1")
  list(GET report_keys ${i} report_key)
  tz_expect_json("${ads}" "16" ${i} block_type)
  tz_expect_json("${ads}" "${data_type}" ${i} data data_type)
  tz_expect_json_type("${ads}" OBJECT ${i} data data)
  tz_expect_json_type("${ads}" ARRAY ${i} data order_item report_dict ${report_key} report_list)
endforeach()
tz_expect_json("${ads}" "Summer Sale" 0 data data poster title)
tz_expect_json("${ads}" "https://rpt2.tavlio.example/exposure?o=1001"
               0 data order_item report_dict 2 report_list 0 report_urls 1)
tz_expect_json("${ads}" "2" 0 data action_dict 1 action_type)
tz_expect_json("${ads}" "https://dl.tavlio.example/shop.apk" 0 data action_dict 1 data download_url)
tz_expect_json("${ads}" "1" 0 data action_dict 2 action_type)
tz_expect_json("${ads}" "https://shop.tavlio.example/summer" 0 data action_dict 2 data url)
tz_expect_json("${ads}" "5368709120" 1 data data video_info file_size)
tz_expect_json("${ads}" "https://movies.tavlio.example/harbor-lights" 1 data action_dict 1 data url)
tz_expect_json("${ads}" "Tavlio Movies" 1 data action_dict 2 data app_name)
tz_expect_json("${ads}" "2" 2 data data focus_type)
tz_expect_json_absent("${ads}" 2 data data prohibit_remove)
tz_expect_json("${ads}" "example.tavlio.race" 2 data action_dict 1 data package_name)
tz_expect_json("${ads}" "https://sport.tavlio.example/race-day" 2 data action_dict 2 data url)

# module_recommend: its first section starts with a poster, so no "1200".
tz_json(recommend "${json}" page_store modules 2)
tz_expect_json("${recommend}" "0" sections 0 section_data_type)
tz_expect_json_absent("${recommend}" sections 0 operation_map 1200)

# The summary for a person: the stored modules, and the page result's entries
# in the order the model writes them; the JSON document follows it.
tz_run_host(--sample)
tz_expect_rc(0)
tz_expect_match("${host_out}"
  "page store \"home\" holds 3 modules: module_featured, module_ads, module_recommend\n"
  "summary of the page store")
tz_expect_match("${host_out}"
  "page result object holds has_next_page, page_context, style_collection_check_result, report_page_id, report_dict, extra_any_data, request_context, has_pre_page, pre_page_context, real_has_next_page\n"
  "summary of the page result object")
string(FIND "${host_out}" "\n{\n" at)
if(at EQUAL -1)
  tz_fail("no JSON document after the summary")
endif()
string(SUBSTRING "${host_out}" ${at} -1 document)
tz_json_column(ids "${document}" id page_store modules)
tz_expect_list("${ids}" "module_featured;module_ads;module_recommend" "module ids after the summary")
