// Converters of the advertising order, action, report and preload messages.
//
// ConvertAdOrderItem (the order item of an advertising entry) and
// ConvertAdAction (each action of its action map) are the family's entry
// points; the others convert the messages below them.
//
// Each converter reads one message and returns the handle of a new object
// node that it made and filled, or the empty handle when that node could not
// be made (then nothing was read or written). Keys are the schema's field
// names. Every string value ends at its text's first NUL byte. A child
// object (sub-message or string map) is attached only when its node was
// made; the converted entries of "report_dict" and of "report_list" are put
// in as returned, so an entry whose node failed is an explicit null. An
// AdAction carries "data" only when action_type selects a payload (1: an
// AdWebAction, 2: an AdDownloadAction) and data holds that message type.
//
// Thread-safety: pure functions of their message. They keep no state, take
// no lock and log nothing, and may run on any thread; the nodes they return
// are new and reachable only through the returned handle.
#ifndef TZ_CONVERT_AD_ORDER_CONVERTERS_H_
#define TZ_CONVERT_AD_ORDER_CONVERTERS_H_

#include "ad_base.pb.h"
#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

namespace pb = ::com::velmora::tavlio::protocol::pb;

UtilTZ::Data::TZDataPtr ConvertAdOrderItem(const pb::AdOrderItem& message);
UtilTZ::Data::TZDataPtr ConvertAdAction(const pb::AdAction& message);

UtilTZ::Data::TZDataPtr ConvertAdHalfPageItem(const pb::AdHalfPageItem& message);
UtilTZ::Data::TZDataPtr ConvertAdSplitPageItem(const pb::AdSplitPageItem& message);
UtilTZ::Data::TZDataPtr ConvertAdDownloadAction(const pb::AdDownloadAction& message);
UtilTZ::Data::TZDataPtr ConvertAdDownloadReminder(const pb::AdDownloadReminder& message);
UtilTZ::Data::TZDataPtr ConvertAdWebAction(const pb::AdWebAction& message);
UtilTZ::Data::TZDataPtr ConvertAdExtraReportItem(const pb::AdExtraReportItem& message);
UtilTZ::Data::TZDataPtr ConvertAdReportList(const pb::AdReportList& message);
UtilTZ::Data::TZDataPtr ConvertAdReport(const pb::AdReport& message);
UtilTZ::Data::TZDataPtr ConvertAdPreloadItem(const pb::AdPreloadItem& message);
UtilTZ::Data::TZDataPtr ConvertAdWebPreloadItem(const pb::AdWebPreloadItem& message);
UtilTZ::Data::TZDataPtr ConvertAdAppStorePreloadItem(const pb::AdAppStorePreloadItem& message);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_CONVERT_AD_ORDER_CONVERTERS_H_
