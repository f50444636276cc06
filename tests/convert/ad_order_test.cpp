// The advertising order item and its report lists, reports and preload
// items: shapes of the converted trees, the int32-keyed report map, string
// arrays, and what is left out when a node cannot be made.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Convert/AdOrderConverters.h"
#include "convert/page_test_support.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using nlohmann::json;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Model::ConvertAdOrderItem;
using UtilTZ::Model::ConvertAdReport;
using UtilTZ::Model::ConvertAdReportList;

// The tree is parsed on the first call, kept in a function-local static and handed out by const
// reference. Tests that expect something slightly different assign it to a local json first, which
// copies it, so erasing or adding a key there leaves the shared tree as it was.
const json& DefaultOrderItemTree() {
  static const json tree = json::parse(R"({
    "order_id": "",
    "report_dict": {},
    "ad_experiment": {},
    "extra_report_param": {"need_operation_report": false, "need_wisdom_report": false,
                           "need_retry_report": false, "need_funnel_report": false},
    "vrk_report_dict": {},
    "operation_report_map": {},
    "preload_item": {
      "webview_preload_item": {"enable_preload": false, "creative_id": "", "dest_url_list": []},
      "appstore_preload_item": {"enable_preload": false, "download_url": ""}
    },
    "ad_report_key": "",
    "ad_report_param": ""
  })");
  return tree;
}

class AdOrderTest : public tztest::ConvertTest {};

// An unset message field still writes its object, as extra_report_param and both preload children
// show. The json comparison ignores key order, so this test fixes which keys and values exist, not
// the sequence they are written in.
TEST_F(AdOrderTest, DefaultOrderItemYieldsAllNineEntriesWithDefaultChildren) {
  EXPECT_EQ(tztest::TreeJson(ConvertAdOrderItem(pb::AdOrderItem())), DefaultOrderItemTree());
}

// Report begin and end get different values, as do the three url lists, so a converter that wrote
// one field under another's key would not match.
TEST_F(AdOrderTest, FilledOrderItemYieldsItsWholeTree) {
  pb::AdOrderItem item;
  item.set_order_id("order-1");
  // operator[] on a protobuf map inserts a default value for an absent key. The bare [-1]
  // statement below relies on this: it adds an entry whose report_list and reporter_dict are both
  // empty.
  pb::AdReportList& seven = (*item.mutable_report_dict())[7];
  pb::AdReport* report = seven.add_report_list();
  report->set_report_begin(1);
  report->set_report_end(-2);
  report->add_report_urls("https://r.example/1");
  report->add_api_urls("https://api.example/1");
  report->add_sdk_urls("sdk://1");
  (*seven.mutable_reporter_dict())["reporter"] = "x";
  (*seven.mutable_reporter_dict())["channel"] = "y";
  (*item.mutable_report_dict())[-1];
  (*item.mutable_ad_experiment())["exp"] = "on";
  // Two of the four flags are set and two stay false, so the expected tree shows that each flag
  // reaches its own key.
  item.mutable_extra_report_param()->set_need_wisdom_report(true);
  item.mutable_extra_report_param()->set_need_funnel_report(true);
  (*item.mutable_vrk_report_dict())["vk"] = "vv";
  (*item.mutable_operation_report_map())["op"] = "1";
  (*item.mutable_operation_report_map())["op2"] = "2";
  pb::AdWebPreloadItem* web = item.mutable_preload_item()->mutable_webview_preload_item();
  web->set_enable_preload(true);
  web->set_creative_id("c9");
  web->add_dest_url_list("https://dest.example/a");
  web->add_dest_url_list("https://dest.example/b");
  item.mutable_preload_item()->mutable_appstore_preload_item()->set_download_url("itms://d");
  item.set_ad_report_key("key");
  item.set_ad_report_param("param");

  EXPECT_EQ(tztest::TreeJson(ConvertAdOrderItem(item)), json::parse(R"({
    "order_id": "order-1",
    "report_dict": {
      "7": {
        "report_list": [{"report_begin": 1, "report_end": -2,
                         "report_urls": ["https://r.example/1"],
                         "api_urls": ["https://api.example/1"], "sdk_urls": ["sdk://1"]}],
        "reporter_dict": {"reporter": "x", "channel": "y"}
      },
      "-1": {"report_list": [], "reporter_dict": {}}
    },
    "ad_experiment": {"exp": "on"},
    "extra_report_param": {"need_operation_report": false, "need_wisdom_report": true,
                           "need_retry_report": false, "need_funnel_report": true},
    "vrk_report_dict": {"vk": "vv"},
    "operation_report_map": {"op": "1", "op2": "2"},
    "preload_item": {
      "webview_preload_item": {"enable_preload": true, "creative_id": "c9",
                               "dest_url_list": ["https://dest.example/a",
                                                 "https://dest.example/b"]},
      "appstore_preload_item": {"enable_preload": false, "download_url": "itms://d"}
    },
    "ad_report_key": "key",
    "ad_report_param": "param"
  })"));
}

TEST_F(AdOrderTest, ReportDictKeysAreTheDecimalTextOfTheMapKeys) {
  pb::AdOrderItem item;
  // The keys cover zero, both signs and both ends of int32. The lowest value is spelled
  // -2147483647 - 1 because the literal 2147483648 does not fit an int, and a braced list of mixed
  // integer types would not deduce.
  for (const int key : {0, 7, -1, 1200, 2147483647, -2147483647 - 1}) {
    (*item.mutable_report_dict())[key];
  }
  const json tree = tztest::TreeJson(ConvertAdOrderItem(item));
  const json empty = json::parse(R"({"report_list": [], "reporter_dict": {}})");
  // The inner parentheses keep the commas between the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(tree["report_dict"], (json{{"0", empty},
                                       {"7", empty},
                                       {"-1", empty},
                                       {"1200", empty},
                                       {"2147483647", empty},
                                       {"-2147483648", empty}}));
}

TEST_F(AdOrderTest, ReportUrlsKeepTheirMessageOrderAndEmptyListsGiveEmptyArrays) {
  pb::AdReport report;
  report.add_report_urls("first");
  // The explicit length of 7 keeps the NUL and the three characters after it in the message. The
  // converted element is expected to be just "sec", so the text ends at the first NUL.
  report.add_report_urls(std::string("sec\0ond", 7));
  report.add_report_urls("third");
  const TZDataPtr node = ConvertAdReport(report);
  const TZDataPtr urls = tztest::ChildOf(node, "report_urls");
  ASSERT_TRUE(urls);
  unsigned count = 0;
  urls->GetCount(&count);
  // This has to be an ASSERT, since the loop below reads indexes 0 to 2.
  ASSERT_EQ(count, 3u);
  const wchar_t* expected[] = {L"first", L"sec", L"third"};
  for (unsigned i = 0; i < 3; ++i) {
    UtilTZ::Data::TZStringAdapterProxy text;
    urls->GetStringAt(i, &text);
    // The string is built with Size(), not up to the first NUL. An element that still carried all
    // 7 characters would therefore differ from "sec" and fail.
    EXPECT_EQ(std::wstring(text.ToCString(), text.Size()), expected[i]) << i;
  }
  const json tree = tztest::TreeJson(node);
  // An unset repeated field keeps its key and gives an array of length 0. Null would not compare
  // equal to it.
  EXPECT_EQ(tree["api_urls"], json::array());
  EXPECT_EQ(tree["sdk_urls"], json::array());
}

// The n-th node creation of an order item with one empty report list fails:
// the one key written from that node is missing and everything else is as
// usual.
struct LeftOutRow {
  // Counted from 0, where 0 is the order item itself. Number 2 is the report list under key 7; it
  // has no row because its failure gives a null entry instead of a left-out key, which the next
  // test covers.
  unsigned failingCreation;
  // The last segment of the pointer is the key to be erased, the rest is the path to its parent
  // object.
  const char* missing;  // JSON pointer
};

TEST_F(AdOrderTest, AChildWhoseNodeIsNotMadeLeavesItsKeyOut) {
  const LeftOutRow rows[] = {
      {1, "/report_dict"},
      {3, "/report_dict/7/report_list"},
      {4, "/report_dict/7/reporter_dict"},
      {5, "/ad_experiment"},
      {6, "/extra_report_param"},
      {7, "/vrk_report_dict"},
      {8, "/operation_report_map"},
      {9, "/preload_item"},
      {10, "/preload_item/webview_preload_item"},
      {11, "/preload_item/webview_preload_item/dest_url_list"},
      {12, "/preload_item/appstore_preload_item"},
  };
  // One empty entry under 7 fixes the creation order the rows depend on: 13 nodes, numbered 0 to
  // 12. Another map entry or a report here would shift the numbers from that point on.
  pb::AdOrderItem item;
  (*item.mutable_report_dict())[7];
  for (const LeftOutRow& row : rows) {
    SCOPED_TRACE(row.missing);
    tzplatform::testing::FailNodeCreations(row.failingCreation, 1);
    const json tree = tztest::TreeJson(ConvertAdOrderItem(item));
    // The failure is cleared before the next row arms its own number.
    tzplatform::testing::ClearNodeCreationFailures();
    json expected = DefaultOrderItemTree();
    expected["report_dict"]["7"] = json::parse(R"({"report_list": [], "reporter_dict": {}})");
    const json::json_pointer missing(row.missing);
    // For "/report_dict/7/report_list" the parent is "/report_dict/7" and the erased key is
    // "report_list". For "/report_dict" the parent pointer is the root, and entry 7 disappears
    // along with the erased key.
    expected[missing.parent_pointer()].erase(missing.back());
    EXPECT_EQ(tree, expected);
  }
}

TEST_F(AdOrderTest, AReportListWhoseNodeIsNotMadeIsANullEntryOfReportDict) {
  pb::AdOrderItem item;
  (*item.mutable_report_dict())[7];
  // Creations: the item, the report_dict object, then the report list.
  tzplatform::testing::FailNodeCreations(2, 1);
  const json tree = tztest::TreeJson(ConvertAdOrderItem(item));
  json expected = DefaultOrderItemTree();
  // Key "7" stays with a null value, because the entry is written even though its node could not
  // be made. Compare the rows above, where a failed field loses its key.
  expected["report_dict"] = json{{"7", nullptr}};
  EXPECT_EQ(tree, expected);
}

// The second report must stay at index 1. If the failed one were skipped, the report beginning at
// 2 would move to index 0 and the array would have one element.
TEST_F(AdOrderTest, AReportWhoseNodeIsNotMadeIsANullElementAtItsOwnIndex) {
  pb::AdReportList list;
  list.add_report_list()->set_report_begin(1);
  list.add_report_list()->set_report_begin(2);
  (*list.mutable_reporter_dict())["k"] = "v";
  // Creations: the list, the report_list array, then the first report.
  tzplatform::testing::FailNodeCreations(2, 1);
  EXPECT_EQ(tztest::TreeJson(ConvertAdReportList(list)), json::parse(R"({
    "report_list": [null, {"report_begin": 2, "report_end": 0, "report_urls": [],
                           "api_urls": [], "sdk_urls": []}],
    "reporter_dict": {"k": "v"}
  })"));
}

TEST_F(AdOrderTest, AStringArrayWhoseNodeIsNotMadeLeavesItsKeyOut) {
  pb::AdReport report;
  report.add_report_urls("r");
  report.add_api_urls("a");
  report.add_sdk_urls("s");
  const char* keys[] = {"report_urls", "api_urls", "sdk_urls"};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(keys[i]);
    // With the Array filter only array nodes are counted, so the report's own object does not take
    // a number, and 0, 1 and 2 match the order of keys[].
    tzplatform::testing::FailNodeCreations(i, 1, tzplatform::testing::NodeFilter::Array);
    json tree = tztest::TreeJson(ConvertAdReport(report));
    tzplatform::testing::ClearNodeCreationFailures();
    json expected = json::parse(R"({"report_begin": 0, "report_end": 0,
      "report_urls": ["r"], "api_urls": ["a"], "sdk_urls": ["s"]})");
    // Each list holds one url, so the two arrays that were made must still carry their element.
    expected.erase(keys[i]);
    EXPECT_EQ(tree, expected);
  }
}

}  // namespace
