// Test support: the platform test binary's global operator new can be told
// to fail one allocation of the calling thread.
//
// FailAllocation(k) arms the calling thread: its allocations through
// operator new (all forms) 0 .. k-1 succeed, allocation k throws
// std::bad_alloc (or gives null for the nothrow forms), and later ones
// succeed again. Disarm() ends it and says whether the failure happened.
// Other threads are never affected.
//
// It also counts the live over-aligned blocks.
#ifndef TZ_TESTS_PLATFORM_FAILING_ALLOCATOR_H_
#define TZ_TESTS_PLATFORM_FAILING_ALLOCATOR_H_

#include <cstddef>

namespace tztest {

void FailAllocation(std::size_t k);
bool Disarm();

// Blocks alive from operator new with an alignment above the default one
// (the data tree's slabs), over all threads.
long LiveOverAlignedBlocks();

}  // namespace tztest

#endif  // TZ_TESTS_PLATFORM_FAILING_ALLOCATOR_H_
