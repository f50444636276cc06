// ConvertStringMap and ConvertExtraData: the two map-shaped converters that
// the page response's own fields share with the page structure.
#include <cstdint>
#include <string>

#include <google/protobuf/any.pb.h>

#include "Convert/ConvertCommon.h"
#include "Convert/PayloadConverters.h"
#include "Convert/StringAdapterHelper.h"

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::ITZData;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZObjectDataGenerator;

TZDataPtr ConvertStringMap(const google::protobuf::Map<std::string, std::string>& map) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  for (const auto& entry : map) {
    // The map's keys go in as UTF-8, ending at their first NUL like the values.
    out->SetString(entry.first.c_str(), MakeStringAdapter(entry.second));
  }
  return result;
}

TZDataPtr ConvertExtraData(const pb::ExtraData& message) {
  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return result;
  const internal::NodeWriter out(result);
  for (const auto& entry : message.data()) {
    const google::protobuf::Any& any = entry.second;
    // An entry holding anything but an integer or a string is skipped.
    if (any.Is<pb::IntegerValue>()) {
      pb::IntegerValue value;
      any.UnpackTo(&value);
      out->SetInt32(internal::DecimalKey(entry.first).c_str(), value.value());
    } else if (any.Is<pb::StringValue>()) {
      pb::StringValue value;
      any.UnpackTo(&value);
      out->SetString(internal::DecimalKey(entry.first).c_str(), MakeStringAdapter(value.value()));
    }
  }
  return result;
}

}  // namespace Model
}  // namespace UtilTZ
