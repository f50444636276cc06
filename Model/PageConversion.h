// ConvertPageResponse: the one path from a parsed PageResponse to its data
// trees, as OnFinish uses them.
//
// It makes, in this order, the page result object, its "has_next_page" and
// "page_context" entries, the separate copy of the page context that the
// model caches (a Clone of the converted page context), the module trees (one
// handle per module, in message order, empty handles included), and then the
// remaining page-level entries: "style_collection_check_result",
// "report_page_id", "report_dict", "extra_any_data", "request_context",
// "has_pre_page", "pre_page_context". "real_has_next_page" is not written:
// OnFinish writes it with WriteRealHasNextPage after the cache update, so it
// comes last in the object.
//
// When the page result object cannot be made, nothing else is made and every
// handle of the result is empty. Otherwise "page_context" is attached as the
// conversion returned it, and the other children only when they were made.
//
// Thread-safety: pure functions (no state, no lock, no logging); any thread.
#ifndef TZ_MODEL_PAGE_CONVERSION_H_
#define TZ_MODEL_PAGE_CONVERSION_H_

#include <vector>

#include "platform/data/data_ptr.h"
#include "service/page_rpc.pb.h"

namespace UtilTZ {
namespace Model {

namespace pb = ::com::velmora::tavlio::protocol::pb;

struct ConvertedPage {
  // The page result object; empty when it could not be made.
  UtilTZ::Data::TZDataPtr result;
  // The node attached as "page_context" (empty when it was not made).
  UtilTZ::Data::TZDataPtr pageContext;
  // A separate node with the entries of `pageContext`, for the cache.
  UtilTZ::Data::TZDataPtr cacheCopy;
  // The converted modules, for the page store.
  std::vector<UtilTZ::Data::TZDataPtr> modules;
};

ConvertedPage ConvertPageResponse(const pb::PageResponse& message);

// Writes "real_has_next_page": true exactly when the message has a next
// page, at least one module, and the converted page context has an entry.
void WriteRealHasNextPage(const pb::PageResponse& message, const ConvertedPage& page);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_PAGE_CONVERSION_H_
