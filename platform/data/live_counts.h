// Process-wide counts of live nodes and string adapters (for leak tests).
//
// Each thread counts into counters of its own: CountNode and CountString are
// inline, a relaxed load and store of the calling thread's counter (no
// locked instruction, no call), and only a thread's first count goes out of
// line to register its counters. LiveNodes and LiveStrings sum every
// thread's counters under the registry's lock, with what ended threads
// handed back.
//
// A thread hands its counters back in the destructor of a pthread key, set
// at its first count, which runs after all the thread's thread_local
// destructors; a count made after it (in a later key destructor) goes
// straight to the ended threads' totals, under the lock. So a thread's
// block comes back whatever it does last, except that a thread whose first
// count is made in the last round of its key destructors keeps its block,
// which still counts (see block_pool.h for the rounds). While the key
// cannot be made or set, or there is no memory for a block, the thread's
// counts go to the totals.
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

// The calling thread's counters, null before its first count and after it
// handed them back. Initial-exec (the library is loaded with the program):
// read with one instruction, no call into the dynamic linker; __thread, as
// it needs no initialiser call.
extern __thread ThreadCounts* t_liveCounts
    __attribute__((tls_model("initial-exec"), visibility("hidden")));

using Counter = std::atomic<std::int64_t> ThreadCounts::*;

// A count of a thread without counters: registers them (at the thread's
// first count) and counts there, or counts into the ended threads' totals.
__attribute__((visibility("hidden"))) void CountWithoutBlock(Counter counter, int delta);

inline void AddToOwnCounter(std::atomic<std::int64_t>& counter, int delta) {
  counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

inline void Count(Counter counter, int delta) {
  ThreadCounts* const counts = t_liveCounts;
  if (__builtin_expect(counts != nullptr, 1)) {
    AddToOwnCounter(counts->*counter, delta);
    return;
  }
  CountWithoutBlock(counter, delta);
}

// Called for every node and string made (+1) and freed (-1), from inside the
// library only.
inline void CountNode(int delta) { Count(&ThreadCounts::nodes, delta); }
inline void CountString(int delta) { Count(&ThreadCounts::strings, delta); }

// The sums over all threads.
__attribute__((visibility("hidden"))) std::size_t LiveNodes();
__attribute__((visibility("hidden"))) std::size_t LiveStrings();
// The blocks that running threads hold (for leak tests).
__attribute__((visibility("hidden"))) std::size_t CountBlocksInUse();

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_LIVE_COUNTS_H_
