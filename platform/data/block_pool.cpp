// The slow paths of the block pool: taking a new slab, letting go of one,
// the thread's end hook, and the checks of the build under AddressSanitizer
// (see block_pool.h for the counting and for the thread's end).
#include "platform/data/block_pool.h"

#include <pthread.h>

#include "platform/data/testing/data_controls.h"

#if defined(TZ_CHECKED_SLABS)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace UtilTZ {
namespace Data {
namespace internal {

__thread ThreadSlab t_slab;

namespace {

constexpr std::int64_t kCarving = std::int64_t{1} << 40;
constexpr std::size_t kFirstBlock = sizeof(SlabHeader);

static_assert((kSlabBytes & (kSlabBytes - 1)) == 0, "slabs are found by masking");
static_assert(kMaxPooledBlock * 8 <= kSlabBytes, "a slab holds many of the largest blocks");

#if defined(TZ_CHECKED_SLABS)
constexpr std::uint64_t kSlabMagic = 0x736c6162706f6f6cull;
constexpr std::uint32_t kLiveMagic = 0x6c697665u;
constexpr std::uint32_t kFreedMagic = 0x64656164u;

// The lead before a block (poisoned while it is not being read or written).
struct Lead {
  std::uint32_t magic;
  std::uint32_t bytes;
};
static_assert(sizeof(Lead) <= kBlockLead, "the lead fits the redzone");

[[noreturn]] void Fail(const char* what, const void* block, std::size_t bytes) {
  std::fprintf(stderr, "block pool: %s: block %p, freed as %zu bytes\n", what, block, bytes);
  __sanitizer_print_stack_trace();
  std::abort();
}

Lead ReadLead(const char* block) {
  const char* const at = block - kBlockLead;
  ASAN_UNPOISON_MEMORY_REGION(at, kBlockLead);
  Lead lead;
  std::memcpy(&lead, at, sizeof lead);
  ASAN_POISON_MEMORY_REGION(at, kBlockLead);
  return lead;
}

void WriteLead(char* block, Lead lead) {
  char* const at = block - kBlockLead;
  ASAN_UNPOISON_MEMORY_REGION(at, kBlockLead);
  std::memcpy(at, &lead, sizeof lead);
  ASAN_POISON_MEMORY_REGION(at, kBlockLead);
}
#endif

// Takes `count` from the slab's count; frees it when that was the last.
void Drop(SlabHeader* header, std::int64_t count) {
  if (header->live.fetch_sub(count, std::memory_order_acq_rel) == count) FreeSlab(header);
}

// A new slab of `bytes` (at least the header), still counted as carving.
char* NewSlab(std::size_t bytes) {
  void* memory = ::operator new(bytes, std::align_val_t(kSlabBytes));
#if defined(TZ_CHECKED_SLABS)
  new (memory) SlabHeader{kCarving, kSlabMagic};
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(memory) + kFirstBlock, bytes - kFirstBlock);
#else
  new (memory) SlabHeader{kCarving};
#endif
  return static_cast<char*>(memory);
}

// The thread lets go of its slab: what it carved stays counted.
void StopCarving(ThreadSlab& t) {
  if (t.slab == nullptr) return;
  char* const slab = t.slab;
  t.slab = nullptr;
  Drop(reinterpret_cast<SlabHeader*>(slab), kCarving - t.carved);
}

// ---- The thread's end: a pthread key, whose destructor runs after every
// thread_local destructor of the thread (see block_pool.h).

pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_endKey;
bool g_keyMade = false;

void EndThread(void*) {
  ThreadSlab& t = t_slab;
  StopCarving(t);
  t.ended = true;
}

void MakeEndKey() { g_keyMade = pthread_key_create(&g_endKey, &EndThread) == 0; }

// Any non-null value makes the destructor run.
char g_keyValue;

// True when the calling thread's end hook is set.
bool HookThreadEnd() {
  pthread_once(&g_keyOnce, &MakeEndKey);
  return g_keyMade && pthread_setspecific(g_endKey, &g_keyValue) == 0;
}

void* BlockOfItsOwn(std::size_t bytes) {
  char* const slab = NewSlab(kFirstBlock + CarvedBytes(bytes));
  Drop(reinterpret_cast<SlabHeader*>(slab), kCarving - 1);
  char* const block = slab + kFirstBlock + kBlockLead;
#if defined(TZ_CHECKED_SLABS)
  MarkCarved(block, bytes);
#endif
  return block;
}

}  // namespace

void* CarveFromNewSlab(std::size_t bytes) {
  ThreadSlab& t = t_slab;
  if (!t.hooked) t.hooked = HookThreadEnd();
  if (!t.hooked || t.blockPerSlab || t.ended) return BlockOfItsOwn(bytes);
  char* const slab = NewSlab(kSlabBytes);  // may throw: the old slab stays
  StopCarving(t);
  const std::size_t span = CarvedBytes(bytes);
  t.slab = slab;
  t.used = kFirstBlock + span;
  t.carved = 1;
  char* const block = slab + kFirstBlock + kBlockLead;
#if defined(TZ_CHECKED_SLABS)
  MarkCarved(block, bytes);
#endif
  return block;
}

void FreeSlab(SlabHeader* header) noexcept {
#if defined(TZ_CHECKED_SLABS)
  header->magic = 0;
  ASAN_UNPOISON_MEMORY_REGION(header, kSlabBytes);
#endif
  header->~SlabHeader();
  ::operator delete(static_cast<void*>(header), std::align_val_t(kSlabBytes));
}

#if defined(TZ_CHECKED_SLABS)
void MarkCarved(char* block, std::size_t bytes) noexcept {
  WriteLead(block, Lead{kLiveMagic, static_cast<std::uint32_t>(bytes)});
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
}

void MarkFreed(void* address, std::size_t bytes) noexcept {
  char* const block = static_cast<char*>(address);
  auto* header = reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(block) &
                                               ~static_cast<std::uintptr_t>(kSlabBytes - 1));
  if (__asan_region_is_poisoned(header, sizeof(SlabHeader)) != nullptr ||
      header->magic != kSlabMagic) {
    Fail("free of an address in no live slab (not a block, or its slab is gone)", block, bytes);
  }
  const std::size_t offset = static_cast<std::size_t>(block - reinterpret_cast<char*>(header));
  // A block start is 8-aligned and follows a lead that is all poisoned (both
  // of its 8-byte granules), which the tests below read.
  if (offset < kFirstBlock + kBlockLead || offset % 8 != 0 ||
      !__asan_address_is_poisoned(block - kBlockLead) ||
      !__asan_address_is_poisoned(block - kBlockLead / 2)) {
    Fail("free of an address that is no block start", block, bytes);
  }
  const Lead lead = ReadLead(block);
  if (lead.magic == kFreedMagic) Fail("double free", block, bytes);
  if (lead.magic != kLiveMagic) Fail("free of an address that is no block start", block, bytes);
  if (lead.bytes != bytes) Fail("free with another size than the block's", block, bytes);
  WriteLead(block, Lead{kFreedMagic, lead.bytes});
  ASAN_POISON_MEMORY_REGION(block, bytes == 0 ? 1 : bytes);
}
#endif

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
