// Wire rules of the protocol as the library relies on them: Any payload
// recognition, proto3 defaults, open enumerations, unknown fields, UTF-8
// checks, duplicate map keys and the protocol's own spellings.
#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "ad_Feed.pb.h"
#include "ad_base.pb.h"
#include "entity.pb.h"
#include "operation.pb.h"
#include "page_list.pb.h"
#include "service/page_rpc.pb.h"

namespace {

namespace pb = com::velmora::tavlio::protocol::pb;
using google::protobuf::Any;
using google::protobuf::DescriptorPool;

// Appends a varint to `out`.
void PutVarint(std::uint64_t value, std::string* out) {
  // Writes seven bits per byte, lowest group first, with the top bit set on each byte that has a
  // successor. 300 is written as 0xAC 0x02.
  while (value >= 0x80) {
    // The cast keeps the low eight bits; the higher bits are still in value and follow in later
    // rounds.
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  // Runs for zero too, so the value 0 takes one byte and not none.
  out->push_back(static_cast<char>(value));
}

void PutLengthDelimited(int field, const std::string& bytes, std::string* out) {
  // A tag is the field number shifted left by three, plus the wire type; 2 means length-delimited.
  // Field 5 gives 5 * 8 + 2 = 42, the single byte 0x2A.
  PutVarint(static_cast<std::uint64_t>(field) << 3 | 2, out);
  PutVarint(bytes.size(), out);
  out->append(bytes);
}

TEST(AnyPayload, TypeUrlMatchesOnTheFullNameAfterTheLastSlash) {
  pb::Title title;
  title.set_title("t");
  struct Case {
    const char* typeUrl;
    bool isTitle;
  } cases[] = {
      {"type.googleapis.com/com.velmora.tavlio.protocol.pb.Title", true},
      {"example.org/any/prefix/com.velmora.tavlio.protocol.pb.Title", true},
      {"/com.velmora.tavlio.protocol.pb.Title", true},
      {"com.velmora.tavlio.protocol.pb.Title", false},  // no "/"
      {"type.googleapis.com/com.velmora.tavlio.protocol.pb.Poster", false},
      {"type.googleapis.com/com.velmora.tavlio.protocol.pb.Title/", false},
      {"", false},
  };
  // The value bytes are the same in each case, so the type URL alone decides the answer. Whatever
  // stands before the last slash is ignored, but a slash must be there, and one at the end leaves
  // no type name after it.
  for (const Case& c : cases) {
    Any any;
    any.set_type_url(c.typeUrl);
    any.set_value(title.SerializeAsString());
    EXPECT_EQ(any.Is<pb::Title>(), c.isTitle) << c.typeUrl;
  }
  EXPECT_FALSE(Any().Is<pb::Title>());
}

// Covers a payload at one level and then at two: a poster packed in a feed, which is itself packed
// in another Any.
TEST(AnyPayload, AdvertisingPayloadsPackAndUnpack) {
  pb::AdWebAction web;
  web.set_url("https://ads.example/landing");
  pb::AdAction action;
  action.set_action_type(pb::AdActionType(1));
  // PackFrom stores a serialized copy together with the type URL, so the message must be filled in
  // before it is packed; later changes to it do not reach the Any.
  action.mutable_data()->PackFrom(web);

  pb::AdAction parsedAction;
  ASSERT_TRUE(parsedAction.ParseFromString(action.SerializeAsString()));
  ASSERT_TRUE(parsedAction.data().Is<pb::AdWebAction>());
  pb::AdWebAction unpackedWeb;
  ASSERT_TRUE(parsedAction.data().UnpackTo(&unpackedWeb));
  EXPECT_EQ(unpackedWeb.url(), "https://ads.example/landing");

  pb::AdFeedInfo feed;
  feed.set_data_type(pb::AdFeedDataType(1));
  pb::AdFeedImagePoster poster;
  // The value does not fit in 32 bits, so a field narrowed to 32 bits would fail the comparison
  // below.
  poster.mutable_ad_remarkting_item()->set_remarking_delay_time(5000000000LL);
  feed.mutable_order_item()->set_order_id("order-1");
  feed.mutable_data()->PackFrom(poster);
  Any outer;
  outer.PackFrom(feed);

  pb::AdFeedInfo unpackedFeed;
  ASSERT_TRUE(outer.Is<pb::AdFeedInfo>());
  ASSERT_TRUE(outer.UnpackTo(&unpackedFeed));
  ASSERT_TRUE(unpackedFeed.data().Is<pb::AdFeedImagePoster>());
  pb::AdFeedImagePoster unpackedPoster;
  ASSERT_TRUE(unpackedFeed.data().UnpackTo(&unpackedPoster));
  EXPECT_EQ(unpackedPoster.ad_remarkting_item().remarking_delay_time(), 5000000000LL);
  EXPECT_EQ(unpackedFeed.order_item().order_id(), "order-1");
}

// proto3 does not send an enumeration field that holds zero. Since zero is BLOCK_TYPE_POSTER here,
// a reader cannot tell a block without a type from a poster block and must treat both as a poster.
TEST(Proto3Defaults, AbsentZeroEnumerationsAreRealChoices) {
  pb::Block block;
  pb::Poster poster;
  poster.set_title("p");
  block.mutable_data()->PackFrom(poster);
  pb::Block parsed;
  ASSERT_TRUE(parsed.ParseFromString(block.SerializeAsString()));
  EXPECT_EQ(parsed.block_type(), pb::BLOCK_TYPE_POSTER);
  EXPECT_TRUE(parsed.data().Is<pb::Poster>());

  pb::Operation operation;
  EXPECT_EQ(operation.operation_type(), pb::OPERATION_TYPE_ACTION);
}

TEST(OpenEnumerations, UndeclaredNumberSurvivesParseAndSerialize) {
  std::string wire;
  // Field 1 with wire type 0 gives the tag byte 0x08, and 30 follows as 0x1E.
  PutVarint(1 << 3 | 0, &wire);  // block_type, varint
  PutVarint(30, &wire);
  pb::Block block;
  ASSERT_TRUE(block.ParseFromString(wire));
  // The number is kept as it came, so code that switches on this enumeration must expect values
  // without a name. The test needs a number that the schema does not declare; if 30 gets a name,
  // choose another.
  EXPECT_EQ(static_cast<int>(block.block_type()), 30);
  pb::Block again;
  ASSERT_TRUE(again.ParseFromString(block.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(again.block_type()), 30);
}

TEST(UnknownFields, ReservedNumberIsKeptThroughParseAndSerialize) {
  std::string wire;
  // Field 9 is written before field 8 on purpose or not, a parser accepts fields in any order.
  PutLengthDelimited(9, "block-1", &wire);     // block_id
  PutLengthDelimited(8, "old-report", &wire);  // reserved "report_id"
  pb::Block block;
  ASSERT_TRUE(block.ParseFromString(wire));
  EXPECT_EQ(block.block_id(), "block-1");
  const std::string out = block.SerializeAsString();
  // The payload of an unknown field is kept as raw bytes, so its text can be searched for in the
  // output.
  EXPECT_NE(out.find("old-report"), std::string::npos);
  EXPECT_EQ(block.GetReflection()->GetUnknownFields(block).field_count(), 1);
}

TEST(Utf8, InvalidTextInAStringFieldFailsTheWholeParse) {
  std::string wire;
  PutVarint(1 << 3 | 0, &wire);  // has_next_page
  PutVarint(1, &wire);
  // The length counts four letters and two bytes that cannot occur in UTF-8. The field before it
  // is well formed, which shows that one bad string rejects the whole message.
  PutLengthDelimited(5, std::string("page\xff\xfe", 6), &wire);  // report_page_id
  pb::PageResponse response;
  EXPECT_FALSE(response.ParseFromString(wire));

  std::string valid;
  PutLengthDelimited(5, "page-\xc3\xa9", &valid);
  // ParseFromString clears the message first, so nothing from the failed parse can affect this
  // result. The two bytes after the hyphen form one valid character.
  EXPECT_TRUE(response.ParseFromString(valid));
  EXPECT_EQ(response.report_page_id(), "page-\xc3\xa9");
}

TEST(Maps, KeySentTwiceKeepsTheLastValue) {
  // On the wire a map entry is a small message with the key as field 1 and the value as field 2,
  // and the map field repeats once per entry.
  auto entry = [](const std::string& key, const std::string& value) {
    std::string bytes;
    PutLengthDelimited(1, key, &bytes);
    PutLengthDelimited(2, value, &bytes);
    return bytes;
  };
  std::string wire;
  PutLengthDelimited(2, entry("page_index", "1"), &wire);  // page_context
  PutLengthDelimited(2, entry("page_index", "2"), &wire);
  pb::PageResponse response;
  ASSERT_TRUE(response.ParseFromString(wire));
  // The second entry replaces the first without an error, so a sender's duplicate key is not
  // reported.
  ASSERT_EQ(response.page_context().size(), 1u);
  EXPECT_EQ(response.page_context().at("page_index"), "2");
}

// The protocol's own spellings travel in the descriptors and become data
// tree keys; they must stand exactly as they are.
TEST(ProtocolNames, UnusualSpellingsAreKept) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const std::string p = "com.velmora.tavlio.protocol.pb.";
  // Enumeration values are found only in files already built from the
  // generated database, so build the files that declare them first.
  for (const char* file : {"operation.proto", "page_list.proto", "common_ui.proto", "entity.proto",
                           "video_board.proto"}) {
    ASSERT_NE(pool->FindFileByName(file), nullptr) << file;
  }
  for (const char* message : {"AdRemarktingItem", "ADVideoInfo"}) {
    EXPECT_NE(pool->FindMessageTypeByName(p + message), nullptr) << message;
  }
  for (const char* value :
       {"REFRESG_TRIGGER_TYPE_NONE", "REFRESG_TRIGGER_TYPE_POLL", "REFRESG_TRIGGER_EXPOSURE",
        "REFRESG_TRIGGER_JSAPI_EVENT", "HORT_STRIP_LONG_BLOCK_STYLE_TYPE_DEFAULT",
        "VIDEO_POSTER_BLOCK_STYLE_TYPE_COMMING", "BLOCK_TYPE_HOWTO_HOT_WORK",
        "Rich_TITLE_BLOCK_STYLE_TYPE_ALL", "BLOCK_TYPE_DETAIL_DETAIL_COMMENT_WRITE",
        "MULTI_CAROUSEL_POSTER_STYLE_TYPE_DEFAULT", "USER_CENTER_TAG_TYPE_UNKNOW",
        "SCREEN_TRAIL_UNSPECIFIED", "SCREEN_TRAIL_MAX", "VIDEO_BOARD_TAG_TEXT_TYPE_GEME"}) {
    // An enumeration value's full name sits beside its type, not inside it, so the package is
    // followed directly by the value name.
    EXPECT_NE(pool->FindEnumValueByName(p + value), nullptr) << value;
  }
  EXPECT_NE(pool->FindEnumTypeByName(p + "OPERATION_PAGE_TITLE_UI_TYPE"), nullptr);
  // Field names are matched exactly: "shareItem" and "share_item" both occur, in different
  // messages, and are not interchangeable.
  struct Field {
    const char* message;
    const char* field;
  } fields[] = {
      {"AdFeedImagePoster", "shareItem"},
      {"AdFocusPoster", "share_item"},
      {"AdRemarktingItem", "remarking_delay_time"},
      {"DetailCommentWrite", "is_writeable"},
      {"DetailBizUiInfo", "hideSection"},
      {"VideoDetailEyeProtectInfo", "shouldShowEyeProtectedBanner"},
      {"HowToHotWord", "lineCount"},
      {"HowToHotWord", "bgImageUrl"},
  };
  for (const Field& f : fields) {
    const auto* message = pool->FindMessageTypeByName(p + f.message);
    ASSERT_NE(message, nullptr) << f.message;
    EXPECT_NE(message->FindFieldByName(f.field), nullptr) << f.message << "." << f.field;
  }
  const auto* modules =
      pool->FindMessageTypeByName(p + "GetNewLineResponse")->FindFieldByName("modules");
  ASSERT_NE(modules, nullptr);
  // Despite the plural name the field holds a single value. Making it repeated would change its
  // generated accessors and the shape of the data built from it.
  EXPECT_FALSE(modules->is_repeated());
}

}  // namespace
