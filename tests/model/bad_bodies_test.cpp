// Bodies that a broken server or network may hand the model. A body that
// does not parse as a PageResponse is logged at level 4 and delivers
// nothing; one that parses is delivered, and a payload whose bytes do not
// parse is converted with defaults where nothing could be read. Either way
// the model serves the next ask.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Convert/PageConverters.h"
#include "ModelTestSupport.h"
#include "ad_Feed.pb.h"
#include "ad_base.pb.h"
#include "entity.pb.h"
#include "operation.pb.h"
#include "support/TreeJson.h"

namespace tzmodeltest {
namespace {

using nlohmann::json;

constexpr char kPageId[] = "bad";

// ---------------------------------------------------------------- wire bytes

std::string Varint(std::uint64_t value) {
  // Writes seven bits a byte, lowest first, with the high bit set on each byte but the last. 300
  // has the low bits 0x2c and 2 left over, so it becomes ac 02. The loop tests at its end, so 0
  // still gives one byte.
  std::string out;
  do {
    char byte = static_cast<char>(value & 0x7f);
    value >>= 7;
    if (value != 0) byte = static_cast<char>(byte | 0x80);
    out.push_back(byte);
  } while (value != 0);
  return out;
}

enum WireType { kVarint = 0, kFixed64 = 1, kLength = 2, kStartGroup = 3, kEndGroup = 4 };

// The field number sits above the three bits of the wire type: field 3 with kLength is 3 * 8 + 2 =
// 26, the byte 1a. The wire type is a plain int so that a test can also pass values outside the
// enum.
std::string Tag(int field, int wireType) {
  return Varint(static_cast<std::uint64_t>(field) << 3 | static_cast<unsigned>(wireType));
}
// The length is taken from the bytes given, so the result is well formed whatever they hold:
// Field(1, "m") is 0a 01 6d.
std::string Field(int field, const std::string& bytes) {
  return Tag(field, kLength) + Varint(bytes.size()) + bytes;
}
// On the wire a protobuf map is a repeated message with the key as field 1 and the value as field
// 2. The result still has to be wrapped in Field with the number of the map itself.
std::string MapEntry(const std::string& key, const std::string& value) {
  return Field(1, key) + Field(2, value);
}
// `depth` groups of an unknown field, one inside the other.
std::string NestedGroups(int depth) {
  // Since the groups share one field number, the closing tags need no reversing: a depth of 2
  // gives 7b 7b 7c 7c.
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += Tag(15, kStartGroup);
    close += Tag(15, kEndGroup);
  }
  return open + close;
}

const std::string kGarbage("\xff\xff\xff", 3);  // a tag whose varint never ends

// Unpacking an Any compares the full message name after the last slash, so the payload is tried as
// that message and its bytes decide the outcome.
std::string TypeUrl(const char* message) {
  return std::string("type.googleapis.com/com.velmora.tavlio.protocol.pb.") + message;
}

// Sets the value directly, because PackFrom serializes a real message and could not produce broken
// bytes.
google::protobuf::Any AnyOf(const char* message, const std::string& bytes) {
  google::protobuf::Any any;
  any.set_type_url(TypeUrl(message));
  any.set_value(bytes);
  return any;
}

// ---------------------------------------------------------------- fixture

class BadBodyTest : public ModelTest {
 protected:
  BadBodyTest() { model->SetCallback(&callback); }

  // One ask for the page "bad", answered with `body`; returns its id.
  int Answer(const std::string& body) {
    // The reply is queued before the ask goes out; with none queued, the exchange would be
    // answered with an empty body, which parses.
    transport.Add(body);
    const int id = Send(model, PageParams(kPageId));
    Exchange();
    return id;
  }

  // After whatever came before, a good page is asked for and delivered.
  void ExpectNextAskServed() {
    pb::PageResponse page = ResponseWithModules({"good"});
    page.set_has_next_page(true);
    (*page.mutable_page_context())["page_index"] = "5";
    // Counted first, so the check works after a test that delivered nothing as well as after one
    // that left events behind.
    const std::size_t before = callback.events.size();
    const int id = Answer(page.SerializeAsString());
    ASSERT_EQ(callback.events.size(), before + 1);
    EXPECT_EQ(callback.events.back(), ResponseEvent(id));
    EXPECT_TRUE(BoolOf(callback.events.back().data, "real_has_next_page"));
    // Comes from the "page_index" of the context set above, which shows that the cache was updated
    // by this response.
    EXPECT_EQ(model->GetRequestedTotalPageCount(), 5);
    EXPECT_FALSE(model->IsRequesting());
  }

  // Declared before the callback, which is initialized from it; both exist by the time the
  // constructor's body connects them.
  ModelPtr model = NewModel();
  RecordingCallback callback{model};
};

// ---------------------------------------------------------------- bodies that do not parse

struct UnparsableBody {
  // The body is a function rather than a string, so the bytes are built when the case runs and
  // PrintTo can show the name alone.
  const char* name;
  std::string (*body)();
};
void PrintTo(const UnparsableBody& c, std::ostream* os) { *os << c.name; }

std::string Truncated() {
  // The last field is the module, so the cut falls inside it.
  const std::string whole = ResponseWithModules({"module_with_a_long_id"}).SerializeAsString();
  // The id has 21 bytes, so the module announces 23 with its tag and length. After the cut 20 of
  // those remain, and the parser reaches the end of input inside the string.
  return whole.substr(0, whole.size() - 3);
}
// Announces 100 bytes and supplies 5.
std::string LengthPastTheEnd() { return Tag(3, kLength) + Varint(100) + "short"; }
// Wire type 7 is not defined by the encoding, so the parser cannot know how many bytes to skip.
std::string InvalidWireType() { return Tag(1, 7) + Varint(1); }
std::string EndGroupWithoutStart() { return Tag(1, kEndGroup); }
// A 64-bit varint takes at most ten bytes; here the eleventh still says that more follow.
std::string VarintThatNeverEnds() { return Tag(1, kVarint) + std::string(11, '\xff'); }
// The byte c3 opens a two-byte sequence, but 28 is not a continuation byte. The wire structure is
// intact here and in the next three cases, so it is the UTF-8 check on strings that rejects the
// body.
std::string InvalidUtf8InAString() { return Field(5, "report \xc3\x28 id"); }
// The byte ff does not occur anywhere in UTF-8.
std::string InvalidUtf8InAMapKey() { return Field(2, MapEntry("page\xff", "1")); }
// The first two bytes of a three-byte character, with the third missing.
std::string InvalidUtf8InAMapValue() { return Field(2, MapEntry("page_index", "\xe2\x82")); }
// The bytes c0 af are an overlong form of a slash, which UTF-8 forbids.
std::string InvalidUtf8InAModuleId() { return Field(3, Field(1, "mod\xc0\xafule")); }
// Protobuf's default recursion limit is 100 levels, so 200 well-formed groups are still refused.
std::string NestingPastTheLimit() { return NestedGroups(200); }

class UnparsableBodyTest : public BadBodyTest,
                           public ::testing::WithParamInterface<UnparsableBody> {};

TEST_P(UnparsableBodyTest, IsLoggedNotDeliveredAndTheNextAskIsServed) {
  const std::string body = GetParam().body();
  pb::PageResponse probe;
  // Guards the case itself: should a runtime accept these bytes, the test stops here instead of
  // blaming the model.
  ASSERT_FALSE(probe.ParseFromString(body)) << "the case must not parse";

  // At level 4 only the errors are written.
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Error);
  // The level is set before the ask, so lower-level lines of the request are filtered out and a
  // count of one is meaningful. TearDown puts the Warning level back.
  const int id = Answer(body);

  EXPECT_TRUE(callback.events.empty());
  const std::vector<LogLine> lines = logger.Lines();
  // Must be an ASSERT, since the checks below index the first line.
  ASSERT_EQ(lines.size(), 1u);
  // The text and the place are compared as literals, the spelling included, so a change to what
  // the model passes to the logger has to be repeated here.
  EXPECT_EQ(lines[0].text, "requestId=" + std::to_string(id) + ", prase failed");
  EXPECT_FALSE(lines[0].wide);
  EXPECT_EQ(lines[0].line, 379);
  EXPECT_EQ(lines[0].function, "UtilTZ::Model::PageServiceGetPageModel::OnFinish");
  EXPECT_EQ(lines[0].file, "Model\\PageServiceGetPageModel.cpp");
  // No cache update and no merge.
  EXPECT_FALSE(model->GetCachePageContextValue());
  EXPECT_FALSE(StoredModules(kPageId));
  // Were the model still marked as requesting, the next ask would be answered with Pending and
  // queued instead of being sent.
  EXPECT_FALSE(model->IsRequesting());

  ExpectNextAskServed();
}

// GoogleTest builds the test names from these strings, so they must be unique and hold no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Bodies, UnparsableBodyTest,
    ::testing::Values(UnparsableBody{"Truncated", &Truncated},
                      UnparsableBody{"LengthPastTheEnd", &LengthPastTheEnd},
                      UnparsableBody{"InvalidWireType", &InvalidWireType},
                      UnparsableBody{"EndGroupWithoutStart", &EndGroupWithoutStart},
                      UnparsableBody{"VarintThatNeverEnds", &VarintThatNeverEnds},
                      UnparsableBody{"InvalidUtf8InAString", &InvalidUtf8InAString},
                      UnparsableBody{"InvalidUtf8InAMapKey", &InvalidUtf8InAMapKey},
                      UnparsableBody{"InvalidUtf8InAMapValue", &InvalidUtf8InAMapValue},
                      UnparsableBody{"InvalidUtf8InAModuleId", &InvalidUtf8InAModuleId},
                      UnparsableBody{"NestingPastTheLimit", &NestingPastTheLimit}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadBodyTest, QueuedAskIsSentAfterABodyThatDoesNotParse) {
  // One reply is scripted for two exchanges; the second gets the transport's default empty body,
  // which parses and is therefore delivered.
  transport.Add(LengthPastTheEnd());
  Send(model, PageParams(kPageId));
  int queuedId = -1;
  // The first exchange has not run yet, so the model is busy and this ask is held back.
  ASSERT_EQ(model->Request(&queuedId, PageParams("next"), false, false),
            RequestModelResult::Pending);
  Exchange();
  // No OnResponse for the lost body, but the queued ask went out.
  ASSERT_EQ(callback.events.size(), 1u);
  // The id under which the queued ask runs is read from the started event, and the response must
  // later carry the same one.
  const int startedId = callback.events[0].requestId;
  EXPECT_EQ(callback.events[0], StartedEvent(startedId));
  EXPECT_GT(startedId, 0);
  EXPECT_TRUE(model->IsRequesting());

  Exchange();
  // Shows that both asks reached the transport, each once and in the order made, even though the
  // first had no usable answer.
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{kPageId, "next"}));
  EXPECT_EQ(callback.events,
            (std::vector<CallbackEvent>{StartedEvent(startedId), ResponseEvent(startedId)}));
}

// ---------------------------------------------------------------- bodies that parse

// Fields whose wire type does not match the schema are kept aside as
// unknown fields, so the page still parses with those fields at their
// defaults; an unknown group nested well within the limit is skipped.
struct OddWireBody {
  const char* name;
  std::string (*body)();
  // What "has_next_page" should be in the result; `realHasNextPage` is the model's own verdict and
  // can differ from it.
  bool hasNextPage;
  const char* pageContext;  // JSON
  bool realHasNextPage;
};
void PrintTo(const OddWireBody& c, std::ostream* os) { *os << c.name; }

const std::string kTrue = Tag(1, kVarint) + Varint(1);
const std::string kContext = Field(2, MapEntry("page_index", "4"));
const std::string kModule = Field(3, Field(1, "m"));

// Field 1 is a bool, so three text bytes do not match its type and the flag stays false, while the
// context and the module are still read.
std::string FlagAsLengthDelimited() { return Field(1, "abc") + kContext + kModule; }
// The modules are lost here, which is enough to turn the real flag to false although the plain
// flag is true.
std::string ModulesAsVarint() { return kTrue + kContext + Tag(3, kVarint) + Varint(1); }
std::string PageContextAsFixed64() {
  // Eight bytes are exactly one fixed64 value, so the parser is back in step when it reaches the
  // module.
  return kTrue + Tag(2, kFixed64) + std::string(8, '\x01') + kModule;
}
// The groups stand before the context and the module, so reading those two proves that the parser
// picked up again after skipping them.
std::string NestingWithinTheLimit() { return kTrue + NestedGroups(50) + kContext + kModule; }
std::string KeyRepeatedOnTheWire() {
  // The later entry of one key wins, as for any protobuf map.
  return kTrue + kContext + Field(2, MapEntry("page_index", "9")) + kModule;
}

class OddWireBodyTest : public BadBodyTest, public ::testing::WithParamInterface<OddWireBody> {};

TEST_P(OddWireBodyTest, IsDeliveredWithTheFieldsThatCouldBeRead) {
  const int id = Answer(GetParam().body());
  ASSERT_EQ(callback.events, (std::vector<CallbackEvent>{ResponseEvent(id)}));
  // Keeps a handle of its own, because ExpectNextAskServed later adds to the event list and may
  // move its elements.
  const TZDataPtr result = callback.events[0].data;
  EXPECT_EQ(BoolOf(result, "has_next_page"), GetParam().hasNextPage);
  EXPECT_EQ(tztest::TreeJson(Child(result, "page_context")), json::parse(GetParam().pageContext));
  EXPECT_EQ(BoolOf(result, "real_has_next_page"), GetParam().realHasNextPage);
  ExpectNextAskServed();
}

// The last column is true in the two cases where the flag, a "page_index" and a module are all
// read. In each of the other three one of them is lost, and the result is false.
INSTANTIATE_TEST_SUITE_P(
    Bodies, OddWireBodyTest,
    ::testing::Values(OddWireBody{"FlagAsLengthDelimited", &FlagAsLengthDelimited, false,
                                  R"({"page_index": "4"})", false},
                      OddWireBody{"ModulesAsVarint", &ModulesAsVarint, true,
                                  R"({"page_index": "4"})", false},
                      OddWireBody{"PageContextAsFixed64", &PageContextAsFixed64, true, "{}", false},
                      OddWireBody{"NestingWithinTheLimit", &NestingWithinTheLimit, true,
                                  R"({"page_index": "4"})", true},
                      OddWireBody{"KeyRepeatedOnTheWire", &KeyRepeatedOnTheWire, true,
                                  R"({"page_index": "9"})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadBodyTest, ModulesOfAWrongWireTypeReachNoPage) {
  Answer(ModulesAsVarint());
  // The handle is empty, not an array of length zero: without modules nothing is written to the
  // store for this page.
  EXPECT_FALSE(StoredModules(kPageId));
}

TEST_F(BadBodyTest, HugeMapIsDeliveredWhole) {
  constexpr int kEntries = 100000;
  pb::PageResponse page = ResponseWithModules({"m"});
  page.set_has_next_page(true);
  auto& context = *page.mutable_page_context();
  for (int i = 0; i < kEntries; ++i)
    context["key" + std::to_string(i)] = "value" + std::to_string(i);
  // A number different from the loop's bounds, so the page count checked below can come from this
  // entry alone.
  context["page_index"] = "77";

  Answer(page.SerializeAsString());
  ASSERT_EQ(callback.events.size(), 1u);
  const TZDataPtr delivered = Child(callback.events[0].data, "page_context");
  const TZDataPtr cached = model->GetCachePageContextValue();
  for (const TZDataPtr& node : {delivered, cached}) {
    ASSERT_TRUE(node);
    unsigned count = 0;
    node->GetCount(&count);
    // The generated entries and "page_index" together make 100001.
    EXPECT_EQ(count, static_cast<unsigned>(kEntries + 1));
    EXPECT_EQ(StringOf(node, "key0"), "value0");
    EXPECT_EQ(StringOf(node, "key99999"), "value99999");
  }
  // The contents agree by now, so this asks that the host and the model's cache hold separate
  // nodes and not one shared tree.
  EXPECT_NE(delivered, cached);
  EXPECT_EQ(model->GetRequestedTotalPageCount(), 77);
  EXPECT_TRUE(BoolOf(callback.events[0].data, "real_has_next_page"));
  ExpectNextAskServed();
}

// ---------------------------------------------------------------- Any payloads that do not parse

// A block of a one-module page whose payload's bytes are given.
struct GarbagePayload {
  const char* name;
  // Builds the block around the given bytes, so the same builder also yields the version with an
  // empty payload to compare with.
  pb::Block (*block)(const std::string& payload);
  // From the converted block to the object made from the payload.
  std::vector<std::string> path;
  // JSON of that object, from the converters' key tables; null: the same as
  // for a payload of no bytes at all (every field at its default).
  const char* expected;
  // Stands last with a default, so a case names its bytes only when it needs others than the plain
  // garbage.
  std::string payload = kGarbage;
};
void PrintTo(const GarbagePayload& c, std::ostream* os) { *os << c.name; }

// The block type and the message name are set independently, so a caller has to pass a matching
// pair.
pb::Block BlockOf(pb::BlockType type, const char* message, const std::string& payload) {
  pb::Block block;
  block.set_block_type(type);
  *block.mutable_data() = AnyOf(message, payload);
  return block;
}
pb::Block PosterBlock(const std::string& p) { return BlockOf(pb::BLOCK_TYPE_POSTER, "Poster", p); }
pb::Block TitleBlock(const std::string& p) { return BlockOf(pb::BLOCK_TYPE_TITLE, "Title", p); }
pb::Block RichTitleBlock(const std::string& p) {
  return BlockOf(pb::BLOCK_TYPE_RICH_TITLE, "RichTitle", p);
}
pb::Block AdFeedInfoBlock(const std::string& p) {
  return BlockOf(pb::BLOCK_TYPE_AD_FEED_INFO, "AdFeedInfo", p);
}
pb::Block OperationBlock(const std::string& p) {
  pb::Block block;
  block.set_block_type(pb::BLOCK_TYPE_POSTER);
  // The key 5 comes back as the text "5" in the path of the OperationAction case. The block's own
  // data is left unset, so the bad bytes are in the operation alone.
  pb::Operation& operation = (*block.mutable_operation_map())[5];
  operation.set_operation_type(pb::OPERATION_TYPE_ACTION);
  *operation.mutable_operation() = AnyOf("Action", p);
  return block;
}

pb::Block FeedBlock(const pb::AdFeedInfo& feed) {
  pb::Block block;
  block.set_block_type(pb::BLOCK_TYPE_AD_FEED_INFO);
  // The feed is packed properly. The block's payload therefore parses, and the damage sits one
  // level deeper, in the Any inside the feed.
  block.mutable_data()->PackFrom(feed);
  return block;
}
pb::Block FeedPosterBlock(pb::AdFeedDataType type, const char* message, const std::string& p) {
  pb::AdFeedInfo feed;
  feed.set_data_type(type);
  *feed.mutable_data() = AnyOf(message, p);
  return FeedBlock(feed);
}
pb::Block AdImageBlock(const std::string& p) {
  return FeedPosterBlock(pb::AD_FEED_DATA_TYPE_IMAGE_POSTER, "AdFeedImagePoster", p);
}
pb::Block AdVideoBlock(const std::string& p) {
  return FeedPosterBlock(pb::AD_FEED_DATA_TYPE_VIDEO_POSTER, "AdFeedVideoPoster", p);
}
pb::Block AdFocusBlock(const std::string& p) {
  return FeedPosterBlock(pb::AD_FEED_DATA_TYPE_FOCUS_POSTER, "AdFocusPoster", p);
}
pb::Block FeedActionBlock(pb::AdActionType type, const char* message, const std::string& p) {
  pb::AdFeedInfo feed;
  // The key 1 must agree with the "1" in the paths of the two action cases.
  pb::AdAction& action = (*feed.mutable_action_dict())[1];
  action.set_action_type(type);
  *action.mutable_data() = AnyOf(message, p);
  return FeedBlock(feed);
}
pb::Block AdWebBlock(const std::string& p) {
  return FeedActionBlock(pb::AD_ACTION_TYPE_OPEN_H5, "AdWebAction", p);
}
pb::Block AdDownloadBlock(const std::string& p) {
  return FeedActionBlock(pb::AD_ACTION_TYPE_DOWNLOAD, "AdDownloadAction", p);
}

pb::PageResponse PageWithBlock(const pb::Block& block) {
  // One module, one section and one block, which is why the lookups below use index 0 throughout.
  pb::PageResponse page = ResponseWithModules({"m"});
  *page.mutable_modules(0)->add_sections()->mutable_block_list()->add_blocks() = block;
  return page;
}

// Follows object keys and not array positions. After the first missing key the handle stays empty
// to the end, so a wrong path gives an empty result and no crash.
TZDataPtr Walk(TZDataPtr node, const std::vector<std::string>& path) {
  for (const std::string& key : path) {
    TZDataPtr next;
    if (node) node->GetChild(key.c_str(), &next.Visitor());
    node = next;
  }
  return node;
}

// Sections and blocks are arrays, so each Walk is followed by GetChildAt; a level that is absent
// leaves the final handle empty.
TZDataPtr FirstBlock(const TZDataPtr& module) {
  TZDataPtr blocks = Walk(module, {"sections"});
  TZDataPtr section, block;
  if (blocks) blocks->GetChildAt(0, &section.Visitor());
  blocks = Walk(section, {"block_list", "blocks"});
  if (blocks) blocks->GetChildAt(0, &block.Visitor());
  return block;
}

class GarbagePayloadTest : public BadBodyTest,
                           public ::testing::WithParamInterface<GarbagePayload> {};

TEST_P(GarbagePayloadTest, IsDeliveredWithDefaultsWhereNothingCouldBeRead) {
  const GarbagePayload& c = GetParam();
  const int id = Answer(PageWithBlock(c.block(c.payload)).SerializeAsString());
  ASSERT_EQ(callback.events, (std::vector<CallbackEvent>{ResponseEvent(id)}));

  // The block is read back from the store and not from the delivered result, so this covers the
  // merge as well as the conversion.
  const TZDataPtr converted = Walk(FirstBlock(StoredModuleAt(kPageId, 0)), c.path);
  ASSERT_TRUE(converted) << "the payload's key is written";
  if (c.expected != nullptr) {
    EXPECT_EQ(tztest::TreeJson(converted), json::parse(c.expected));
  } else {
    // An empty payload parses as a message with its fields at their defaults. Converting it
    // directly, without transport or store, gives the tree to compare with, so long feed objects
    // need not be spelled out.
    const pb::PageResponse empty = PageWithBlock(c.block(std::string()));
    const TZDataPtr defaults =
        Walk(FirstBlock(UtilTZ::Model::ConvertModule(empty.modules(0))), c.path);
    // Without this, a path that is wrong for the reference tree would not be reported as such.
    ASSERT_TRUE(defaults);
    EXPECT_EQ(tztest::TreeJson(converted), tztest::TreeJson(defaults));
  }
  ExpectNextAskServed();
}

// These tables list each key of the object, since the converters are expected to write a key even
// when its value could not be read.
const char kDefaultPoster[] =
    R"({"title": "", "sub_title": "", "third_title": "", "image_url": "", "picture_ratio": 0})";
const char kDefaultTitle[] = R"({"title": "", "sub_title": ""})";
const char kDefaultRichTitle[] =
    R"({"left_image": "", "right_image": "", "title": {"title": "", "sub_title": ""}})";
const char kDefaultWebAction[] = R"({"url": "", "webview_type": 0,
    "dst_link_url_append_params": {}, "package_name": "", "landing_url_valid": false})";
const char kDefaultDownloadAction[] = R"({"download_type": 0, "download_url": "",
    "package_name": "", "app_icon_url": "", "app_name": "", "version_code": 0, "channel_id": "",
    "auto_download": false, "auto_install": false,
    "reminder": {"remind_install_type": false, "remind_time": 0, "remind_title": ""}})";

// A path leads to the object built from the bad bytes: "data" for a block's payload, "data",
// "data" for a poster inside a feed, and "data", "action_dict", "1", "data" for an action inside
// one.
INSTANTIATE_TEST_SUITE_P(
    Payloads, GarbagePayloadTest,
    ::testing::Values(GarbagePayload{"Poster", &PosterBlock, {"data"}, kDefaultPoster},
                      GarbagePayload{"Title", &TitleBlock, {"data"}, kDefaultTitle},
                      GarbagePayload{"RichTitle", &RichTitleBlock, {"data"}, kDefaultRichTitle},
                      GarbagePayload{"AdFeedInfo", &AdFeedInfoBlock, {"data"}, nullptr},
                      GarbagePayload{"OperationAction",
                                     &OperationBlock,
                                     {"operation_map", "5", "operation"},
                                     R"({"url": ""})"},
                      GarbagePayload{"AdFeedImagePoster", &AdImageBlock, {"data", "data"}, nullptr},
                      GarbagePayload{"AdFeedVideoPoster", &AdVideoBlock, {"data", "data"}, nullptr},
                      GarbagePayload{"AdFocusPoster", &AdFocusBlock, {"data", "data"}, nullptr},
                      GarbagePayload{"AdWebAction",
                                     &AdWebBlock,
                                     {"data", "action_dict", "1", "data"},
                                     kDefaultWebAction},
                      GarbagePayload{"AdDownloadAction",
                                     &AdDownloadBlock,
                                     {"data", "action_dict", "1", "data"},
                                     kDefaultDownloadAction},
                      // What was read before the bytes went bad is kept.
                      GarbagePayload{"PosterReadUpToTheGarbage",
                                     &PosterBlock,
                                     {"data"},
                                     R"({"title": "kept", "sub_title": "", "third_title": "",
                           "image_url": "", "picture_ratio": 0})",
                                     Field(1, "kept") + kGarbage},
                      // A string that fails the runtime's UTF-8 check stays in the
                      // unpacked message; its invalid byte becomes U+FFFD in the tree.
                      GarbagePayload{"PosterWithInvalidUtf8",
                                     &PosterBlock,
                                     {"data"},
                                     R"({"title": "ab\ufffdcd", "sub_title": "", "third_title": "",
                           "image_url": "", "picture_ratio": 0})",
                                     Field(1,
                                           "ab\xff"
                                           "cd")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadBodyTest, ExtraDataWithGarbageValuesGivesDefaults) {
  // The page has no modules, so the test is about the extra data alone. The integer keys 1 and -2
  // become the texts "1" and "-2" in the tree, and the message named in each Any decides whether
  // its default is 0 or an empty string.
  pb::PageResponse page;
  (*page.mutable_extra_data()->mutable_data())[1] = AnyOf("IntegerValue", kGarbage);
  (*page.mutable_extra_data()->mutable_data())[-2] = AnyOf("StringValue", kGarbage);
  const int id = Answer(page.SerializeAsString());
  ASSERT_EQ(callback.events, (std::vector<CallbackEvent>{ResponseEvent(id)}));
  EXPECT_EQ(tztest::TreeJson(Child(callback.events[0].data, "extra_any_data")),
            json::parse(R"({"1": 0, "-2": ""})"));
  ExpectNextAskServed();
}

}  // namespace
}  // namespace tzmodeltest
