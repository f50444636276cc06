// Shared helpers of the page, payload and mark-label converter tests.
#ifndef TZ_TESTS_CONVERT_PAGE_TEST_SUPPORT_H_
#define TZ_TESTS_CONVERT_PAGE_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include "platform/atl/bstr.h"
#include "platform/atl/testing/bstr_controls.h"
#include "platform/channel/text_conversion.h"
#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"
#include "platform/data/testing/data_controls.h"
#include "tests/support/tree_access.h"
#include "tests/support/tree_json.h"

namespace tztest {

// Clears every failure plan after each case, so that a failing assertion
// cannot leave node or BSTR creation broken for the next one.
class ConvertTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tzplatform::testing::ClearNodeCreationFailures();
    tzplatform::testing::FailNextBstrAllocations(0);
  }
};

template <typename Message>
google::protobuf::Any Packed(const Message& message) {
  google::protobuf::Any any;
  any.PackFrom(message);
  return any;
}

inline google::protobuf::Any AnyOf(const std::string& typeUrl, const std::string& bytes) {
  google::protobuf::Any any;
  any.set_type_url(typeUrl);
  any.set_value(bytes);
  return any;
}

}  // namespace tztest

#endif  // TZ_TESTS_CONVERT_PAGE_TEST_SUPPORT_H_
