/*
 * Replaces the global operator new and delete with versions on top of malloc that can tally heap
 * use. StartCounting clears the totals and turns the tally on, CurrentCounts reads them, and
 * StopCounting reads them and turns it off. While it is off, an ordinary allocation or free pays
 * only for one relaxed load of the flag.
 */
#include "bench/allocation_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tzbench {

namespace {

std::atomic<bool> g_counting{false};
// A net change since StartCounting, not the whole heap: freeing a block that was allocated earlier
// lowers it, possibly below zero.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};
std::atomic<std::int64_t> g_allocations{0};

// What a block occupies in glibc's heap: its usable size and the size word
// in front of it.
std::int64_t Footprint(void* block) {
  return static_cast<std::int64_t>(malloc_usable_size(block) + sizeof(std::size_t));
}

void CountNew(void* block) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t live =
      g_live.fetch_add(Footprint(block), std::memory_order_relaxed) + Footprint(block);
  // A failed exchange reloads peak. With live 900 and peak 700 it stores 900; if another thread
  // stored 1000 first, the loop sees 1000 and ends.
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void CountDelete(void* block) {
  if (block == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
  g_live.fetch_sub(Footprint(block), std::memory_order_relaxed);
}

// The slow part of Allocate: counting, or a failed malloc.
[[gnu::noinline]] void* AllocateSlow(void* block, std::size_t size) {
  // As operator new requires, the handler runs before each retry; it may free memory, throw, or
  // install another handler.
  while (block == nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    block = std::malloc(size);
  }
  // Checks the flag itself, since a failed malloc leads here with counting off too.
  CountNew(block);
  return block;
}

// As lean as the library's own operator new while counting is off, so that
// the timed cases pay nothing for the accounting.
inline void* Allocate(std::size_t size) {
  // malloc(0) may return null, but operator new must not; after this, null means failure only.
  if (size == 0) size = 1;
  void* block = std::malloc(size);
  if (__builtin_expect(block == nullptr || g_counting.load(std::memory_order_relaxed), 0)) {
    return AllocateSlow(block, size);
  }
  return block;
}

void* AllocateAligned(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;
  void* block = nullptr;
  // posix_memalign rejects alignments below the pointer size, so 4 becomes 8 on a 64-bit system.
  if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0) {
    throw std::bad_alloc();
  }
  CountNew(block);
  return block;
}

inline void Free(void* block) noexcept {
  // Counting comes first because the block's size can be read only before it is freed.
  if (__builtin_expect(g_counting.load(std::memory_order_relaxed), 0)) CountDelete(block);
  std::free(block);
}

}  // namespace

// The totals are cleared before the flag is set, so the first counted allocation is not wiped out.
void StartCounting() {
  g_live.store(0);
  g_peak.store(0);
  g_allocations.store(0);
  g_counting.store(true);
}

// Three separate loads, so the values may not belong to one instant while other threads allocate.
HeapStats CurrentCounts() {
  HeapStats stats;
  stats.liveBytes = g_live.load();
  stats.peakBytes = g_peak.load();
  stats.allocations = g_allocations.load();
  return stats;
}

HeapStats StopCounting() {
  const HeapStats stats = CurrentCounts();
  g_counting.store(false);
  return stats;
}

}  // namespace tzbench

// The replaced global allocation functions.
void* operator new(std::size_t size) { return tzbench::Allocate(size); }
void* operator new[](std::size_t size) { return tzbench::Allocate(size); }
// Turns bad_alloc, or whatever a new handler throws, into null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return tzbench::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return tzbench::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return tzbench::AllocateAligned(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return tzbench::AllocateAligned(size, static_cast<std::size_t>(alignment));
}
// Every form of delete ends in free, which accepts blocks from both malloc and posix_memalign, so
// size and alignment are ignored.
void operator delete(void* block) noexcept { tzbench::Free(block); }
void operator delete[](void* block) noexcept { tzbench::Free(block); }
void operator delete(void* block, std::size_t) noexcept { tzbench::Free(block); }
void operator delete[](void* block, std::size_t) noexcept { tzbench::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { tzbench::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { tzbench::Free(block); }
void operator delete(void* block, std::align_val_t) noexcept { tzbench::Free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { tzbench::Free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { tzbench::Free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  tzbench::Free(block);
}
