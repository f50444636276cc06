# TZ_SANITIZER=address builds everything with AddressSanitizer (leak checking
# included) and UndefinedBehaviorSanitizer; TZ_SANITIZER=thread with
# ThreadSanitizer.
#
# TZ_POOL_UNDER_ASAN=ON (with TZ_SANITIZER=address only) keeps the data
# tree's block pool: its slabs stay, and what is not live in them is
# poisoned (see platform/data/block_pool.h). Without it an ASan build gives
# each block to operator new.
option(TZ_POOL_UNDER_ASAN "Keep the data tree's slabs under AddressSanitizer, poisoned where not live" OFF)

if(TZ_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(TZ_POOL_UNDER_ASAN)
    add_compile_definitions(TZ_POOL_UNDER_ASAN=1)
  endif()
elseif(TZ_SANITIZER STREQUAL "thread")
  # tsan_protobuf_abi.h keeps protobuf's map fields in the layout of the
  # system's (uninstrumented) libprotobuf; see the header.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer
                      "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/tsan_protobuf_abi.h")
  add_link_options(-fsanitize=thread)
elseif(NOT TZ_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TZ_SANITIZER must be empty, address or thread")
endif()

if(TZ_POOL_UNDER_ASAN AND NOT TZ_SANITIZER STREQUAL "address")
  message(FATAL_ERROR "TZ_POOL_UNDER_ASAN needs TZ_SANITIZER=address")
endif()
