// What the stand-in host prints: the summary lines for a person and the JSON
// document of everything the host received.
//
// The JSON document (ToJson, indent 2) is one object:
//   "page_id", "request_parameters" (the tree given to Request),
//   "need_offline", "request_flag",
//   "asks": [{"result": 0|2, "request_id": N (only for 0)}, ...],
//   "pending_requests_started": [{"request_id": N}, ...] (the ids given to
//                               OnPendingRequestStarted, in order),
//   "responses": [{"request_id", "result_code", "model_name",
//                  "need_offline", "page_result"}, ...],
//   "cached_page_context" (null when none), "requested_total_page_count",
//   "page_store" (the page store's object for the page id, null when none),
//   "page_store_after_remove_offline" (only with --remove-offline).
//
// Thread-safety: main thread; reads the nodes it is given.
#ifndef TZ_EXAMPLES_HOST_REPORT_H_
#define TZ_EXAMPLES_HOST_REPORT_H_

#include <string>
#include <vector>

#include "HostCallback.h"
#include "HostOptions.h"
#include "platform/data/data_ptr.h"

namespace tzhost {

struct AskResult {
  int result = 0;
  int requestId = 0;  // as the request manager wrote it (0 when not written)
};

struct HostRun {
  std::string pageId;
  UtilTZ::Data::TZDataPtr parameters;
  bool needOffLine = false;
  bool requestFlag = false;
  std::vector<AskResult> asks;
  const HostCallback* callback = nullptr;
  UtilTZ::Data::TZDataPtr cachedPageContext;
  int requestedTotalPageCount = 0;
  UtilTZ::Data::TZDataPtr pageStore;  // a snapshot (copy)
  bool removedOffline = false;
  UtilTZ::Data::TZDataPtr pageStoreAfterRemove;
};

// The request parameter tree that the options describe.
UtilTZ::Data::TZDataPtr BuildRequestParameters(const HostOptions& options);

// "id, id (offline), ..." of the modules in a page store object.
std::string DescribeModules(const UtilTZ::Data::TZDataPtr& page);

std::vector<std::string> SummaryLines(const HostRun& run, const std::vector<std::string>& events);

UtilTZ::Data::TZDataPtr BuildReport(const HostRun& run);

}  // namespace tzhost

#endif  // TZ_EXAMPLES_HOST_REPORT_H_
