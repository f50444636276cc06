// A small recursive lock for data nodes.
//
// Nodes are many and mostly uncontended, so the lock is one atomic owner word
// and a depth count (16 bytes) instead of a full mutex; a waiter spins
// briefly, then yields, then sleeps in short steps.
//
// Thread-safety: lock()/unlock() from any thread; unlock() only by the owner.
#ifndef TZ_PLATFORM_DATA_RECURSIVE_LOCK_H_
#define TZ_PLATFORM_DATA_RECURSIVE_LOCK_H_

#include <atomic>
#include <cstdint>
#include <thread>

namespace UtilTZ {
namespace Data {
namespace internal {

class RecursiveLock {
 public:
  void lock() {
    const std::thread::id self = Self();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    std::thread::id expected;
    unsigned attempts = 0;
    while (!owner_.compare_exchange_weak(expected, self, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      expected = std::thread::id();
      Backoff(++attempts);
    }
    depth_ = 1;
  }

  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_release);
  }

 private:
  // The calling thread's id. Not a thread_local's address: in a shared
  // library every such access is a call to __tls_get_addr, and nodes are
  // locked for each of their operations.
  static std::thread::id Self() { return std::this_thread::get_id(); }
  static void Backoff(unsigned attempts);

  std::atomic<std::thread::id> owner_{std::thread::id()};  // none when unlocked
  std::uint32_t depth_ = 0;
};

static_assert(std::atomic<std::thread::id>::is_always_lock_free, "the owner is one word");

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_RECURSIVE_LOCK_H_
