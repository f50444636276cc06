// Slabs: kSlabBytes aligned to kSlabBytes, a header at the start and blocks
// after it, so that a block finds its slab by masking its address.
//
// A slab's header counts its live blocks plus a large bias that stands for
// the thread still carving from it: carving counts in a plain field of the
// thread, and when the thread moves on it takes back the bias minus what it
// carved in one atomic step. Whoever brings the count to 0 (the last free,
// or the carving thread when every block is already gone) frees the slab.
#include "platform/data/block_pool.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/data/testing/data_controls.h"

#if defined(__SANITIZE_ADDRESS__)
#define TZ_PLAIN_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TZ_PLAIN_BLOCKS 1
#endif
#endif

namespace UtilTZ {
namespace Data {
namespace internal {

namespace {

struct alignas(16) SlabHeader {
  std::atomic<std::int64_t> live;
};

constexpr std::int64_t kCarving = std::int64_t{1} << 40;
constexpr std::size_t kFirstBlock = sizeof(SlabHeader);

static_assert((kSlabBytes & (kSlabBytes - 1)) == 0, "slabs are found by masking");
static_assert(kMaxPooledBlock * 8 <= kSlabBytes, "a slab holds many of the largest blocks");

// The calling thread's slab. Plain data, so that reaching it costs no call:
// the library is loaded with the program (initial-exec).
struct ThreadSlab {
  char* slab = nullptr;
  std::size_t used = 0;     // bytes carved, header included
  std::int64_t carved = 0;  // blocks carved
  // Each block takes a slab of its own: after the thread's exit hook ran
  // (a block made during the thread's last destructors then needs no later
  // hand-back), and while a test asks for it (tests that fail one
  // operator new after another see one per block).
  bool blockPerSlab = false;
  bool hooked = false;
};

__attribute__((tls_model("initial-exec"))) thread_local ThreadSlab t_slab;

SlabHeader* HeaderOf(void* block) {
  return reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(block) &
                                       ~static_cast<std::uintptr_t>(kSlabBytes - 1));
}

void FreeSlab(SlabHeader* header) {
  header->~SlabHeader();
  ::operator delete(static_cast<void*>(header), std::align_val_t(kSlabBytes));
}

// Takes `count` from the slab's count; frees it when that was the last.
void Drop(SlabHeader* header, std::int64_t count) {
  if (header->live.fetch_sub(count, std::memory_order_acq_rel) == count) FreeSlab(header);
}

// A new slab of `bytes` (at least the header), still counted as carving.
char* NewSlab(std::size_t bytes) {
  void* memory = ::operator new(bytes, std::align_val_t(kSlabBytes));
  new (memory) SlabHeader{kCarving};
  return static_cast<char*>(memory);
}

// The thread lets go of its slab: what it carved stays counted.
void StopCarving(ThreadSlab& t) {
  if (t.slab == nullptr) return;
  char* const slab = t.slab;
  t.slab = nullptr;
  Drop(reinterpret_cast<SlabHeader*>(slab), kCarving - t.carved);
}

struct ExitHook {
  ~ExitHook() {
    ThreadSlab& t = t_slab;
    StopCarving(t);
    t.blockPerSlab = true;
  }
};

void HookThreadExit(ThreadSlab& t) {
  thread_local ExitHook hook;
  (void)hook;
  t.hooked = true;
}

void* BlockOfItsOwn(std::size_t bytes) {
  char* const slab = NewSlab(kFirstBlock + bytes);
  Drop(reinterpret_cast<SlabHeader*>(slab), kCarving - 1);
  return slab + kFirstBlock;
}

void* CarveFromNewSlab(ThreadSlab& t, std::size_t bytes) {
  if (!t.hooked) HookThreadExit(t);
  if (t.blockPerSlab) return BlockOfItsOwn(bytes);
  char* const slab = NewSlab(kSlabBytes);  // may throw: the old slab stays
  StopCarving(t);
  t.slab = slab;
  t.used = kFirstBlock + bytes;
  t.carved = 1;
  return slab + kFirstBlock;
}

}  // namespace

void* AllocateBlock(std::size_t bytes) {
#if defined(TZ_PLAIN_BLOCKS)
  return ::operator new(bytes);
#else
  if (bytes > kMaxPooledBlock) return ::operator new(bytes);
  bytes = (bytes + 7) & ~std::size_t{7};
  ThreadSlab& t = t_slab;
  if (t.slab == nullptr || t.used + bytes > kSlabBytes) return CarveFromNewSlab(t, bytes);
  void* const block = t.slab + t.used;
  t.used += bytes;
  ++t.carved;
  return block;
#endif
}

void FreeBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
#if defined(TZ_PLAIN_BLOCKS)
  (void)bytes;
  ::operator delete(block);
#else
  if (bytes > kMaxPooledBlock) {
    ::operator delete(block);
    return;
  }
  Drop(HeaderOf(block), 1);
#endif
}

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

namespace tzplatform {
namespace testing {

void SetBlockPerSlab(bool on) {
  UtilTZ::Data::internal::ThreadSlab& t = UtilTZ::Data::internal::t_slab;
  UtilTZ::Data::internal::StopCarving(t);
  t.blockPerSlab = on;
}

bool BlocksArePooled() {
#if defined(TZ_PLAIN_BLOCKS)
  return false;
#else
  return true;
#endif
}

}  // namespace testing
}  // namespace tzplatform
