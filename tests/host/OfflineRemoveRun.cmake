# tz_host --sample --offline --remove-offline: modules that came with an
# offline request are marked offline in the page store and are removed by
# RemoveOfflineModule; the page context of an offline request is not cached.
include(${CMAKE_CURRENT_LIST_DIR}/HostTestSupport.cmake)

tz_run_host(--sample --offline --remove-offline --json-only)
tz_expect_rc(0)
set(json "${host_out}")

tz_expect_json("${json}" "ON" responses 0 need_offline)
tz_expect_json("${json}" "3" responses 0 page_result page_context page_index)
tz_expect_json_type("${json}" NULL cached_page_context)
tz_expect_json("${json}" "0" requested_total_page_count)

tz_json_column(ids "${json}" id page_store modules)
tz_expect_list("${ids}" "module_featured;module_ads;module_recommend" "page store before removal")
tz_json_column(offline "${json}" IsModuleNeedOffLine page_store modules)
tz_expect_list("${offline}" "ON;ON;ON" "IsModuleNeedOffLine before removal")
tz_json_length(n "${json}" page_store_after_remove_offline modules)
tz_expect_list("${n}" "0" "modules left after RemoveOfflineModule")

# Without --offline the modules are online and RemoveOfflineModule keeps them.
tz_run_host(--sample --remove-offline --json-only)
tz_expect_rc(0)
tz_json_column(ids "${host_out}" id page_store_after_remove_offline modules)
tz_expect_list("${ids}" "module_featured;module_ads;module_recommend" "online modules after removal")
