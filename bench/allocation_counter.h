// Heap accounting for the benchmark binary.
//
// The binary replaces the global operator new and delete (all forms) with
// versions that call malloc/free and, while counting is on, add up what the
// heap really holds: each block's usable size plus its malloc header. Blocks
// freed while counting that were made before it started count negatively,
// so Live() is the net change since StartCounting().
//
// Counting is off by default; then the replaced operators cost one relaxed
// load more than the library's own. The timed benchmarks run with it off.
//
// Thread-safety: the counters are atomic; Start/Stop from one thread.
#ifndef TZ_BENCH_ALLOCATION_COUNTER_H_
#define TZ_BENCH_ALLOCATION_COUNTER_H_

#include <cstdint>

namespace tzbench {

struct HeapStats {
  std::int64_t liveBytes = 0;    // net heap bytes since StartCounting
  std::int64_t peakBytes = 0;    // the highest liveBytes seen
  std::int64_t allocations = 0;  // operator new calls since StartCounting
};

void StartCounting();
HeapStats CurrentCounts();
HeapStats StopCounting();

}  // namespace tzbench

#endif  // TZ_BENCH_ALLOCATION_COUNTER_H_
