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

namespace UtilTZ {
namespace Data {
namespace internal {

class RecursiveLock {
 public:
  void lock() {
    const void* self = Self();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    const void* expected = nullptr;
    unsigned attempts = 0;
    while (!owner_.compare_exchange_weak(expected, self, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      expected = nullptr;
      Backoff(++attempts);
    }
    depth_ = 1;
  }

  void unlock() {
    if (--depth_ == 0) owner_.store(nullptr, std::memory_order_release);
  }

 private:
  static const void* Self() {
    static thread_local char tag;
    return &tag;
  }
  static void Backoff(unsigned attempts);

  std::atomic<const void*> owner_{nullptr};
  std::uint32_t depth_ = 0;
};

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_RECURSIVE_LOCK_H_
