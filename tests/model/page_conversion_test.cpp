// The page conversion on its own: what it makes of a parsed response is what
// the host receives, less "real_has_next_page", and it logs nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Model/PageConversion.h"
#include "tests/model/model_test_support.h"
#include "tests/support/tree_json.h"

namespace tzmodeltest {
namespace {

using nlohmann::json;
using UtilTZ::Model::ConvertedPage;
using UtilTZ::Model::ConvertPageResponse;
using UtilTZ::Model::WriteRealHasNextPage;

// The log level is set to Trace so that an empty logger.Lines() means the conversion stayed
// silent, not that a stricter level held its lines back.
class PageConversionTest : public ModelTest {
 protected:
  PageConversionTest() {
    UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Trace);
    model->SetCallback(&callback);
  }

  ModelPtr model = NewModel();
  // Built from model, so it must stay declared after it: members are initialised in declaration
  // order.
  RecordingCallback callback{model};
};

pb::PageResponse Response() {
  pb::PageResponse r = ResponseWithModules({"m1", "m2"});
  r.set_has_next_page(true);
  (*r.mutable_page_context())["page_index"] = "4";
  r.mutable_style_collection_check_result()->set_has_new_style(true);
  r.set_report_page_id("report-7");
  (*r.mutable_report_dict())["src"] = "home";
  (*r.mutable_request_context())["trace"] = "t1";
  r.set_has_pre_page(true);
  (*r.mutable_pre_page_context())["page_index"] = "3";
  return r;
}

TEST_F(PageConversionTest, MakesWhatTheHostReceivesLessTheLastEntry) {
  const pb::PageResponse response = Response();
  // Called directly, before any Send, so the log check below covers the conversion alone.
  const ConvertedPage page = ConvertPageResponse(response);
  ASSERT_TRUE(page.result);
  EXPECT_TRUE(logger.Lines().empty());

  transport.Add(response);
  Send(model, PageParams("p"));
  Exchange();
  ASSERT_EQ(callback.events.size(), 1u);
  json delivered = tztest::TreeJson(callback.events.back().data);
  // Comparing JSON ignores the order of the entries, so the order is checked apart through KeysOf.
  // Dropping the last key there also requires "real_has_next_page" to be the entry written last.
  delivered.erase("real_has_next_page");
  EXPECT_EQ(tztest::TreeJson(page.result), delivered);
  std::vector<std::string> keys = tztest::KeysOf(callback.events.back().data);
  keys.pop_back();
  EXPECT_EQ(tztest::KeysOf(page.result), keys);

  // Adds the missing entry to the node that page.result already refers to. The page being const
  // protects its handles, not the nodes behind them.
  WriteRealHasNextPage(response, page);
  EXPECT_EQ(tztest::TreeJson(page.result), tztest::TreeJson(callback.events.back().data));
  EXPECT_EQ(tztest::KeysOf(page.result), tztest::KeysOf(callback.events.back().data));
}

TEST_F(PageConversionTest, CacheCopyIsASeparateNodeOfThePageContext) {
  const ConvertedPage page = ConvertPageResponse(Response());
  ASSERT_TRUE(page.pageContext);
  ASSERT_TRUE(page.cacheCopy);
  EXPECT_NE(page.cacheCopy, page.pageContext);
  EXPECT_EQ(ChildOf(page.result, "page_context"), page.pageContext);
  EXPECT_EQ(tztest::TreeJson(page.cacheCopy), json::parse(R"({"page_index": "4"})"));
  // A write through one handle that stays invisible through the other shows that the two share no
  // node.
  PutString(page.pageContext, "page_index", std::string("9"));
  EXPECT_EQ(StringOf(page.cacheCopy, "page_index"), "4");
}

TEST_F(PageConversionTest, ModulesInMessageOrderAndNotInTheResult) {
  // The ids are out of alphabetical order, so sorting the modules would show.
  const ConvertedPage page = ConvertPageResponse(ResponseWithModules({"b", "a", "c"}));
  ASSERT_EQ(page.modules.size(), 3u);
  EXPECT_EQ(StringOf(page.modules[0], "id"), "b");
  EXPECT_EQ(StringOf(page.modules[1], "id"), "a");
  EXPECT_EQ(StringOf(page.modules[2], "id"), "c");
  EXPECT_FALSE(ChildOf(page.result, "modules"));
}

TEST_F(PageConversionTest, NothingIsMadeWithoutTheResultObject) {
  const std::size_t nodes = tzplatform::testing::LiveNodeCount();
  tzplatform::testing::FailNodeCreations(0, 1);
  {
    const ConvertedPage page = ConvertPageResponse(Response());
    // The injected failure must have been used up by the conversion; otherwise the empty handles
    // below would have another cause.
    EXPECT_FALSE(tzplatform::testing::NodeCreationFailuresPending());
    EXPECT_FALSE(page.result);
    EXPECT_FALSE(page.pageContext);
    EXPECT_FALSE(page.cacheCopy);
    EXPECT_TRUE(page.modules.empty());
    // Counted while page is still alive, so a node kept by any of its handles would show as well.
    EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodes);
  }
  // A page without a result object has nothing to write to; the call must neither fail nor log.
  WriteRealHasNextPage(Response(), ConvertedPage());
  EXPECT_TRUE(logger.Lines().empty());
}

}  // namespace
}  // namespace tzmodeltest
