# TZ_SANITIZER=address builds everything with AddressSanitizer (leak checking
# included) and UndefinedBehaviorSanitizer; TZ_SANITIZER=thread with
# ThreadSanitizer.
if(TZ_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TZ_SANITIZER STREQUAL "thread")
  # tsan_protobuf_abi.h keeps protobuf's map fields in the layout of the
  # system's (uninstrumented) libprotobuf; see the header.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer
                      "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/tsan_protobuf_abi.h")
  add_link_options(-fsanitize=thread)
elseif(NOT TZ_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TZ_SANITIZER must be empty, address or thread")
endif()
