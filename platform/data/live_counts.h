// Process-wide counts of live nodes and string adapters (for leak tests).
//
// Thread-safety: any thread may count and read. A count that a thread made
// is seen by a reader once the two threads have synchronised (a join, a
// lock, a posted task), as for any other write.
#ifndef TZ_PLATFORM_DATA_LIVE_COUNTS_H_
#define TZ_PLATFORM_DATA_LIVE_COUNTS_H_

#include <cstddef>

namespace UtilTZ {
namespace Data {
namespace internal {

// Hidden: called for every node and string made, from inside the library
// only, so they are bound directly rather than through the PLT.
__attribute__((visibility("hidden"))) void CountNode(int delta);
__attribute__((visibility("hidden"))) void CountString(int delta);

// The sums over all threads.
__attribute__((visibility("hidden"))) std::size_t LiveNodes();
__attribute__((visibility("hidden"))) std::size_t LiveStrings();

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_LIVE_COUNTS_H_
