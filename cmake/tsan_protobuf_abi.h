// Force-included first in every translation unit of a TZ_SANITIZER=thread
// build (cmake/Sanitizers.cmake).
//
// protobuf's map_field.h gives MapFieldBase two extra members when
// __SANITIZE_THREAD__ is defined, but the system's libprotobuf is built
// without ThreadSanitizer: generated map code compiled under -fsanitize=thread
// then disagrees with the library about the layout of every map field
// (80 bytes against 72), and the library's MapFieldBase::Destruct frees a
// pointer read from the wrong place. Including map_field.h once here with
// the macro hidden fixes the layout to the library's; libstdc++ still sees
// the macro (its configuration is read first), and so do all other headers.
#ifndef TZ_CMAKE_TSAN_PROTOBUF_ABI_H_
#define TZ_CMAKE_TSAN_PROTOBUF_ABI_H_

#include <bits/c++config.h>

#pragma push_macro("__SANITIZE_THREAD__")
#undef __SANITIZE_THREAD__
#include <google/protobuf/map_field.h>
#pragma pop_macro("__SANITIZE_THREAD__")

#endif  // TZ_CMAKE_TSAN_PROTOBUF_ABI_H_
