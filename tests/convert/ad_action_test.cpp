// The advertising action: the choice of its "data" payload by action_type,
// the converted download and web actions, and what is left out or null when
// a node cannot be made.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Convert/AdOrderConverters.h"
#include "convert/page_test_support.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using nlohmann::json;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Model::ConvertAdAction;

// Tests that need hand-picked bytes pass this to AnyOf instead of packing a message. One table row
// appends "X" to it, which gives a name that no longer matches.
const char kDownloadUrl[] = "type.googleapis.com/com.velmora.tavlio.protocol.pb.AdDownloadAction";

// Sets a single field, so its value in the converted tree shows that the download payload was the
// one read. The other fields keep their defaults and still count towards the size of the tree.
pb::AdDownloadAction MarkedDownload() {
  pb::AdDownloadAction download;
  download.set_download_url("https://dl.example/app.apk");
  return download;
}

pb::AdWebAction MarkedWeb() {
  pb::AdWebAction web;
  web.set_url("https://landing.example/");
  return web;
}

enum class Payload { None, Download, Web };

// The action type is a plain int so that rows can name it by number. When hasData is false the
// message's data field stays unset and the data member is ignored.
struct SelectionRow {
  const char* name;
  int actionType;
  bool hasData;
  google::protobuf::Any data;
  Payload expected;
};

class AdActionTest : public tztest::ConvertTest {};

// The action type names one candidate, 2 the download and 1 the web payload, and the type in the
// Any has to match it. A mismatch is not rescued by trying the other type: a download under type 1
// gives no "data" entry. The name is matched whole after a slash, so a different prefix passes,
// while a missing slash or one extra letter does not.
TEST_F(AdActionTest, ActionTypeSelectsTheOnePayloadTypeThatIsTried) {
  pb::AdJumpAction jump;
  jump.set_url("https://jump.example/");
  const std::string downloadBytes = MarkedDownload().SerializeAsString();
  const std::vector<SelectionRow> rows = {
      {"download", 2, true, tztest::Packed(MarkedDownload()), Payload::Download},
      {"web", 1, true, tztest::Packed(MarkedWeb()), Payload::Web},
      {"download under OPEN_H5", 1, true, tztest::Packed(MarkedDownload()), Payload::None},
      {"web under DOWNLOAD", 2, true, tztest::Packed(MarkedWeb()), Payload::None},
      {"download under UNKNOWN", 0, true, tztest::Packed(MarkedDownload()), Payload::None},
      {"download under OPEN_APP", 3, true, tztest::Packed(MarkedDownload()), Payload::None},
      {"download under NO_ACTION", 999, true, tztest::Packed(MarkedDownload()), Payload::None},
      {"OPEN_H5 without data", 1, false, {}, Payload::None},
      {"DOWNLOAD without data", 2, false, {}, Payload::None},
      {"another action message", 2, true, tztest::Packed(jump), Payload::None},
      {"any prefix before the slash", 2, true,
       tztest::AnyOf("example.org/x/com.velmora.tavlio.protocol.pb.AdDownloadAction",
                     downloadBytes),
       Payload::Download},
      {"full name without a slash", 2, true,
       tztest::AnyOf("com.velmora.tavlio.protocol.pb.AdDownloadAction", downloadBytes),
       Payload::None},
      {"longer name", 2, true, tztest::AnyOf(std::string(kDownloadUrl) + "X", downloadBytes),
       Payload::None},
  };
  for (const SelectionRow& row : rows) {
    SCOPED_TRACE(row.name);
    pb::AdAction action;
    action.set_action_type(static_cast<pb::AdActionType>(row.actionType));
    // Calling mutable_data() already makes the field present, so it must not be called for rows
    // that test absent data.
    if (row.hasData) *action.mutable_data() = row.data;
    const json tree = tztest::TreeJson(ConvertAdAction(action));
    // These five entries appear whatever the payload does, which is why a size of 5 below proves
    // that nothing took the place of "data".
    for (const char* key :
         {"page_type", "parse_type", "half_page_item", "action_type", "split_page_item"}) {
      EXPECT_TRUE(tree.contains(key)) << key;
    }
    EXPECT_EQ(tree["action_type"], row.actionType);
    switch (row.expected) {
      case Payload::None:
        EXPECT_FALSE(tree.contains("data"));
        EXPECT_EQ(tree.size(), 5u);
        break;
      case Payload::Download:
        ASSERT_TRUE(tree.contains("data"));
        EXPECT_EQ(tree["data"]["download_url"], "https://dl.example/app.apk");
        // Nine plain fields plus "reminder", although only the URL was set: unset fields are
        // written too.
        EXPECT_EQ(tree["data"].size(), 10u);
        break;
      case Payload::Web:
        ASSERT_TRUE(tree.contains("data"));
        EXPECT_EQ(tree["data"]["url"], "https://landing.example/");
        // Four plain fields plus the map of append parameters, which is present even when empty.
        EXPECT_EQ(tree["data"].size(), 5u);
        break;
    }
  }
}

// Key order needs its own test, because json objects here sort their keys and the tree comparisons
// elsewhere cannot see it.
TEST_F(AdActionTest, DataFollowsActionTypeAndPrecedesSplitPageItem) {
  pb::AdAction action;
  action.set_action_type(pb::AD_ACTION_TYPE_OPEN_H5);
  action.mutable_data()->PackFrom(MarkedWeb());
  EXPECT_EQ(tztest::KeysOf(ConvertAdAction(action)),
            (std::vector<std::string>{"page_type", "parse_type", "half_page_item", "action_type",
                                      "data", "split_page_item"}));
}

// The reminder is never set on the message, yet its entry is expected with default values.
// Enumerations come out as their numbers.
TEST_F(AdActionTest, DownloadActionYieldsItsWholeTreeWithADefaultReminder) {
  pb::AdAction action;
  action.set_page_type(pb::AD_PAGE_TYPE_HALF_LANDING_PAGE);
  action.set_parse_type(pb::AD_PARSE_TYPE_NONE);
  action.mutable_half_page_item()->set_delay_close_time(3000);
  // A number outside the enumeration is written as it stands.
  action.mutable_half_page_item()->set_display_type(static_cast<pb::AdHalfPageDisplayType>(9));
  action.set_action_type(pb::AD_ACTION_TYPE_DOWNLOAD);
  pb::AdDownloadAction download;
  download.set_download_type(pb::AD_DOWNLOAD_TYPE_H5);
  download.set_download_url("https://dl.example/app.apk");
  download.set_package_name("com.example.app");
  download.set_app_icon_url("https://img.example/icon.png");
  download.set_app_name("Example");
  download.set_version_code(42);
  download.set_channel_id("ch-1");
  download.set_auto_download(true);
  download.set_auto_install(false);
  action.mutable_data()->PackFrom(download);
  action.mutable_split_page_item()->set_vid("v123");

  EXPECT_EQ(tztest::TreeJson(ConvertAdAction(action)), json::parse(R"({
    "page_type": 2,
    "parse_type": 1,
    "half_page_item": {"delay_close_time": 3000, "display_type": 9},
    "action_type": 2,
    "data": {
      "download_type": 4, "download_url": "https://dl.example/app.apk",
      "package_name": "com.example.app", "app_icon_url": "https://img.example/icon.png",
      "app_name": "Example", "version_code": 42, "channel_id": "ch-1",
      "auto_download": true, "auto_install": false,
      "reminder": {"remind_install_type": false, "remind_time": 0, "remind_title": ""}
    },
    "split_page_item": {"vid": "v123"}
  })"));
}

// The map becomes an object whose values stay strings, so "2" is not turned into a number. Page
// type, half-page item and split-page item are left unset here and still appear with defaults.
TEST_F(AdActionTest, WebActionYieldsItsWholeTree) {
  pb::AdAction action;
  action.set_action_type(pb::AD_ACTION_TYPE_OPEN_H5);
  pb::AdWebAction web;
  web.set_url("https://landing.example/?a=1");
  web.set_webview_type(3);
  (*web.mutable_dst_link_url_append_params())["from"] = "feed";
  (*web.mutable_dst_link_url_append_params())["pos"] = "2";
  web.set_package_name("com.example.web");
  web.set_landing_url_valid(true);
  action.mutable_data()->PackFrom(web);

  EXPECT_EQ(tztest::TreeJson(ConvertAdAction(action)), json::parse(R"({
    "page_type": 0, "parse_type": 0,
    "half_page_item": {"delay_close_time": 0, "display_type": 0},
    "action_type": 1,
    "data": {
      "url": "https://landing.example/?a=1", "webview_type": 3,
      "dst_link_url_append_params": {"from": "feed", "pos": "2"},
      "package_name": "com.example.web", "landing_url_valid": true
    },
    "split_page_item": {"vid": ""}
  })"));
}

TEST_F(AdActionTest, PayloadWhoseBytesDoNotParseIsStillConverted) {
  pb::AdAction action;
  action.set_action_type(pb::AD_ACTION_TYPE_DOWNLOAD);
  *action.mutable_data() = tztest::AnyOf(kDownloadUrl, "\xff\xff\xff\xff");
  const json tree = tztest::TreeJson(ConvertAdAction(action));
  ASSERT_TRUE(tree.contains("data"));
  // The same ten entries as for a readable download, so a failed parse gives neither a null nor a
  // missing payload. Only the count is checked, not the values.
  EXPECT_EQ(tree["data"].size(), 10u);
}

// The n-th node creation of an action with a payload fails. Creations: the
// action, half_page_item, the payload, the payload's own child, then
// split_page_item.
struct ActionFailureRow {
  int actionType;
  // Counted from 0, since it is passed as the number of creations to let through. With 2, the
  // action and half_page_item succeed and the payload fails.
  unsigned failingCreation;
  const char* pointer;
  bool nullEntry;  // the entry stays, as null; otherwise it is left out
};

// The two outcomes differ on purpose: a failed payload keeps its "data" key with null, while a
// failed child loses its key. Entries created after the failure must still be there.
TEST_F(AdActionTest, AChildWhoseNodeIsNotMadeIsLeftOutAndAPayloadIsNull) {
  const ActionFailureRow rows[] = {
      {2, 1, "/half_page_item", false},
      {2, 2, "/data", true},
      {2, 3, "/data/reminder", false},
      {2, 4, "/split_page_item", false},
      {1, 2, "/data", true},
      {1, 3, "/data/dst_link_url_append_params", false},
  };
  for (const ActionFailureRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.actionType) + row.pointer);
    pb::AdAction action;
    action.set_action_type(static_cast<pb::AdActionType>(row.actionType));
    if (row.actionType == 2) {
      action.mutable_data()->PackFrom(MarkedDownload());
    } else {
      action.mutable_data()->PackFrom(MarkedWeb());
    }
    // Built before the failure is planned, so that its own node creations do not use up the skip
    // count.
    json expected = tztest::TreeJson(ConvertAdAction(action));
    tzplatform::testing::FailNodeCreations(row.failingCreation, 1);
    const json tree = tztest::TreeJson(ConvertAdAction(action));
    // Cleared before the checks, since a failed ASSERT leaves the test at once and a plan not used
    // up would hit the next row's expected tree.
    tzplatform::testing::ClearNodeCreationFailures();
    const json::json_pointer pointer(row.pointer);
    // Guards against a mistyped pointer: writing null through an unknown one would add an entry,
    // and erasing would remove nothing.
    ASSERT_TRUE(expected.contains(pointer));
    if (row.nullEntry) {
      expected[pointer] = nullptr;
    } else {
      // For "/data/reminder" this erases "reminder" from the object at "/data". For
      // "/half_page_item" the parent is the empty pointer, which is the root.
      expected[pointer.parent_pointer()].erase(pointer.back());
    }
    // Compares whole trees, so damage outside the failed entry is caught as well.
    EXPECT_EQ(tree, expected);
  }
}

}  // namespace
