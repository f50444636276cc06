# ctest script: installs the built project into a fresh prefix with
# cmake --install, then configures, builds and runs the consumer project of
# this directory against that prefix only.
#   -DBUILD_DIR=<the project's build tree> -DWORK_DIR=<scratch directory>
#   -DCONSUMER_DIR=<this directory> -DGENERATOR=<CMake generator>
#   -DCXX_COMPILER=<compiler> -DBUILD_TYPE=<configuration>
#   -DSANITIZER_FLAGS=<flags the project was built with, may be empty>
cmake_minimum_required(VERSION 3.24)
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunInstallConsumer: ${var} is not set")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run_step name)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(config_args)
if(BUILD_TYPE)
  list(APPEND config_args --config ${BUILD_TYPE})
endif()
# The test command's JOBS bounds the consumer's build too.
set(build_args ${config_args})
if(DEFINED ENV{JOBS})
  list(APPEND build_args --parallel $ENV{JOBS})
endif()
run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

# What a consumer gets: the package, the public headers, the libraries; not
# the library's private headers or the generated protocol headers.
file(GLOB_RECURSE package_files LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
foreach(expected
    include/TZDataModel/Model/PageServiceGetPageModel.h
    include/TZDataModel/Model/ITZDataModelCallback.h
    include/TZDataModel/Model/Export.h
    include/TZDataModel/Convert/MarkLabelHelpers.h
    include/TZDataModel/platform/data/data_ptr.h)
  if(NOT expected IN_LIST package_files)
    message(FATAL_ERROR "the installed package lacks ${expected}:\n${package_files}")
  endif()
endforeach()
foreach(lib TZDataModel TZDataManager TZChannelBase TZWinCompat)
  if(NOT package_files MATCHES "lib[^;]*/lib${lib}\\.so")
    message(FATAL_ERROR "the installed package lacks the library ${lib}:\n${package_files}")
  endif()
endforeach()
if(NOT package_files MATCHES "cmake/TZDataModel/TZDataModelConfig\\.cmake")
  message(FATAL_ERROR "the installed package lacks TZDataModelConfig.cmake:\n${package_files}")
endif()
# Test controls (the testing/ folders of the platform) are not for hosts.
foreach(private "/testing/" "testing\\.h" "_controls\\.h"
                "\\.pb\\.h" "AdapterText\\.h" "PBMeesageTZRequestTask\\.h" "PageModelLog\\.h"
                "data_node_impl\\.h" "TZDataModelInternal")
  if(package_files MATCHES "${private}")
    message(FATAL_ERROR "the installed package holds a private file (${private}):\n${package_files}")
  endif()
endforeach()

set(consumer_flags)
if(SANITIZER_FLAGS)
  list(APPEND consumer_flags "-DCMAKE_CXX_FLAGS=${SANITIZER_FLAGS}"
                             "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZER_FLAGS}")
endif()
run_step("configuring the consumer"
  ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
  ${consumer_flags})
file(STRINGS ${consumer_build}/CMakeCache.txt found_dir REGEX "^TZDataModel_DIR:")
string(FIND "${found_dir}" "=${prefix}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the consumer found another TZDataModel package: ${found_dir}")
endif()
run_step("building the consumer" ${CMAKE_COMMAND} --build ${consumer_build} ${build_args})

find_program(consumer_exe consumer PATHS ${consumer_build} ${consumer_build}/${BUILD_TYPE}
             NO_DEFAULT_PATH REQUIRED)
run_step("running the consumer" ${consumer_exe})
message(STATUS "consumer output:\n${step_output}")
if(NOT step_output MATCHES "ok: OnResponse is called once")
  message(FATAL_ERROR "the consumer did not report its response:\n${step_output}")
endif()
