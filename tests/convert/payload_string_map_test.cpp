// MakeStringAdapter, ConvertStringMap and ConvertExtraData.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Convert/PayloadConverters.h"
#include "Convert/StringAdapterHelper.h"
#include "tests/convert/page_test_support.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;
using UtilTZ::Data::TZValueType;
using UtilTZ::Model::ConvertExtraData;
using UtilTZ::Model::ConvertStringMap;
using UtilTZ::Model::MakeStringAdapter;
using tztest::KeysOf;
using tztest::StringOf;
using tztest::TreeJson;
using tztest::TypeOf;
using namespace std::string_literals;

// Checks how protobuf text and map entries become node strings and object entries.
// MakeStringAdapter turns UTF-8 text into a wide string that ends at the first NUL, and the map
// tests show the same cut for keys and values. ConvertStringMap writes each value as a string,
// while ConvertExtraData unpacks each Any, keeps integers and strings, and turns the integer keys
// into decimal text. For both converters an empty map gives an empty object, and an empty handle
// means that the node itself was not made.
class PayloadStringMapTest : public tztest::ConvertTest {};

TEST_F(PayloadStringMapTest, MakeStringAdapterHoldsOneReferenceAndEndsAtFirstNul) {
  auto value = MakeStringAdapter("abc\0def"s);
  ASSERT_NE(value.p, nullptr);
  // The std::string holds seven characters, and the three before the NUL remain.
  EXPECT_EQ(value->GetLength(), 3u);
  EXPECT_STREQ(value->GetBSTR(), L"abc");
  // A count of 2 after one AddRef shows that the returned holder owned exactly one reference. The
  // Release below restores it, so the holder's own release is the last.
  EXPECT_EQ(value->AddRef(), 2u);
  EXPECT_EQ(value->Release(), 1u);
}

TEST_F(PayloadStringMapTest, MakeStringAdapterReadsUtf8AndEmptyText) {
  // The two bytes C3 BC become the single character U+00FC and C3 9F becomes U+00DF, so six bytes
  // give four wide characters.
  EXPECT_STREQ(MakeStringAdapter("gr\xC3\xBC\xC3\x9F").p->GetBSTR(), L"gr\u00FC\u00DF");
  auto empty = MakeStringAdapter("");
  // Empty text still yields an adapter, of length 0, and not a null pointer.
  ASSERT_NE(empty.p, nullptr);
  EXPECT_EQ(empty->GetLength(), 0u);
}

TEST_F(PayloadStringMapTest, StringMapEntriesBecomeStringsUnderTheirKeys) {
  google::protobuf::Map<std::string, std::string> map;
  map["a"] = "1";
  map["empty"] = "";
  map["z"] = "last";
  const TZDataPtr node = ConvertStringMap(map);
  ASSERT_TRUE(node);
  EXPECT_EQ(TreeJson(node), R"({"a":"1","empty":"","z":"last"})"_json);
  // An empty value is stored as a string entry, not as null and not left out.
  EXPECT_EQ(TypeOf(node, "empty"), TZValueType::String);
}

TEST_F(PayloadStringMapTest, EmptyStringMapGivesEmptyObject) {
  const TZDataPtr node = ConvertStringMap({});
  ASSERT_TRUE(node);
  EXPECT_EQ(TreeJson(node), nlohmann::json::object());
}

TEST_F(PayloadStringMapTest, StringMapKeysAndValuesEndAtTheirFirstNul) {
  google::protobuf::Map<std::string, std::string> map;
  map["key\0tail"s] = "value\0tail"s;
  const TZDataPtr node = ConvertStringMap(map);
  EXPECT_EQ(TreeJson(node), R"({"key":"value"})"_json);
}

// Two keys that are one once cut at their NUL ("a" and "a\0b"): the node
// holds one entry "a", with the value of the one that the map yields later,
// whichever that is, and every other key once. The map's order changes from
// map to map, so maps are made until both orders have been seen; with a
// dozen other keys around the pair the node looks keys up in its index.
TEST_F(PayloadStringMapTest, StringMapKeysThatMeetOnceCutKeepTheLaterValue) {
  // Runs the pair alone, with a few neighbours and with many.
  for (const int others : {0, 3, 14}) {
    SCOPED_TRACE(others);
    bool seen[2] = {false, false};  // indexed by: "a\0b" comes first
    for (int attempt = 0; attempt < 400 && !(seen[0] && seen[1]); ++attempt) {
      google::protobuf::Map<std::string, std::string> map;
      // Swaps the insertion order on each attempt, in addition to the map's own variation, to help
      // both orders turn up within the 400 attempts.
      const bool plainFirst = attempt % 2 == 0;
      map[plainFirst ? "a"s : "a\0b"s] = plainFirst ? "plain" : "cut";
      for (int i = 0; i < others; ++i) map["other" + std::to_string(i)] = std::to_string(i);
      map[plainFirst ? "a\0b"s : "a"s] = plainFirst ? "cut" : "plain";
      std::string later;
      bool cutFirst = false;
      bool plainSeen = false;
      // Walks the map to learn the order it yields. If "a\0b" comes before "a", cutFirst becomes
      // true and later ends as "plain"; in the other order later ends as "cut". The test on the
      // first letter matches both keys of the pair and none of the others.
      for (const auto& entry : map) {
        if (entry.first == "a") plainSeen = true;
        if (entry.first == "a\0b"s) cutFirst = !plainSeen;
        if (entry.first[0] == 'a') later = entry.second;
      }
      seen[cutFirst] = true;

      // The map is not changed between the walk above and this call, so the converter meets the
      // entries in the same order.
      const TZDataPtr node = ConvertStringMap(map);
      ASSERT_TRUE(node);
      const std::vector<std::string> keys = KeysOf(node);
      // The map holds others + 2 entries and the pair shares one key, so with 14 others there are
      // 15 keys.
      EXPECT_EQ(keys.size(), static_cast<std::size_t>(others) + 1);
      EXPECT_EQ(std::count(keys.begin(), keys.end(), "a"), 1);
      EXPECT_EQ(StringOf(node, "a"), later) << "cut key first: " << cutFirst;
      for (int i = 0; i < others; ++i) {
        EXPECT_EQ(StringOf(node, ("other" + std::to_string(i)).c_str()), std::to_string(i));
      }
    }
    // Without this check the test could pass after meeting only one of the two orders.
    EXPECT_TRUE(seen[0] && seen[1]) << "both orders of the pair were met";
  }
}

TEST_F(PayloadStringMapTest, StringMapKeyIsUtf8AndNamesTheSameEntryAsWideText) {
  google::protobuf::Map<std::string, std::string> map;
  map["\xC3\xA9t\xC3\xA9"] = "summer";
  const TZDataPtr node = ConvertStringMap(map);
  TZStringAdapterProxy value;
  // Looks the entry up by wide text: the UTF-8 key of five bytes has to have become the same three
  // characters.
  node->GetString(L"\u00E9t\u00E9", &value);
  EXPECT_STREQ(value.ToCString(), L"summer");
}

TEST_F(PayloadStringMapTest, StringMapReturnsEmptyHandleWhenItsNodeIsNotMade) {
  google::protobuf::Map<std::string, std::string> map;
  map["a"] = "1";
  tzplatform::testing::FailNodeCreations(0, 1);
  EXPECT_FALSE(ConvertStringMap(map));
}

pb::IntegerValue Integer(int value) {
  pb::IntegerValue message;
  message.set_value(value);
  return message;
}

pb::StringValue Text(const std::string& value) {
  pb::StringValue message;
  message.set_value(value);
  return message;
}

TEST_F(PayloadStringMapTest, ExtraDataWritesIntegersAndStringsUnderDecimalKeys) {
  pb::ExtraData message;
  auto& data = *message.mutable_data();
  data[-5] = tztest::Packed(Integer(7));
  data[12] = tztest::Packed(Text("twelve"));
  data[0] = tztest::Packed(Integer(0));
  // The two limits cover the longest decimal keys, and INT_MIN also a number whose positive
  // counterpart does not fit in an int.
  data[INT_MIN] = tztest::Packed(Text("min"));
  data[INT_MAX] = tztest::Packed(Integer(-1));
  const TZDataPtr node = ConvertExtraData(message);
  ASSERT_TRUE(node);
  EXPECT_EQ(TreeJson(node), R"({"-5":7,"12":"twelve","0":0,
                                "-2147483648":"min","2147483647":-1})"_json);
  EXPECT_EQ(TypeOf(node, "-5"), TZValueType::Int32);
  // An integer 0 is written like any other value and is not taken for an empty entry.
  EXPECT_EQ(TypeOf(node, "0"), TZValueType::Int32);
  EXPECT_EQ(TypeOf(node, "12"), TZValueType::String);
}

TEST_F(PayloadStringMapTest, ExtraDataSkipsEntriesOfOtherTypes) {
  pb::ExtraData message;
  auto& data = *message.mutable_data();
  pb::Poster poster;
  poster.set_title("not an extra value");
  // A valid message, but neither an IntegerValue nor a StringValue.
  data[1] = tztest::Packed(poster);
  data[2] = google::protobuf::Any();
  // Only the part after the last "/" names the type.
  data[3] =
      tztest::AnyOf("com.velmora.tavlio.protocol.pb.IntegerValue", Integer(3).SerializeAsString());
  data[4] = tztest::AnyOf("any.host/com.velmora.tavlio.protocol.pb.IntegerValueX",
                          Integer(4).SerializeAsString());
  // There are two slashes here, and the name after the last one matches, so this is the one entry
  // that is kept.
  data[5] = tztest::AnyOf("any.host/prefix/com.velmora.tavlio.protocol.pb.IntegerValue",
                          Integer(5).SerializeAsString());
  const TZDataPtr node = ConvertExtraData(message);
  // Skipped entries leave no key behind, not even one with null.
  EXPECT_EQ(TreeJson(node), R"({"5":5})"_json);
}

TEST_F(PayloadStringMapTest, ExtraDataStringValueEndsAtFirstNul) {
  pb::ExtraData message;
  (*message.mutable_data())[1] = tztest::Packed(Text("cut\0off"s));
  EXPECT_EQ(TreeJson(ConvertExtraData(message)), R"({"1":"cut"})"_json);
}

TEST_F(PayloadStringMapTest, EmptyExtraDataGivesEmptyObject) {
  const TZDataPtr node = ConvertExtraData(pb::ExtraData());
  ASSERT_TRUE(node);
  EXPECT_EQ(TreeJson(node), nlohmann::json::object());
}

TEST_F(PayloadStringMapTest, ExtraDataReturnsEmptyHandleWhenItsNodeIsNotMade) {
  pb::ExtraData message;
  (*message.mutable_data())[1] = tztest::Packed(Integer(1));
  // The first node made is the result object, so the entry in the message is never reached.
  tzplatform::testing::FailNodeCreations(0, 1);
  EXPECT_FALSE(ConvertExtraData(message));
}

}  // namespace
