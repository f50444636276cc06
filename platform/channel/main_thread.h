// Dispatch of work to the host's main thread.
//
// Dispatch() may be called from any thread. It keeps a copy of the function,
// which the main thread runs exactly once, later (never inside Dispatch, even
// when called on the main thread), and destroys right after it ran. Dispatch
// returns false, keeping nothing, when no main thread is attached.
//
// The host makes one thread the main thread with Attach() and then runs the
// queued functions there with RunPending() or RunUntil(). Detach() ends the
// main thread: functions still queued are destroyed unrun (releasing what
// they hold), and later Dispatch calls return false until the next Attach.
//
// Thread-safety: Dispatch, IsAttached, IsMainThread and PendingCount from any thread;
// RunPending and RunUntil only on the main thread (elsewhere they run
// nothing); Attach and Detach from the thread that owns the main loop.
#ifndef TZ_PLATFORM_CHANNEL_MAIN_THREAD_H_
#define TZ_PLATFORM_CHANNEL_MAIN_THREAD_H_

#include <chrono>
#include <cstddef>
#include <functional>

namespace UtilTZ {
namespace Async {

class MainThread {
 public:
  static bool Dispatch(const std::function<void()>& task);

  static void Attach();
  static void Detach();
  // Whether a thread is attached as the main thread.
  static bool IsAttached();
  static bool IsMainThread();

  // Runs the functions queued when the call begins, in order; returns how
  // many ran.
  static std::size_t RunPending();
  // Runs queued functions as they arrive until `done` returns true or
  // `timeout` passes; returns the last answer of `done`.
  static bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  static std::size_t PendingCount();
};

}  // namespace Async
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_CHANNEL_MAIN_THREAD_H_
