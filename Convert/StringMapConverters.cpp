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
  // The map's keys go in as UTF-8, ending at their first NUL like the
  // values. The map's keys are distinct, so while none of them was cut the
  // node has none of the key to come and it is added without a search; once
  // a key was cut ("a\0b" is written as "a"), it and every later key may
  // meet an earlier one, and go in through the setter (the later value
  // wins).
  bool keysWhole = true;
  for (const auto& entry : map) {
    const std::string& key = entry.first;
    keysWhole = keysWhole && key.find('\0') == std::string::npos;
    if (keysWhole) {
      out->AddNewString(key, MakeStringAdapter(entry.second));
    } else {
      out->SetString(key.c_str(), MakeStringAdapter(entry.second));
    }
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
