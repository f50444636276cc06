// Converters of the payloads and shared messages of a page: string maps,
// extra data, CSS structures, operations and actions, titles, rich titles,
// posters and mark labels.
//
// Each converter reads one message and returns the handle of a new node that
// it made and filled (an object; an array for ConvertMarkLabelList), or the
// empty handle when that node could not be made. Converters keep no state,
// take no lock and log nothing; they may run on any thread.
#ifndef TZ_CONVERT_PAYLOAD_CONVERTERS_H_
#define TZ_CONVERT_PAYLOAD_CONVERTERS_H_

#include <string>

#include <google/protobuf/map.h>

#include "entity.pb.h"
#include "operation.pb.h"
#include "page_list.pb.h"
#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

namespace pb = ::com::velmora::tavlio::protocol::pb;

UtilTZ::Data::TZDataPtr ConvertStringMap(
    const google::protobuf::Map<std::string, std::string>& map);
UtilTZ::Data::TZDataPtr ConvertExtraData(const pb::ExtraData& message);
UtilTZ::Data::TZDataPtr ConvertCssStruct(const pb::CSSStruct& message);
UtilTZ::Data::TZDataPtr ConvertOperation(const pb::Operation& message);
UtilTZ::Data::TZDataPtr ConvertAction(const pb::Action& message);
UtilTZ::Data::TZDataPtr ConvertTitle(const pb::Title& message);
UtilTZ::Data::TZDataPtr ConvertRichTitle(const pb::RichTitle& message);
UtilTZ::Data::TZDataPtr ConvertPoster(const pb::Poster& message);
UtilTZ::Data::TZDataPtr ConvertMarkLabel(const pb::MarkLabel& message);
UtilTZ::Data::TZDataPtr ConvertMarkLabelList(const pb::MarkLabelList& message);

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_CONVERT_PAYLOAD_CONVERTERS_H_
