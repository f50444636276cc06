# Tests that run programs rather than gtest cases: the stand-in host on the
# bundled sample and on bad input (tests/host/*.cmake), a consumer project
# built against an installed copy of the library (tests/install_consumer/),
# and the compiler on what a class derived from the model may write
# (tests/derived/).

if(TARGET tz_host)
  set(tz_host_tests sample queue offline_remove response_sources bad_input bad_body
                    output_errors)
  set(tz_host_scripts SampleRun QueueRun OfflineRemoveRun ResponseSources BadInput BadBody
                      OutputErrors)
  foreach(test script IN ZIP_LISTS tz_host_tests tz_host_scripts)
    add_test(NAME host.${test}
      COMMAND ${CMAKE_COMMAND}
              -DHOST=$<TARGET_FILE:tz_host>
              -DSAMPLE_BODY=${TZ_SAMPLE_BODY}
              -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/host/${test}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/host/${script}.cmake)
    set_tests_properties(host.${test} PROPERTIES LABELS host TIMEOUT 300)
  endforeach()
endif()

set(tz_sanitizer_flags "")
if(TZ_SANITIZER STREQUAL "address")
  set(tz_sanitizer_flags "-fsanitize=address,undefined")
elseif(TZ_SANITIZER STREQUAL "thread")
  set(tz_sanitizer_flags "-fsanitize=thread")
endif()
add_test(NAME install.consumer
  COMMAND ${CMAKE_COMMAND}
          -DBUILD_DIR=${PROJECT_BINARY_DIR}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_consumer
          -DCONSUMER_DIR=${CMAKE_CURRENT_SOURCE_DIR}/install_consumer
          -DGENERATOR=${CMAKE_GENERATOR}
          -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          -DBUILD_TYPE=$<CONFIG>
          -DSANITIZER_FLAGS=${tz_sanitizer_flags}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/install_consumer/RunInstallConsumer.cmake)
set_tests_properties(install.consumer PROPERTIES LABELS install TIMEOUT 600)

add_test(NAME derived.final_overrides
  COMMAND ${CMAKE_COMMAND}
          -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/derived
          -P ${CMAKE_CURRENT_SOURCE_DIR}/derived/FinalOverrides.cmake)
set_tests_properties(derived.final_overrides PROPERTIES LABELS derived TIMEOUT 300)
