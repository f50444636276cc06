// The replaced global operator new and delete of the platform test binary
// (see failing_allocator.h). They allocate with malloc and free with free;
// only an armed thread ever sees a failure.
#include "tests/platform/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tztest {
namespace {

// The failure plan of one thread. FailsNow clears armed when the failure happens, but failed stays
// set until Disarm reads it or FailAllocation starts a new plan.
struct Plan {
  bool armed = false;
  bool failed = false;
  std::size_t left = 0;  // allocations that still succeed before the failure
};

// One plan per thread keeps other threads unaffected. Its initial values are constants, so
// operator new can read it without running any set-up code that might itself allocate.
thread_local Plan t_plan;

// Atomic because blocks are counted over all threads, and one thread may free what another
// allocated.
std::atomic<long> g_live_over_aligned{0};

// True when this allocation is the one to fail.
bool FailsNow() {
  Plan& plan = t_plan;
  if (!plan.armed) return false;
  // With left = 2, the first two calls lower it to 1 and 0 and succeed; the third finds 0 and
  // fails.
  if (plan.left > 0) {
    --plan.left;
    return false;
  }
  // Disarmed before the caller throws, so that exactly one allocation fails and the code handling
  // the failure can allocate again.
  plan.armed = false;
  plan.failed = true;
  return true;
}

void* Allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  if (FailsNow()) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory, while operator new must
  // give a real pointer for size 0 too.
  if (size == 0) size = 1;
  void* block = nullptr;
  // The forms without an alignment pass 0 and so take the malloc branch.
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(size);
  } else if (posix_memalign(&block, alignment, size) != 0) {
    // After a failure the pointer's value cannot be relied on, so it is set to null for the checks
    // below.
    block = nullptr;
  }
  if (block == nullptr && !nothrow) throw std::bad_alloc();
  if (block != nullptr && alignment > alignof(std::max_align_t)) ++g_live_over_aligned;
  return block;
}

}  // namespace

// Replaces any earlier plan of this thread. With k = 0 the very next allocation fails.
void FailAllocation(std::size_t k) {
  t_plan.armed = true;
  t_plan.failed = false;
  t_plan.left = k;
}

long LiveOverAlignedBlocks() { return g_live_over_aligned.load(); }

void FreeOverAligned(void* block) noexcept {
  // Deleting null is legal and must not lower the count.
  if (block == nullptr) return;
  --g_live_over_aligned;
  std::free(block);
}

bool Disarm() {
  // Read before the plan is reset, which also clears the flag: a second Disarm() in a row returns
  // false.
  const bool failed = t_plan.failed;
  t_plan = Plan();
  return failed;
}

}  // namespace tztest

using tztest::Allocate;
using tztest::FreeOverAligned;

void* operator new(std::size_t size) { return Allocate(size, 0, false); }
void* operator new[](std::size_t size) { return Allocate(size, 0, false); }
// The nothrow forms must report failure by null, since an exception leaving a noexcept function
// ends the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, 0, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, 0, true);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return Allocate(size, static_cast<std::size_t>(align), false);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return Allocate(size, static_cast<std::size_t>(align), false);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(align), true);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(align), true);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
// The aligned forms go through FreeOverAligned to keep the live count; memory from posix_memalign
// is released with free as well.
void operator delete(void* block, std::align_val_t) noexcept { FreeOverAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeOverAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  FreeOverAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  FreeOverAligned(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeOverAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeOverAligned(block);
}
