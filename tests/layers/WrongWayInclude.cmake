# ctest script: the layer include check (cmake/CheckLayerIncludes.cmake, run
# by the build for every layer) refuses a header of a higher layer and
# accepts the layer's own, lower and generated headers.
#   -DCHECK_SCRIPT=<CheckLayerIncludes.cmake> -DWORK_DIR=<scratch directory>
cmake_minimum_required(VERSION 3.24)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run_check name content expect_ok)
  set(file ${WORK_DIR}/${name}.cpp)
  file(WRITE ${file} "${content}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLAYER=tz_convert -DFILES=${file}
            "-DALLOW=Convert/|platform/|*.pb.h" -P ${CHECK_SCRIPT}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: the check refused allowed includes:\n${err}")
  endif()
  if(NOT expect_ok)
    if(result EQUAL 0)
      message(FATAL_ERROR "${name}: the check accepted a wrong-way include")
    endif()
    if(NOT err MATCHES "Model/PageServiceGetPageModel\\.h")
      message(FATAL_ERROR "${name}: the check did not name the wrong header:\n${err}")
    endif()
  endif()
endfunction()

run_check(allowed [[
#include <string>
#include "Convert/ConvertCommon.h"
#include "platform/data/data_ptr.h"
#include "service/page_rpc.pb.h"
]] TRUE)
run_check(model_from_convert [[
#include "Convert/ConvertCommon.h"
#include "Model/PageServiceGetPageModel.h"
]] FALSE)
run_check(indented [[
#if 1
#  include "Model/PageServiceGetPageModel.h"
#endif
]] FALSE)
