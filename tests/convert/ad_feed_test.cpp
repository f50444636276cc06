// The advertising feed entry (AdFeedInfo): the choice of its "data" payload
// by data_type, its order item and action map, what is left out or null when
// a node cannot be made, and that a converted entry holds no stray
// references.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Convert/AdFeedConverters.h"
#include "Convert/AdOrderConverters.h"
#include "convert/page_test_support.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using nlohmann::json;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Model::ConvertAdFeedInfo;

// Each of the three Marked posters sets one recognisable value in a field of its own type, which
// the selection test reads back to prove that the right message was converted and its content was
// kept.
pb::AdFeedImagePoster MarkedImagePoster() {
  pb::AdFeedImagePoster poster;
  poster.mutable_poster()->set_title("image");
  return poster;
}

pb::AdFeedVideoPoster MarkedVideoPoster() {
  pb::AdFeedVideoPoster poster;
  poster.mutable_video_info()->set_vid("video");
  return poster;
}

pb::AdFocusPoster MarkedFocusPoster() {
  pb::AdFocusPoster poster;
  poster.set_insert_index(4);
  return poster;
}

// None stands for an entry without any "data" key, which is different from a "data" key holding
// null.
enum class Payload { None, Image, Video, Focus };

struct SelectionRow {
  const char* name;
  // A plain int rather than the enum, so that the table can hold 7, a value without a named
  // payload type.
  int dataType;
  // Tells an absent Any from one that is present, since the data member below exists in every row
  // either way. When this is false, data is not copied into the message.
  bool hasData;
  google::protobuf::Any data;
  Payload expected;
};

// The default order item as the order converters write it.
const json& DefaultOrderItemTree() {
  static const json tree = json::parse(R"({
    "order_id": "", "report_dict": {}, "ad_experiment": {},
    "extra_report_param": {"need_operation_report": false, "need_wisdom_report": false,
                           "need_retry_report": false, "need_funnel_report": false},
    "vrk_report_dict": {}, "operation_report_map": {},
    "preload_item": {
      "webview_preload_item": {"enable_preload": false, "creative_id": "", "dest_url_list": []},
      "appstore_preload_item": {"enable_preload": false, "download_url": ""}
    },
    "ad_report_key": "", "ad_report_param": ""
  })");
  return tree;
}

class AdFeedTest : public tztest::ConvertTest {};

TEST_F(AdFeedTest, DataTypeSelectsTheOnePayloadTypeThatIsTried) {
  // The same valid bytes serve both hand-made type URLs in the table. The two rows differ in the
  // URL alone, so the opposite results show that the name after the last slash decides: without a
  // slash nothing matches, with "a/b/" in front it does.
  const std::string imageBytes = MarkedImagePoster().SerializeAsString();
  // A payload is converted when data_type and the packed type agree. An image poster under type 3
  // is not converted as an image instead; the entry simply has no "data".
  const std::vector<SelectionRow> rows = {
      {"image poster", 1, true, tztest::Packed(MarkedImagePoster()), Payload::Image},
      {"video poster", 2, true, tztest::Packed(MarkedVideoPoster()), Payload::Video},
      {"focus poster", 3, true, tztest::Packed(MarkedFocusPoster()), Payload::Focus},
      {"image poster under focus", 3, true, tztest::Packed(MarkedImagePoster()), Payload::None},
      {"image poster under video", 2, true, tztest::Packed(MarkedImagePoster()), Payload::None},
      {"image poster under unknown", 0, true, tztest::Packed(MarkedImagePoster()), Payload::None},
      {"image poster under 7", 7, true, tztest::Packed(MarkedImagePoster()), Payload::None},
      {"focus poster under image", 1, true, tztest::Packed(MarkedFocusPoster()), Payload::None},
      {"video poster under focus", 3, true, tztest::Packed(MarkedVideoPoster()), Payload::None},
      {"focus without data", 3, false, {}, Payload::None},
      {"image without data", 1, false, {}, Payload::None},
      {"other message", 1, true, tztest::Packed(pb::AdShareItem()), Payload::None},
      {"full name without a slash", 1, true,
       tztest::AnyOf("com.velmora.tavlio.protocol.pb.AdFeedImagePoster", imageBytes),
       Payload::None},
      {"any prefix before the slash", 1, true,
       tztest::AnyOf("a/b/com.velmora.tavlio.protocol.pb.AdFeedImagePoster", imageBytes),
       Payload::Image},
  };
  for (const SelectionRow& row : rows) {
    SCOPED_TRACE(row.name);
    pb::AdFeedInfo info;
    info.set_feed_style(pb::AD_FEED_STYLE_CORNER);
    info.set_data_type(static_cast<pb::AdFeedDataType>(row.dataType));
    if (row.hasData) *info.mutable_data() = row.data;
    const json tree = tztest::TreeJson(ConvertAdFeedInfo(info));
    EXPECT_EQ(tree["feed_style"], 2);
    // The number is written through even when it selects nothing, so the row with 7 expects 7
    // here.
    EXPECT_EQ(tree["data_type"], row.dataType);
    EXPECT_EQ(tree["order_item"], DefaultOrderItemTree());
    EXPECT_EQ(tree["action_dict"], json::object());
    switch (row.expected) {
      case Payload::None:
        EXPECT_FALSE(tree.contains("data"));
        // The four keys checked above and below are all there is: feed_style, data_type,
        // order_item and action_dict.
        EXPECT_EQ(tree.size(), 4u);
        break;
      case Payload::Image:
        // Must stop the test when the key is missing, because reading an absent key from a const
        // JSON object is undefined.
        ASSERT_TRUE(tree.contains("data"));
        // The key count tells the payload converters apart: 5 for an image poster, 6 for a video
        // poster and 10 for a focus poster.
        EXPECT_EQ(tree["data"].size(), 5u);
        EXPECT_EQ(tree["data"]["poster"]["title"], "image");
        break;
      case Payload::Video:
        ASSERT_TRUE(tree.contains("data"));
        EXPECT_EQ(tree["data"].size(), 6u);
        EXPECT_EQ(tree["data"]["video_info"]["vid"], "video");
        break;
      case Payload::Focus:
        ASSERT_TRUE(tree.contains("data"));
        EXPECT_EQ(tree["data"].size(), 10u);
        EXPECT_EQ(tree["data"]["insert_index"], 4);
        break;
    }
  }
}

// Checks the key list itself, as comparing JSON objects would not notice a different order.
TEST_F(AdFeedTest, DataIsWrittenBetweenDataTypeAndOrderItem) {
  pb::AdFeedInfo info;
  info.set_data_type(pb::AD_FEED_DATA_TYPE_IMAGE_POSTER);
  info.mutable_data()->PackFrom(MarkedImagePoster());
  EXPECT_EQ(
      tztest::KeysOf(ConvertAdFeedInfo(info)),
      (std::vector<std::string>{"feed_style", "data_type", "data", "order_item", "action_dict"}));
}

// All three bytes have the varint continuation bit set, so the first field tag never ends and
// parsing fails. The type URL still matches, and the entry is expected to carry a full video
// poster object with its 6 keys.
TEST_F(AdFeedTest, PayloadWhoseBytesDoNotParseIsStillConverted) {
  pb::AdFeedInfo info;
  info.set_data_type(pb::AD_FEED_DATA_TYPE_VIDEO_POSTER);
  *info.mutable_data() = tztest::AnyOf(
      "type.googleapis.com/com.velmora.tavlio.protocol.pb.AdFeedVideoPoster", "\xff\xff\xff");
  const json tree = tztest::TreeJson(ConvertAdFeedInfo(info));
  ASSERT_TRUE(tree.contains("data"));
  EXPECT_EQ(tree["data"].size(), 6u);
}

TEST_F(AdFeedTest, OrderItemAndActionsAreConvertedUnderTheirKeys) {
  pb::AdFeedInfo info;
  info.mutable_order_item()->set_order_id("o-77");
  (*info.mutable_order_item()->mutable_ad_experiment())["bucket"] = "b";
  // This reference is finished with before further keys are inserted into the map.
  pb::AdAction& seven = (*info.mutable_action_dict())[7];
  seven.set_action_type(pb::AD_ACTION_TYPE_OPEN_H5);
  pb::AdWebAction web;
  web.set_url("https://landing.example/");
  seven.mutable_data()->PackFrom(web);
  (*info.mutable_action_dict())[-1].set_page_type(pb::AD_PAGE_TYPE_SPLIT);
  (*info.mutable_action_dict())[0];

  const json tree = tztest::TreeJson(ConvertAdFeedInfo(info));
  json order = DefaultOrderItemTree();
  order["order_id"] = "o-77";
  order["ad_experiment"] = json{{"bucket", "b"}};
  EXPECT_EQ(tree["order_item"], order);
  // Integer map keys become decimal strings with their sign, so -1 is expected as "-1". Action 0
  // exists merely because it was looked up, and is written with its defaults. Neither it nor -1
  // has a "data" key, since no payload was packed for them.
  EXPECT_EQ(tree["action_dict"], json::parse(R"({
    "7": {"page_type": 0, "parse_type": 0,
          "half_page_item": {"delay_close_time": 0, "display_type": 0},
          "action_type": 1,
          "data": {"url": "https://landing.example/", "webview_type": 0,
                   "dst_link_url_append_params": {}, "package_name": "",
                   "landing_url_valid": false},
          "split_page_item": {"vid": ""}},
    "-1": {"page_type": 1, "parse_type": 0,
           "half_page_item": {"delay_close_time": 0, "display_type": 0},
           "action_type": 0, "split_page_item": {"vid": ""}},
    "0": {"page_type": 0, "parse_type": 0,
          "half_page_item": {"delay_close_time": 0, "display_type": 0},
          "action_type": 0, "split_page_item": {"vid": ""}}
  })"));
}

// Nodes that converting `message` makes, counted while its result is held.
template <typename Convert, typename Message>
std::size_t NodesMadeBy(Convert convert, const Message& message) {
  const std::size_t before = tzplatform::testing::LiveNodeCount();
  // The result must stay alive until the second count; if it were dropped, its nodes would be
  // released and the difference would be 0. The figure equals the number of creations as long as
  // no node is released during the conversion.
  const TZDataPtr held = convert(message);
  return tzplatform::testing::LiveNodeCount() - before;
}

TEST_F(AdFeedTest, AnOrderItemWhoseNodeIsNotMadeIsLeftOut) {
  // Creations: the entry, then the order item.
  tzplatform::testing::FailNodeCreations(1, 1);
  const json tree = tztest::TreeJson(ConvertAdFeedInfo(pb::AdFeedInfo()));
  EXPECT_EQ(tree, json::parse(R"({"feed_style": 0, "data_type": 0, "action_dict": {}})"));
}

TEST_F(AdFeedTest, APayloadWhoseNodeIsNotMadeIsANullData) {
  pb::AdFeedInfo info;
  // With a payload present, creation 1 is the payload and no longer the order item, because "data"
  // is written first. The outcome differs too: a failed order item loses its key, while a failed
  // payload keeps "data" with null.
  info.set_data_type(pb::AD_FEED_DATA_TYPE_FOCUS_POSTER);
  info.mutable_data()->PackFrom(MarkedFocusPoster());
  // Creations: the entry, then the payload.
  tzplatform::testing::FailNodeCreations(1, 1);
  const json tree = tztest::TreeJson(ConvertAdFeedInfo(info));
  ASSERT_TRUE(tree.contains("data"));
  EXPECT_TRUE(tree["data"].is_null());
  EXPECT_EQ(tree["order_item"], DefaultOrderItemTree());
  EXPECT_EQ(tree["action_dict"], json::object());
}

TEST_F(AdFeedTest, ActionDictOrOneOfItsActionsNotMade) {
  pb::AdFeedInfo info;
  (*info.mutable_action_dict())[7].set_page_type(pb::AD_PAGE_TYPE_SPLIT);
  // Creations: the entry, the order item's nodes, the action_dict object,
  // then the action.
  const unsigned actionDict =
      1 + static_cast<unsigned>(
              NodesMadeBy(&UtilTZ::Model::ConvertAdOrderItem, pb::AdOrderItem::default_instance()));

  tzplatform::testing::FailNodeCreations(actionDict, 1);
  json tree = tztest::TreeJson(ConvertAdFeedInfo(info));
  // Asked with contains, because indexing a non-const JSON object by a missing key would insert a
  // null there.
  EXPECT_FALSE(tree.contains("action_dict"));
  EXPECT_EQ(tree["order_item"], DefaultOrderItemTree());

  tzplatform::testing::FailNodeCreations(actionDict + 1, 1);
  tree = tztest::TreeJson(ConvertAdFeedInfo(info));
  // A failed action keeps its key with null, whereas the failed map above loses its own key. The
  // extra parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(tree["action_dict"], (json{{"7", nullptr}}));
}

TEST_F(AdFeedTest, AConvertedEntryHoldsNoStrayReferences) {
  pb::AdFeedInfo info;
  info.set_data_type(pb::AD_FEED_DATA_TYPE_VIDEO_POSTER);
  // The message is filled so that nested lists, maps and both kinds of packed payload are
  // converted, since a leaked reference could sit at any of those levels.
  pb::AdFeedVideoPoster video = MarkedVideoPoster();
  video.mutable_image_poster()->mutable_poster()->add_mark_label_list()->set_prime_text("Ad");
  info.mutable_data()->PackFrom(video);
  (*info.mutable_order_item()->mutable_report_dict())[3].add_report_list()->add_report_urls("u");
  (*info.mutable_action_dict())[1].set_action_type(pb::AD_ACTION_TYPE_DOWNLOAD);
  (*info.mutable_action_dict())[1].mutable_data()->PackFrom(pb::AdDownloadAction());

  // Both counts are taken as a baseline, so the test does not depend on them starting at zero.
  const std::size_t nodes = tzplatform::testing::LiveNodeCount();
  const std::size_t strings = tzplatform::testing::LiveStringCount();
  {
    const TZDataPtr entry = ConvertAdFeedInfo(info);
    ASSERT_TRUE(entry);
    // Proves that the counter moves while the entry is held; without this, the equality after the
    // block would also pass if nothing were counted.
    EXPECT_GT(tzplatform::testing::LiveNodeCount(), nodes);
  }
  EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodes);
  // Strings are counted apart from nodes, so a string kept alive after its node is gone would show
  // up here.
  EXPECT_EQ(tzplatform::testing::LiveStringCount(), strings);
}

}  // namespace
