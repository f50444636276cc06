// Process-wide counts of live nodes and string adapters (for leak tests).
#ifndef TZ_PLATFORM_DATA_LIVE_COUNTS_H_
#define TZ_PLATFORM_DATA_LIVE_COUNTS_H_

namespace UtilTZ {
namespace Data {
namespace internal {

void CountNode(int delta);
void CountString(int delta);

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_LIVE_COUNTS_H_
