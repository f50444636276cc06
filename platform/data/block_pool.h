// Small memory blocks for the data tree's own objects: nodes, string values
// and spilled entry blocks.
//
// A converted page is a burst of tens of thousands of small objects made on
// one thread and released later, often together and often on another
// thread. Each thread carves its blocks out of a slab of its own by moving
// a pointer (no lock, no search); a slab goes back to the heap when the
// last block carved from it is freed, on whichever thread that happens.
// Blocks of more than kMaxPooledBlock bytes come straight from operator new.
//
// Builds with AddressSanitizer give every block to operator new, so that it
// sees each one, unless TZ_POOL_UNDER_ASAN is defined: then the slabs stay
// and the pool tells AddressSanitizer what is not live (the uncarved rest of
// a slab, a 16-byte redzone before each block, which holds the block's
// size, and every freed block), so that a use after free, an overflow into a
// neighbour, a double free, and a free of an address that is no block start
// or with another size, are reported; the last three abort with a message.
//
// The end of a thread. The slab a thread carves from is counted as in use
// until the thread lets go of it, so a thread has to let go when it ends,
// even when it makes, takes or frees blocks in its last destructors. C++
// thread_local destructors cannot do it: glibc runs them all first, then
// the pthread key destructors, and a thread_local first used in a key
// destructor is never destroyed. So at its first block a thread sets its
// value of a pthread key of the pool (created once); the key's destructor,
// which runs after every thread_local destructor, lets go of the slab and
// marks the thread as ended. From then on each block the thread makes
// (in later key destructors) takes a slab of its own, which its free gives
// back, so nothing is left for a hand-back that might never come. A thread
// whose first block comes from a key destructor sets the value there; POSIX
// runs the destructors of values set during a round in a further round
// (glibc: up to PTHREAD_DESTRUCTOR_ITERATIONS rounds, and in the same round
// for a key after the running one). Only a value set in the last round, for
// a key before the running one, is never destroyed, as POSIX lets the
// implementation stop there; so a thread whose first block is made in the
// last round of its key destructors keeps its one slab. While the key
// cannot be made or set (out of keys or memory), each block takes a slab of
// its own. The main thread's key destructor does not run at exit(): its
// slab goes with the process.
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
#define TZ_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TZ_POOL_ASAN 1
#endif
#endif

#if defined(TZ_POOL_ASAN) && defined(TZ_POOL_UNDER_ASAN)
#define TZ_CHECKED_SLABS 1
#elif defined(TZ_POOL_ASAN)
#define TZ_PLAIN_BLOCKS 1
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
#if defined(TZ_CHECKED_SLABS)
  std::uint64_t magic;  // tells a slab from other memory
#endif
};

// The room before each block: none, or the checked build's redzone.
#if defined(TZ_CHECKED_SLABS)
inline constexpr std::size_t kBlockLead = 16;
#else
inline constexpr std::size_t kBlockLead = 0;
#endif

// The calling thread's slab: plain data (zero at thread start), reached
// without a call, as the library is loaded with the program.
struct ThreadSlab {
  char* slab;           // null: none yet
  std::size_t used;     // bytes carved, header and leads included
  std::int64_t carved;  // blocks carved
  bool blockPerSlab;    // each block takes a slab of its own, while a test asks for it
  bool hooked;          // the thread's end hook is set (its value of the pool's key)
  // The thread's end hook ran, or none could be set: each block takes a
  // slab of its own, which needs no hand-back.
  bool ended;
};

extern __thread ThreadSlab t_slab __attribute__((tls_model("initial-exec"))) TZ_POOL_INTERNAL;

// The slow paths: a new slab (or a slab for one block); freeing a slab.
TZ_POOL_INTERNAL void* CarveFromNewSlab(std::size_t bytes);
TZ_POOL_INTERNAL void FreeSlab(SlabHeader* header) noexcept;

#if defined(TZ_CHECKED_SLABS)
// Writes the lead of a block just carved and makes its `bytes` addressable.
TZ_POOL_INTERNAL void MarkCarved(char* block, std::size_t bytes) noexcept;
// Aborts unless `block` is a live block of `bytes` bytes; then poisons it.
TZ_POOL_INTERNAL void MarkFreed(void* block, std::size_t bytes) noexcept;
#endif

inline std::size_t CarvedBytes(std::size_t bytes) {
#if defined(TZ_CHECKED_SLABS)
  if (bytes == 0) bytes = 1;  // a block of its own, with a start to check
#endif
  return kBlockLead + ((bytes + 7) & ~std::size_t{7});
}

inline void* AllocateBlock(std::size_t bytes) {
#if defined(TZ_PLAIN_BLOCKS)
  return ::operator new(bytes);
#else
  if (bytes > kMaxPooledBlock) return ::operator new(bytes);
  const std::size_t span = CarvedBytes(bytes);
  ThreadSlab& t = t_slab;
  if (t.slab == nullptr || t.used + span > kSlabBytes) return CarveFromNewSlab(bytes);
  char* const block = t.slab + t.used + kBlockLead;
  t.used += span;
  ++t.carved;
#if defined(TZ_CHECKED_SLABS)
  MarkCarved(block, bytes);
#endif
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
#if defined(TZ_CHECKED_SLABS)
  MarkFreed(block, bytes);
#endif
  auto* header = reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(block) &
                                               ~static_cast<std::uintptr_t>(kSlabBytes - 1));
  if (header->live.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeSlab(header);
#endif
}

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_BLOCK_POOL_H_
