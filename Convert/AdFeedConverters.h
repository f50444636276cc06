// Converters of the advertising feed entries of a page (AdFeedInfo and the
// messages below it). ConvertAdFeedInfo is the entry point, for the payload
// of an advertising block; its order item and actions go through the order
// converters (Convert/AdOrderConverters.h).
//
// Each converter reads one message and returns the handle of a new object
// node that it made and filled, or the empty handle when that node could not
// be made (then nothing was read or written). Keys are the schema's field
// names as the schema spells them ("shareItem", "ad_remarkting_item", ...).
// Every string value ends at its text's first NUL byte. A sub-message's
// object is attached only when its node was made; the payload "data" and the
// entries of "action_dict" are put in as returned, so one whose node failed
// is an explicit null. An AdFeedInfo carries "data" only when data_type
// selects a payload (1 image, 2 video, 3 focus poster) and data holds that
// message type. AdFocusPoster.prohibit_remove is not converted.
//
// Thread-safety: pure functions of their message. They keep no state, take
// no lock and log nothing, and may run on any thread; the nodes they return
// are new and reachable only through the returned handle.
#ifndef TZ_CONVERT_AD_FEED_CONVERTERS_H_
#define TZ_CONVERT_AD_FEED_CONVERTERS_H_

#include "ad_Feed.pb.h"
#include "ad_base.pb.h"
#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

namespace pb = ::com::velmora::tavlio::protocol::pb;

UtilTZ::Data::TZDataPtr ConvertAdFeedInfo(const pb::AdFeedInfo& message);

UtilTZ::Data::TZDataPtr ConvertAdFeedImagePoster(const pb::AdFeedImagePoster& message);
UtilTZ::Data::TZDataPtr ConvertAdFocusPoster(const pb::AdFocusPoster& message);
UtilTZ::Data::TZDataPtr ConvertAdFeedVideoPoster(const pb::AdFeedVideoPoster& message);
UtilTZ::Data::TZDataPtr ConvertAdPoster(const pb::AdPoster& message);
UtilTZ::Data::TZDataPtr ConvertAdMarkLabel(const pb::AdMarkLabel& message);
UtilTZ::Data::TZDataPtr ConvertAdActionTitle(const pb::AdActionTitle& message);
UtilTZ::Data::TZDataPtr ConvertAdActionButton(const pb::AdActionButton& message);
UtilTZ::Data::TZDataPtr ConvertAdRemarktingItem(const pb::AdRemarktingItem& message);
UtilTZ::Data::TZDataPtr ConvertAdShareItem(const pb::AdShareItem& message);
UtilTZ::Data::TZDataPtr ConvertAdFeedImageStyleInfo(const pb::AdFeedImageStyleInfo& message);
UtilTZ::Data::TZDataPtr ConvertAdFocusImagePoster(const pb::AdFocusImagePoster& message);
UtilTZ::Data::TZDataPtr ConvertAdFeedVideoInfo(const pb::AdFeedVideoInfo& message);
UtilTZ::Data::TZDataPtr ConvertAdFeedVideoProperty(const pb::AdFeedVideoProperty& message);
UtilTZ::Data::TZDataPtr ConvertAdFocusVideoStyleInfo(const pb::AdFocusVideoStyleInfo& message);
UtilTZ::Data::TZDataPtr ConvertAdPlayFinishMaskInfo(const pb::AdPlayFinishMaskInfo& message);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_CONVERT_AD_FEED_CONVERTERS_H_
