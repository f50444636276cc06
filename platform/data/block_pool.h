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

#include <cstddef>

namespace UtilTZ {
namespace Data {
namespace internal {

inline constexpr std::size_t kSlabBytes = 32 * 1024;
inline constexpr std::size_t kMaxPooledBlock = 2 * 1024;

// A block of at least `bytes` bytes, aligned to 8. Throws std::bad_alloc
// when the heap has no room (then nothing changed).
__attribute__((visibility("hidden"))) void* AllocateBlock(std::size_t bytes);
// Frees a block of AllocateBlock; `bytes` as it was asked for.
__attribute__((visibility("hidden"))) void FreeBlock(void* block, std::size_t bytes) noexcept;

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_BLOCK_POOL_H_
