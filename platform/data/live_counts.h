// Process-wide counts of live nodes and string adapters (for leak tests).
#ifndef TZ_PLATFORM_DATA_LIVE_COUNTS_H_
#define TZ_PLATFORM_DATA_LIVE_COUNTS_H_

namespace UtilTZ {
namespace Data {
namespace internal {

// Hidden: called for every node and string made, from inside the library
// only, so they are bound directly rather than through the PLT.
__attribute__((visibility("hidden"))) void CountNode(int delta);
__attribute__((visibility("hidden"))) void CountString(int delta);

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_LIVE_COUNTS_H_
