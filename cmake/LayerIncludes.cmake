# The layers of the library, lowest first:
#   platform/atl -> platform/channel -> platform/data -> protocol -> Convert
#   -> Model
# A layer may include its own headers and those of the layers beneath it,
# never one above. tz_check_layer_includes(<target> ALLOW <prefix>...) makes
# the build of <target> fail when one of its files (sources and header sets)
# includes a project header ("...") that starts with none of the prefixes.
# The prefix "*.pb.h" stands for the generated protocol headers.
set(TZ_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake)

function(tz_check_layer_includes target)
  cmake_parse_arguments(arg "" "" "ALLOW" ${ARGN})
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  get_target_property(sets ${target} HEADER_SETS)
  get_target_property(interface_sets ${target} INTERFACE_HEADER_SETS)
  set(files "")
  foreach(file ${sources})
    if(NOT file MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${source_dir})
      list(APPEND files ${file})
    endif()
  endforeach()
  foreach(set ${sets} ${interface_sets})
    if(set STREQUAL "HEADERS")
      get_target_property(headers ${target} HEADER_SET)
    else()
      get_target_property(headers ${target} HEADER_SET_${set})
    endif()
    list(APPEND files ${headers})
  endforeach()
  list(REMOVE_DUPLICATES files)
  string(REPLACE ";" "|" files_arg "${files}")
  string(REPLACE ";" "|" allow_arg "${arg_ALLOW}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layer_includes)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${target} -DFILES=${files_arg} -DALLOW=${allow_arg}
            -DSTAMP=${stamp} -P ${TZ_LAYER_CHECK_SCRIPT}
    DEPENDS ${files} ${TZ_LAYER_CHECK_SCRIPT}
    COMMENT "Checking the includes of layer ${target}"
    VERBATIM)
  add_custom_target(${target}_layer_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layer_includes)
endfunction()
