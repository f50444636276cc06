// The slow paths of the block pool: taking a new slab, letting go of one,
// and the thread's exit hook (see block_pool.h for the counting).
#include "platform/data/block_pool.h"

#include "platform/data/testing/data_controls.h"

namespace UtilTZ {
namespace Data {
namespace internal {

__thread ThreadSlab t_slab;

namespace {

constexpr std::int64_t kCarving = std::int64_t{1} << 40;
constexpr std::size_t kFirstBlock = sizeof(SlabHeader);

static_assert((kSlabBytes & (kSlabBytes - 1)) == 0, "slabs are found by masking");
static_assert(kMaxPooledBlock * 8 <= kSlabBytes, "a slab holds many of the largest blocks");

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

}  // namespace

void* CarveFromNewSlab(std::size_t bytes) {
  ThreadSlab& t = t_slab;
  if (!t.hooked) HookThreadExit(t);
  if (t.blockPerSlab) return BlockOfItsOwn(bytes);
  char* const slab = NewSlab(kSlabBytes);  // may throw: the old slab stays
  StopCarving(t);
  t.slab = slab;
  t.used = kFirstBlock + bytes;
  t.carved = 1;
  return slab + kFirstBlock;
}

void FreeSlab(SlabHeader* header) noexcept {
  header->~SlabHeader();
  ::operator delete(static_cast<void*>(header), std::align_val_t(kSlabBytes));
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
