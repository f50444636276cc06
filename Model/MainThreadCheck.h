// AssertOnMainThread: the debug-build check that an operation meant for the
// main thread (the host's calls of the page model, the deliveries and the
// recovery of a lost response) runs there.
//
// While a main thread is attached (UtilTZ::Async::MainThread::Attach), a call
// from any other thread stops the process with an assertion failure. Without
// one there is nothing to compare with, and the check passes. With NDEBUG
// the check compiles to nothing.
//
// Thread-safety: any thread.
#ifndef TZ_MODEL_MAIN_THREAD_CHECK_H_
#define TZ_MODEL_MAIN_THREAD_CHECK_H_

#include <cassert>

#include "platform/channel/main_thread.h"

namespace UtilTZ {
namespace Model {

inline void AssertOnMainThread() {
  assert(!Async::MainThread::IsAttached() || Async::MainThread::IsMainThread());
}

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_MAIN_THREAD_CHECK_H_
