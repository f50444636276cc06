// Process-wide counts of live nodes and string adapters (for leak tests).
//
// Each thread counts into counters of its own: CountNode and CountString are
// inline, a relaxed load and store of the calling thread's counter (no
// locked instruction, no call), and only a thread's first count goes out of
// line to register its counters. LiveNodes and LiveStrings sum every
// thread's counters under the registry's lock, with what exited threads
// handed back.
//
// Thread-safety: any thread may count and read. A count that a thread made
// is seen by a reader once the two threads have synchronised (a join, a
// lock, a posted task), as for any other write.
#ifndef TZ_PLATFORM_DATA_LIVE_COUNTS_H_
#define TZ_PLATFORM_DATA_LIVE_COUNTS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace UtilTZ {
namespace Data {
namespace internal {

// One thread's counters. Only their thread writes them; the atomics let a
// reader on another thread load them.
struct ThreadCounts {
  std::atomic<std::int64_t> nodes{0};
  std::atomic<std::int64_t> strings{0};
  ThreadCounts* next = nullptr;  // the registry's list
};

// The calling thread's counters, null until its first count. Initial-exec
// (the library is loaded with the program): read with one instruction, no
// call into the dynamic linker; __thread, as it needs no initialiser call.
extern __thread ThreadCounts* t_liveCounts
    __attribute__((tls_model("initial-exec"), visibility("hidden")));

// Registers the calling thread's counters (once per thread) and returns them.
__attribute__((visibility("hidden"))) ThreadCounts* RegisterThreadCounts();

inline void AddToOwnCounter(std::atomic<std::int64_t>& counter, int delta) {
  counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

inline ThreadCounts& OwnCounts() {
  ThreadCounts* const counts = t_liveCounts;
  if (__builtin_expect(counts != nullptr, 1)) return *counts;
  return *RegisterThreadCounts();
}

// Called for every node and string made (+1) and freed (-1), from inside the
// library only.
inline void CountNode(int delta) { AddToOwnCounter(OwnCounts().nodes, delta); }
inline void CountString(int delta) { AddToOwnCounter(OwnCounts().strings, delta); }

// The sums over all threads.
__attribute__((visibility("hidden"))) std::size_t LiveNodes();
__attribute__((visibility("hidden"))) std::size_t LiveStrings();

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_LIVE_COUNTS_H_
