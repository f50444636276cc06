// Small memory blocks for the data tree's own objects: nodes, string values
// and spilled entry blocks.
//
// A converted page is a burst of tens of thousands of small objects made on
// one thread and released later, often together and often on another
// thread. Each thread carves its blocks out of a slab of its own by moving
// a pointer (no lock, no search); a slab goes back to the heap when the
// last block carved from it is freed, on whichever thread that happens.
// Blocks of more than kMaxPooledBlock bytes, and every block in builds with
// AddressSanitizer (so that it sees each block), come straight from
// operator new.
//
// The price: a slab's memory stays held while any block in it lives, so one
// long-lived object can keep up to a slab (kSlabBytes) of dead neighbours.
// A page's objects live and die together, which keeps that rare.
//
// Thread-safety: any thread may allocate; a block may be freed on any
// thread, but only once, with the size it was allocated with.
#ifndef TZ_PLATFORM_DATA_BLOCK_POOL_H_
#define TZ_PLATFORM_DATA_BLOCK_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TZ_PLAIN_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TZ_PLAIN_BLOCKS 1
#endif
#endif

#define TZ_POOL_INTERNAL __attribute__((visibility("hidden")))

namespace UtilTZ {
namespace Data {
namespace internal {

inline constexpr std::size_t kSlabBytes = 32 * 1024;
inline constexpr std::size_t kMaxPooledBlock = 2 * 1024;

// A block of at least `bytes` bytes, aligned to 8. Throws std::bad_alloc
// when the heap has no room (then nothing changed).
inline void* AllocateBlock(std::size_t bytes);
// Frees a block of AllocateBlock; `bytes` as it was asked for.
inline void FreeBlock(void* block, std::size_t bytes) noexcept;

// ---- Implementation: the two calls above are inline, as every node and
// string value makes one and frees one.
//
// A slab is kSlabBytes aligned to kSlabBytes: a header, then the blocks, so
// that a block finds its slab by masking its address. The header counts the
// slab's live blocks plus a large bias that stands for the thread still
// carving from it: carving counts in a plain field of the thread, and when
// the thread moves on it takes back the bias minus what it carved, in one
// atomic step. Whoever brings the count to 0 (the last free, or the carving
// thread when every block is already gone) frees the slab.

struct alignas(16) SlabHeader {
  std::atomic<std::int64_t> live;
};

// The calling thread's slab: plain data (zero at thread start), reached
// without a call, as the library is loaded with the program.
struct ThreadSlab {
  char* slab;           // null: none yet
  std::size_t used;     // bytes carved, header included
  std::int64_t carved;  // blocks carved
  // Each block takes a slab of its own: after the thread's exit hook ran
  // (a block made during the thread's last destructors then needs no later
  // hand-back), and while a test asks for it.
  bool blockPerSlab;
  bool hooked;  // the exit hook is registered
};

extern __thread ThreadSlab t_slab __attribute__((tls_model("initial-exec"))) TZ_POOL_INTERNAL;

// The slow paths: a new slab (or a slab for one block); freeing a slab.
TZ_POOL_INTERNAL void* CarveFromNewSlab(std::size_t bytes);
TZ_POOL_INTERNAL void FreeSlab(SlabHeader* header) noexcept;

inline void* AllocateBlock(std::size_t bytes) {
#if defined(TZ_PLAIN_BLOCKS)
  return ::operator new(bytes);
#else
  if (bytes > kMaxPooledBlock) return ::operator new(bytes);
  bytes = (bytes + 7) & ~std::size_t{7};
  ThreadSlab& t = t_slab;
  if (t.slab == nullptr || t.used + bytes > kSlabBytes) return CarveFromNewSlab(bytes);
  void* const block = t.slab + t.used;
  t.used += bytes;
  ++t.carved;
  return block;
#endif
}

inline void FreeBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
#if defined(TZ_PLAIN_BLOCKS)
  (void)bytes;
  ::operator delete(block);
#else
  if (bytes > kMaxPooledBlock) {
    ::operator delete(block);
    return;
  }
  auto* header = reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(block) &
                                               ~static_cast<std::uintptr_t>(kSlabBytes - 1));
  if (header->live.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeSlab(header);
#endif
}

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_BLOCK_POOL_H_
