// Test support: a data tree as an nlohmann::json value.
//
// Objects compare equal whatever their entry order (nlohmann::json keeps
// object members sorted), which is what tests of trees made from protobuf
// maps need: the runtime's map iteration order changes from run to run.
// Arrays compare in order. int32 and int64 entries both read as integers;
// check the kind with GetType where it matters.
#ifndef TZ_TESTS_SUPPORT_TREE_JSON_H_
#define TZ_TESTS_SUPPORT_TREE_JSON_H_

#include <nlohmann/json.hpp>

#include "platform/data/data_ptr.h"
#include "platform/data/json.h"

namespace tztest {

inline nlohmann::json TreeJson(const UtilTZ::Data::TZDataPtr& node) {
  return nlohmann::json::parse(UtilTZ::Data::ToJson(node));
}

}  // namespace tztest

#endif  // TZ_TESTS_SUPPORT_TREE_JSON_H_
