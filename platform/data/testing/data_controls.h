// Test controls of the data manager stand-in: making node creation fail,
// resetting or removing the shared root, and counting live objects. Not
// installed: hosts see only the data manager's own headers.
//
// Thread-safety: callable from any thread; meant to be set between cases.
#ifndef TZ_PLATFORM_DATA_TESTING_DATA_CONTROLS_H_
#define TZ_PLATFORM_DATA_TESTING_DATA_CONTROLS_H_

#include <cstddef>

namespace tzplatform {
namespace testing {

enum class NodeFilter { Any, Object, Array };

// From now on, the generators let `skip` creations (of the filtered kind)
// succeed and then make the next `count` of them fail (return an empty
// handle). A new call replaces the old plan.
void FailNodeCreations(unsigned skip, unsigned count, NodeFilter filter = NodeFilter::Any);
void ClearNodeCreationFailures();
// True while the current plan still has creations to fail: after a run, false
// means the planned failure happened, true that the run made fewer nodes.
bool NodeCreationFailuresPending();

// Replaces the shared root by a fresh empty object.
void ResetRootData();
// While `missing`, GetRootData finds no root.
void SetRootDataMissing(bool missing);

// Nodes and string adapters alive in the process.
std::size_t LiveNodeCount();
std::size_t LiveStringCount();
// The live counts' per-thread blocks that running threads hold (a thread
// takes one at its first count and gives it back when it ends).
std::size_t CountBlocksInUse();

// While on, every node, string value and entry block that the calling
// thread makes takes a memory slab of its own, so that each is one call of
// operator new (allocation-failure tests fail them one after another).
// Blocks made before stay valid either way.
void SetBlockPerSlab(bool on);
// False in builds that give every block straight to operator new (with
// AddressSanitizer, unless TZ_POOL_UNDER_ASAN keeps the slabs), where there
// are no slabs.
bool BlocksArePooled();

}  // namespace testing
}  // namespace tzplatform

#endif  // TZ_PLATFORM_DATA_TESTING_DATA_CONTROLS_H_
