// Another thread writes the parameter tree while Request reads it. The writer
// changes two entries together under the node's lock; Request reads each
// string object under that lock too, so every request sent carries the two
// entries of one moment. The sanitizer builds run this test as well.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Model/DataLockGuard.h"
#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using ParameterTreeRaceTest = ModelTest;

TEST_F(ParameterTreeRaceTest, RequestReadsEachObjectAsOneMoment) {
  constexpr int kRounds = 1500;
  const TZDataPtr tree = PageParams("p");
  const TZDataPtr params = ChildOf(tree, "page_params");
  PutString(params, "first", std::string("0"));
  PutString(params, "second", std::string("0"));

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 1; !stop; ++n) {
      const std::string value = std::to_string(n);
      UtilTZ::Model::DataLockGuard lock(params);
      PutString(params, "first", value);
      PutString(params, "second", value);
    }
  });

  ModelPtr model = NewModel();
  for (int round = 0; round < kRounds; ++round) {
    Send(model, tree);  // read at once
    int queued = 0;
    // Read when queued, sent after the delivery of the first.
    EXPECT_EQ(model->Request(&queued, tree, false, false), RequestModelResult::Pending);
    Exchange();
    Exchange();
  }
  stop = true;
  writer.join();

  const std::vector<pb::PageRequest> sent = transport.PageRequests();
  ASSERT_EQ(sent.size(), 2u * kRounds);
  int torn = 0;
  for (const pb::PageRequest& r : sent) {
    if (r.page_params().at("first") != r.page_params().at("second")) ++torn;
  }
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace tzmodeltest
