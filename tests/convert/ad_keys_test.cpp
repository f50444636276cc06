// Keys, write order and value kinds of every advertising converter, and the
// scalar rules they share: 64-bit values kept whole, strings cut at their
// first NUL.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Convert/AdFeedConverters.h"
#include "Convert/AdOrderConverters.h"
#include "convert/page_test_support.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;
using UtilTZ::Data::TZValueType;
using namespace UtilTZ::Model;

// What a converter writes under a key when its message is at its defaults.
enum class Entry {
  Text,     // ""
  Int32,    // 0
  Int64,    // 0
  Flag,     // false
  Message,  // a sub-message's object (checked by its own row)
  Map,      // an empty object
  List,     // an empty array
};

// One row describes one converter completely: the key test compares the whole key list, so a field
// added to a converter needs an entry here at its place in the write order.
struct KeyRow {
  const char* converter;
  std::function<TZDataPtr()> convert;
  std::vector<std::pair<std::string, Entry>> entries;  // in write order
};

// Takes the message type from the converter's signature, so a table row needs to name just the
// function. Capturing the pointer alone is enough, because a protobuf default instance lives as
// long as the program.
template <typename Message>
std::function<TZDataPtr()> FromDefault(TZDataPtr (*convert)(const Message&)) {
  return [convert] { return convert(Message::default_instance()); };
}

// Int32 and Int64 both read as 0, so the type is what tells them apart. Message and Map share the
// Object type, and what separates those two is the count that ExpectDefaultValue takes for a Map.
TZValueType KindOf(Entry entry) {
  switch (entry) {
    case Entry::Text:
      return TZValueType::String;
    case Entry::Int32:
      return TZValueType::Int32;
    case Entry::Int64:
      return TZValueType::Int64;
    case Entry::Flag:
      return TZValueType::Bool;
    case Entry::Message:
    case Entry::Map:
      return TZValueType::Object;
    case Entry::List:
      return TZValueType::Array;
  }
  // Reached only by a value that is none of the enumerators; no row expects this type.
  return TZValueType::None;
}

// Each variable starts at something other than the default, so a getter that leaves its output
// alone fails the check instead of passing by accident: -1 for the integers, true for the flag, 99
// for the count and "preset" for the text.
void ExpectDefaultValue(const TZDataPtr& node, const std::string& key, Entry entry) {
  const char* k = key.c_str();
  switch (entry) {
    case Entry::Text: {
      // Starts with text in it, so a size of 0 means that an empty string was really stored into
      // the adapter.
      TZStringAdapterProxy text(L"preset");
      node->GetString(k, &text);
      EXPECT_EQ(text.Size(), 0u) << key;
      break;
    }
    case Entry::Int32: {
      int value = -1;
      node->GetInt32(k, &value);
      EXPECT_EQ(value, 0) << key;
      break;
    }
    case Entry::Int64: {
      // A 64-bit variable with its own getter; the key test checks separately that the node
      // reports Int64 and not Int32 for this key.
      std::int64_t value = -1;
      node->GetInt64(k, &value);
      EXPECT_EQ(value, 0) << key;
      break;
    }
    case Entry::Flag: {
      bool value = true;
      node->GetBool(k, &value);
      EXPECT_FALSE(value) << key;
      break;
    }
    case Entry::Map:
    case Entry::List: {
      unsigned count = 99;
      // An empty map or list must exist as a child with no elements, which is more than the key
      // merely being present.
      tztest::ChildOf(node, k)->GetCount(&count);
      EXPECT_EQ(count, 0u) << key;
      break;
    }
    // Nothing is counted here, since a default sub-message still has keys of its own. The key test
    // has already checked that it is an Object.
    case Entry::Message:
      break;
  }
}

const std::vector<KeyRow>& KeyTable() {
  using E = Entry;
  // Built on first use and then shared by the two tests that walk through it. In the AdFeedInfo
  // row "data" has no entry, because a default message selects no payload; the selection tests
  // cover that key.
  static const std::vector<KeyRow> rows = {
      // Order, action, report and preload messages.
      {"AdOrderItem",
       FromDefault(&ConvertAdOrderItem),
       {{"order_id", E::Text},
        {"report_dict", E::Map},
        {"ad_experiment", E::Map},
        {"extra_report_param", E::Message},
        {"vrk_report_dict", E::Map},
        {"operation_report_map", E::Map},
        {"preload_item", E::Message},
        {"ad_report_key", E::Text},
        {"ad_report_param", E::Text}}},
      {"AdAction",
       FromDefault(&ConvertAdAction),
       {{"page_type", E::Int32},
        {"parse_type", E::Int32},
        {"half_page_item", E::Message},
        {"action_type", E::Int32},
        {"split_page_item", E::Message}}},
      {"AdHalfPageItem",
       FromDefault(&ConvertAdHalfPageItem),
       {{"delay_close_time", E::Int64}, {"display_type", E::Int32}}},
      {"AdSplitPageItem", FromDefault(&ConvertAdSplitPageItem), {{"vid", E::Text}}},
      {"AdDownloadAction",
       FromDefault(&ConvertAdDownloadAction),
       {{"download_type", E::Int32},
        {"download_url", E::Text},
        {"package_name", E::Text},
        {"app_icon_url", E::Text},
        {"app_name", E::Text},
        {"version_code", E::Int32},
        {"channel_id", E::Text},
        {"auto_download", E::Flag},
        {"auto_install", E::Flag},
        {"reminder", E::Message}}},
      {"AdDownloadReminder",
       FromDefault(&ConvertAdDownloadReminder),
       {{"remind_install_type", E::Flag}, {"remind_time", E::Int64}, {"remind_title", E::Text}}},
      {"AdWebAction",
       FromDefault(&ConvertAdWebAction),
       {{"url", E::Text},
        {"webview_type", E::Int32},
        {"dst_link_url_append_params", E::Map},
        {"package_name", E::Text},
        {"landing_url_valid", E::Flag}}},
      {"AdExtraReportItem",
       FromDefault(&ConvertAdExtraReportItem),
       {{"need_operation_report", E::Flag},
        {"need_wisdom_report", E::Flag},
        {"need_retry_report", E::Flag},
        {"need_funnel_report", E::Flag}}},
      {"AdReport",
       FromDefault(&ConvertAdReport),
       {{"report_begin", E::Int32},
        {"report_end", E::Int32},
        {"report_urls", E::List},
        {"api_urls", E::List},
        {"sdk_urls", E::List}}},
      {"AdReportList",
       FromDefault(&ConvertAdReportList),
       {{"report_list", E::List}, {"reporter_dict", E::Map}}},
      {"AdPreloadItem",
       FromDefault(&ConvertAdPreloadItem),
       {{"webview_preload_item", E::Message}, {"appstore_preload_item", E::Message}}},
      {"AdWebPreloadItem",
       FromDefault(&ConvertAdWebPreloadItem),
       {{"enable_preload", E::Flag}, {"creative_id", E::Text}, {"dest_url_list", E::List}}},
      {"AdAppStorePreloadItem",
       FromDefault(&ConvertAdAppStorePreloadItem),
       {{"enable_preload", E::Flag}, {"download_url", E::Text}}},

      // Feed messages.
      {"AdFeedInfo",
       FromDefault(&ConvertAdFeedInfo),
       {{"feed_style", E::Int32},
        {"data_type", E::Int32},
        {"order_item", E::Message},
        {"action_dict", E::Map}}},
      {"AdFeedImagePoster",
       FromDefault(&ConvertAdFeedImagePoster),
       {{"poster", E::Message},
        {"action_button", E::Message},
        {"ad_remarkting_item", E::Message},
        {"shareItem", E::Message},
        {"image_style_info", E::Message}}},
      // prohibit_remove is set here and still has no entry.
      {"AdFocusPoster",
       [] {
         // A lambda is needed because the default instance cannot be modified. The other fields
         // stay unset, so the default values listed in this row still apply.
         pb::AdFocusPoster message;
         message.set_prohibit_remove(true);
         return ConvertAdFocusPoster(message);
       },
       {{"focus_type", E::Int32},
        {"insert_index", E::Int32},
        {"image_poster", E::Message},
        {"video_info", E::Message},
        {"video_property", E::Message},
        {"style_info", E::Message},
        {"open_type", E::Int32},
        {"button_show_type", E::Flag},
        {"action_button", E::Message},
        {"share_item", E::Message}}},
      {"AdFeedVideoPoster",
       FromDefault(&ConvertAdFeedVideoPoster),
       {{"image_poster", E::Message},
        {"video_info", E::Message},
        {"video_property", E::Message},
        {"auto_play_next_video_interval", E::Int64},
        {"mask_info", E::Message},
        {"exposure_type", E::Int32}}},
      {"AdPoster",
       FromDefault(&ConvertAdPoster),
       {{"image_url", E::Text},
        {"title", E::Text},
        {"sub_title", E::Text},
        {"mark_label_list", E::List}}},
      {"AdMarkLabel",
       FromDefault(&ConvertAdMarkLabel),
       {{"mark_label_type", E::Int32},
        {"position", E::Int32},
        {"prime_text", E::Text},
        {"mark_image_url", E::Text},
        {"bg_color", E::Text}}},
      {"AdActionTitle",
       FromDefault(&ConvertAdActionTitle),
       {{"first_title", E::Text},
        {"second_title", E::Text},
        {"first_icon_url", E::Text},
        {"second_icon_url", E::Text}}},
      {"AdActionButton",
       FromDefault(&ConvertAdActionButton),
       {{"action_title", E::Message},
        {"delay_highlight_interval", E::Int32},
        {"highlight_color", E::Text},
        {"bg_color", E::Text}}},
      {"AdRemarktingItem",
       FromDefault(&ConvertAdRemarktingItem),
       {{"show_type", E::Flag},
        {"icon_url", E::Text},
        {"title", E::Text},
        {"action_button", E::Message},
        {"remarking_delay_time", E::Int64},
        {"ad_redirect_context", E::Text}}},
      {"AdShareItem",
       FromDefault(&ConvertAdShareItem),
       {{"share_enable", E::Flag},
        {"data_source", E::Int32},
        {"share_url", E::Text},
        {"share_title", E::Text},
        {"share_subtitle", E::Text},
        {"share_img_url", E::Text},
        {"share_page", E::Text}}},
      {"AdFeedImageStyleInfo",
       FromDefault(&ConvertAdFeedImageStyleInfo),
       {{"banner_highlight_delay", E::Int32}}},
      {"AdFocusImagePoster",
       FromDefault(&ConvertAdFocusImagePoster),
       {{"poster", E::Message}, {"dsp_name", E::Text}}},
      {"AdFeedVideoInfo",
       FromDefault(&ConvertAdFeedVideoInfo),
       {{"vid", E::Text}, {"file_size", E::Int64}}},
      {"AdFeedVideoProperty",
       FromDefault(&ConvertAdFeedVideoProperty),
       {{"is_auto_player", E::Flag},
        {"is_auto_play_next", E::Flag},
        {"is_show_mute_btn", E::Flag},
        {"muted_play", E::Flag},
        {"sound_rate", E::Int32}}},
      {"AdFocusVideoStyleInfo",
       FromDefault(&ConvertAdFocusVideoStyleInfo),
       {{"video_ui_type", E::Int32},
        {"play_duration", E::Int64},
        {"ad_tip_text", E::Text},
        {"wifi_pre_loaded_tips", E::Text},
        {"wifi_pre_loaded_tips_show_duration", E::Int64},
        {"finish_mask_info", E::Message}}},
      {"AdPlayFinishMaskInfo",
       FromDefault(&ConvertAdPlayFinishMaskInfo),
       {{"action_button", E::Message},
        {"image_url", E::Text},
        {"show_duration", E::Int64},
        {"title", E::Text}}},
  };
  return rows;
}

class AdKeysTest : public tztest::ConvertTest {};

// Comparing the full key lists catches a missing, an additional and a reordered key alike. For
// AdHalfPageItem, for instance, the list must be exactly delay_close_time, then display_type.
TEST_F(AdKeysTest, EveryConverterWritesItsFieldsInOrderWithTheirKindsAndDefaults) {
  for (const KeyRow& row : KeyTable()) {
    SCOPED_TRACE(row.converter);
    const TZDataPtr node = row.convert();
    // Ends the whole test when a converter returns nothing, since the lines below go through the
    // node.
    ASSERT_TRUE(node);
    std::vector<std::string> expectedKeys;
    for (const auto& entry : row.entries) expectedKeys.push_back(entry.first);
    EXPECT_EQ(tztest::KeysOf(node), expectedKeys);
    // Checks the type before the value, so a field written as the wrong kind is reported under its
    // key even where both kinds would read as 0.
    for (const auto& [key, entry] : row.entries) {
      EXPECT_EQ(node->GetType(key.c_str()), KindOf(entry)) << key;
      ExpectDefaultValue(node, key, entry);
    }
  }
}

// Covers the root node of each converter; failures of child nodes have their own tests, where the
// parent survives. Here the caller must get an empty handle, not an object without its fields.
TEST_F(AdKeysTest, EveryConverterReturnsAnEmptyHandleWhenItsNodeIsNotMade) {
  for (const KeyRow& row : KeyTable()) {
    SCOPED_TRACE(row.converter);
    // Taken anew for each row, so the comparison covers this converter alone.
    const std::size_t before = tzplatform::testing::LiveNodeCount();
    // Skips no creation and fails one, which is the converter's own node. A second creation would
    // succeed, so a child that was made anyway and kept alive would raise the live count checked
    // below.
    tzplatform::testing::FailNodeCreations(0, 1);
    const TZDataPtr node = row.convert();
    // Reset before the checks, so that no failure is left over for the next row's converter.
    tzplatform::testing::ClearNodeCreationFailures();
    EXPECT_FALSE(node);
    // Nothing below ran: no child node was made either.
    EXPECT_EQ(tzplatform::testing::LiveNodeCount(), before);
  }
}

// A 64-bit field as converted from a message holding `value` there.
struct Int64Row {
  const char* key;
  std::function<TZDataPtr(std::int64_t)> convert;
};

// Holds one row for each field that KeyTable lists as Int64, eight in all. A new 64-bit field
// needs both: the entry there checks its key, kind and default, the row here its full range.
const std::vector<Int64Row>& Int64Table() {
  static const std::vector<Int64Row> rows = {
      {"delay_close_time",
       [](std::int64_t v) {
         pb::AdHalfPageItem m;
         m.set_delay_close_time(v);
         return ConvertAdHalfPageItem(m);
       }},
      {"remind_time",
       [](std::int64_t v) {
         pb::AdDownloadReminder m;
         m.set_remind_time(v);
         return ConvertAdDownloadReminder(m);
       }},
      {"auto_play_next_video_interval",
       [](std::int64_t v) {
         pb::AdFeedVideoPoster m;
         m.set_auto_play_next_video_interval(v);
         return ConvertAdFeedVideoPoster(m);
       }},
      {"remarking_delay_time",
       [](std::int64_t v) {
         pb::AdRemarktingItem m;
         m.set_remarking_delay_time(v);
         return ConvertAdRemarktingItem(m);
       }},
      {"file_size",
       [](std::int64_t v) {
         pb::AdFeedVideoInfo m;
         m.set_file_size(v);
         return ConvertAdFeedVideoInfo(m);
       }},
      {"play_duration",
       [](std::int64_t v) {
         pb::AdFocusVideoStyleInfo m;
         m.set_play_duration(v);
         return ConvertAdFocusVideoStyleInfo(m);
       }},
      {"wifi_pre_loaded_tips_show_duration",
       [](std::int64_t v) {
         // Same message as the row before, with the other 64-bit field set. As only one of them is
         // set at a time, a converter that mixed the two up would read back 0 under the expected
         // key.
         pb::AdFocusVideoStyleInfo m;
         m.set_wifi_pre_loaded_tips_show_duration(v);
         return ConvertAdFocusVideoStyleInfo(m);
       }},
      {"show_duration",
       [](std::int64_t v) {
         pb::AdPlayFinishMaskInfo m;
         m.set_show_duration(v);
         return ConvertAdPlayFinishMaskInfo(m);
       }},
  };
  return rows;
}

TEST_F(AdKeysTest, Int64FieldsKeepAllTheirBitsAndTheirSign) {
  // Each value changes if it passes through 32 bits. The first is 4294967301, whose low half is
  // just 5; -5000000000 would become -705032704; the maximum would become -1 and the minimum 0.
  const std::int64_t values[] = {(std::int64_t{1} << 32) + 5, -5'000'000'000,
                                 std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
  for (const Int64Row& row : Int64Table()) {
    for (const std::int64_t value : values) {
      SCOPED_TRACE(std::string(row.key) + " = " + std::to_string(value));
      const TZDataPtr node = row.convert(value);
      ASSERT_TRUE(node);
      // A node of another kind could still return a matching number for some values, so the stored
      // type is checked as well.
      EXPECT_EQ(node->GetType(row.key), TZValueType::Int64);
      // None of the four values is 0, so a getter that stores nothing cannot pass.
      std::int64_t read = 0;
      node->GetInt64(row.key, &read);
      EXPECT_EQ(read, value);
    }
  }
}

// A string field as converted from a message holding `text` there.
struct TextRow {
  const char* key;
  std::function<TZDataPtr(const std::string&)> convert;
};

// Samples one string field from each of six messages instead of covering all of them. Each row
// sets only the field it reads back.
TEST_F(AdKeysTest, StringValuesEndAtTheirFirstNulAndKeepUtf8Text) {
  const std::vector<TextRow> rows = {
      {"order_id",
       [](const std::string& t) {
         pb::AdOrderItem m;
         m.set_order_id(t);
         return ConvertAdOrderItem(m);
       }},
      {"remind_title",
       [](const std::string& t) {
         pb::AdDownloadReminder m;
         m.set_remind_title(t);
         return ConvertAdDownloadReminder(m);
       }},
      {"vid",
       [](const std::string& t) {
         pb::AdSplitPageItem m;
         m.set_vid(t);
         return ConvertAdSplitPageItem(m);
       }},
      {"share_page",
       [](const std::string& t) {
         pb::AdShareItem m;
         m.set_share_page(t);
         return ConvertAdShareItem(m);
       }},
      {"dsp_name",
       [](const std::string& t) {
         pb::AdFocusImagePoster m;
         m.set_dsp_name(t);
         return ConvertAdFocusImagePoster(m);
       }},
      {"bg_color",
       [](const std::string& t) {
         pb::AdMarkLabel m;
         m.set_bg_color(t);
         return ConvertAdMarkLabel(m);
       }},
  };
  // The first two texts pass their length, because building a string from the bare literal would
  // stop at the NUL and leave nothing to test: "ab\0cd" is 5 bytes and must come out as 2
  // characters, while a leading NUL must give an empty string. The third has 13 bytes of UTF-8 and
  // is expected as 7 wide characters; the bytes C3 BC, for example, become U+00FC.
  const std::pair<std::string, std::wstring> cases[] = {
      {std::string("ab\0cd", 5), L"ab"},
      {std::string("\0tail", 5), L""},
      {"Gr\xC3\xBC\xC3\x9F \xE5\xB9\xBF\xE5\x91\x8A", L"Gr\u00FC\u00DF \u5E7F\u544A"},
  };
  for (const TextRow& row : rows) {
    for (const auto& [text, expected] : cases) {
      SCOPED_TRACE(row.key);
      const TZDataPtr node = row.convert(text);
      ASSERT_TRUE(node);
      TZStringAdapterProxy value;
      node->GetString(row.key, &value);
      // Built from pointer and size, not from the pointer alone, so the reported length is tested
      // too. A value of size 5 with a NUL in the middle would differ from L"ab", although both
      // look the same when read up to the NUL.
      EXPECT_EQ(std::wstring(value.ToCString(), value.Size()), expected);
    }
  }
}

}  // namespace
