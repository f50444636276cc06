// ConvertBlock and ConvertBlockList: key order, payload selection by block
// type, int32-keyed maps and the corner entries of "mark_label_list_map".
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Convert/AdFeedConverters.h"
#include "Convert/PageConverters.h"
#include "Convert/PayloadConverters.h"
#include "page_test_support.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZValueType;
using namespace UtilTZ::Model;
using tztest::ChildOf;
using tztest::KeysOf;
using tztest::TreeJson;
using tztest::TypeOf;
using tzplatform::testing::FailNodeCreations;
using tzplatform::testing::NodeFilter;
using Keys = std::vector<std::string>;
using nlohmann::json;

class PageBlockTest : public tztest::ConvertTest {};

pb::MarkLabel MakeLabel(int position, const std::string& text) {
  pb::MarkLabel label;
  label.set_position(position);
  label.set_prime_text(text);
  return label;
}

// The labels are copied into the list in the order given, so the callers decide which label sits
// at which index.
pb::MarkLabelList Labels(const std::vector<pb::MarkLabel>& labels) {
  pb::MarkLabelList list;
  for (const auto& label : labels) *list.add_mark_label_list() = label;
  return list;
}

// The expected value comes from ConvertMarkLabel itself. The corner tests therefore check which
// label lands under which key, not how a label is converted.
json LabelJson(int position, const std::string& text) {
  return TreeJson(ConvertMarkLabel(MakeLabel(position, text)));
}

TEST_F(PageBlockTest, DefaultBlockWritesItsKeysInTableOrder) {
  const TZDataPtr node = ConvertBlock(pb::Block());
  ASSERT_TRUE(node);
  // Key order needs its own check through KeysOf, because comparing json objects ignores it.
  // "data" is not among the keys, as this block holds no payload.
  EXPECT_EQ(KeysOf(node), (Keys{"block_type", "block_style_type", "css_struct", "operation_map",
                                "mark_label_list_map", "report_dict", "block_id"}));
  EXPECT_EQ(TreeJson(node), R"({"block_type":0,"block_style_type":0,
      "css_struct":{"css_name":"","extra_data":{}},"operation_map":{},
      "mark_label_list_map":{},"report_dict":{},"block_id":""})"_json);
}

TEST_F(PageBlockTest, BlockWritesItsFields) {
  pb::Block block;
  block.set_block_type(pb::BLOCK_TYPE_TITLE);
  block.set_block_style_type(7);
  block.mutable_css_struct()->set_css_name("c");
  // The payload must match block type 1, or "data" would be left out of the expected keys.
  pb::Title title;
  title.set_title("T");
  *block.mutable_data() = tztest::Packed(title);
  // The two map entries get a filled and a default operation, under a negative and a positive key,
  // so a mix-up between entries would show.
  pb::Operation click;
  click.set_operation_type(pb::OPERATION_TYPE_SHARE);
  (*block.mutable_operation_map())[-1] = click;
  (*block.mutable_operation_map())[100] = pb::Operation();
  (*block.mutable_report_dict())["pos"] = "1";
  block.set_block_id("b1");
  const TZDataPtr node = ConvertBlock(block);
  // A payload is written between "css_struct" and "operation_map". The tests that count node
  // creations depend on this place.
  EXPECT_EQ(KeysOf(node),
            (Keys{"block_type", "block_style_type", "css_struct", "data", "operation_map",
                  "mark_label_list_map", "report_dict", "block_id"}));
  const json operation = TreeJson(ConvertOperation(click));
  const json empty = TreeJson(ConvertOperation(pb::Operation()));
  EXPECT_EQ(TreeJson(node),
            (json{{"block_type", 1},
                  {"block_style_type", 7},
                  {"css_struct", {{"css_name", "c"}, {"extra_data", json::object()}}},
                  {"data", {{"title", "T"}, {"sub_title", ""}}},
                  {"operation_map", {{"-1", operation}, {"100", empty}}},
                  {"mark_label_list_map", json::object()},
                  {"report_dict", {{"pos", "1"}}},
                  {"block_id", "b1"}}));
}

pb::Poster SamplePoster() {
  pb::Poster poster;
  poster.set_title("P");
  // 1.5 has an exact binary form, so the value does not change when a float is widened to double.
  poster.set_picture_ratio(1.5f);
  return poster;
}

pb::Title SampleTitle() {
  pb::Title title;
  title.set_title("T");
  title.set_sub_title("S");
  return title;
}

pb::RichTitle SampleRichTitle() {
  pb::RichTitle rich;
  rich.set_left_image("L");
  *rich.mutable_title() = SampleTitle();
  return rich;
}

pb::AdFeedInfo SampleAdFeed() {
  pb::AdFeedInfo ad;
  ad.set_feed_style(static_cast<pb::AdFeedStyle>(2));
  ad.set_data_type(static_cast<pb::AdFeedDataType>(1));
  return ad;
}

// Only the payload type of the block's own row is read.
TEST_F(PageBlockTest, PayloadSelectionByBlockType) {
  struct Case {
    const char* name;
    // A plain int lets the table hold 500, which the enum does not declare.
    int blockType;
    // The Any carries a type url next to the bytes, so a case can pair a block type with a payload
    // of another type.
    google::protobuf::Any data;
    json expected;  // null: no "data"
  };
  // Type 3 with a packed RichTitle gives "data", while type 3 with a Title gives none, even though
  // both are known payloads. In the url cases the message name is what follows the last slash:
  // "cdn.example/x/y/" in front of it is accepted, but a url with no slash at all is not matched.
  const std::vector<Case> cases = {
      {"poster", 0, tztest::Packed(SamplePoster()), TreeJson(ConvertPoster(SamplePoster()))},
      {"title", 1, tztest::Packed(SampleTitle()), TreeJson(ConvertTitle(SampleTitle()))},
      {"rich title", 3, tztest::Packed(SampleRichTitle()),
       TreeJson(ConvertRichTitle(SampleRichTitle()))},
      {"ad feed", 16, tztest::Packed(SampleAdFeed()), TreeJson(ConvertAdFeedInfo(SampleAdFeed()))},
      {"ad feed type holding a poster", 16, tztest::Packed(SamplePoster()), nullptr},
      {"poster type holding a title", 0, tztest::Packed(SampleTitle()), nullptr},
      {"title type holding a rich title", 1, tztest::Packed(SampleRichTitle()), nullptr},
      {"rich title type holding a title", 3, tztest::Packed(SampleTitle()), nullptr},
      {"type 2 holding a poster", 2, tztest::Packed(SamplePoster()), nullptr},
      {"undeclared type holding a poster", 500, tztest::Packed(SamplePoster()), nullptr},
      {"title type with empty any", 1, google::protobuf::Any(), nullptr},
      {"other url prefix", 0,
       tztest::AnyOf("cdn.example/x/y/com.velmora.tavlio.protocol.pb.Poster",
                     SamplePoster().SerializeAsString()),
       TreeJson(ConvertPoster(SamplePoster()))},
      {"url without slash", 0,
       tztest::AnyOf("com.velmora.tavlio.protocol.pb.Poster", SamplePoster().SerializeAsString()),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Block block;
    // The number is cast unchecked, and the block_type check below expects it back unchanged, 500
    // included.
    block.set_block_type(static_cast<pb::BlockType>(c.blockType));
    *block.mutable_data() = c.data;
    const json node = TreeJson(ConvertBlock(block));
    EXPECT_EQ(node["block_type"], c.blockType);
    if (c.expected.is_null()) {
      // The key itself must be absent. A null value under "data" has another meaning: the payload
      // was chosen but its node could not be made.
      EXPECT_FALSE(node.contains("data"));
    } else {
      EXPECT_EQ(node["data"], c.expected);
    }
  }
}

// The second byte announces 9 bytes of text, but only the 5 of "short" follow, so parsing fails.
// The type url still selects the poster, and the result is an object with all five poster keys.
// Only the keys are checked, not what the fields hold after the failed parse.
TEST_F(PageBlockTest, PayloadThatDoesNotParseIsStillConverted) {
  pb::Block block;
  block.set_block_type(pb::BLOCK_TYPE_POSTER);
  *block.mutable_data() =
      tztest::AnyOf("type.googleapis.com/com.velmora.tavlio.protocol.pb.Poster", "\x0a\x09short");
  const TZDataPtr node = ConvertBlock(block);
  ASSERT_EQ(TypeOf(node, "data"), TZValueType::Object);
  EXPECT_EQ(KeysOf(ChildOf(node, "data")),
            (Keys{"title", "sub_title", "third_title", "image_url", "picture_ratio"}));
}

TEST_F(PageBlockTest, PayloadWhoseNodeIsNotMadeIsANullEntry) {
  pb::Block block;
  block.set_block_type(pb::BLOCK_TYPE_TITLE);
  *block.mutable_data() = tztest::Packed(SampleTitle());
  // Block, css_struct, its extra_data, then the payload.
  FailNodeCreations(3, 1, NodeFilter::Object);
  const TZDataPtr node = ConvertBlock(block);
  // A failed payload keeps its key with a null value, unlike the maps of the block, whose keys are
  // left out.
  EXPECT_EQ(TypeOf(node, "data"), TZValueType::Null);
  // The failure does not stop the block: the keys after "data" are still written.
  EXPECT_EQ(TypeOf(node, "operation_map"), TZValueType::Object);
}

// Each pair is stored under its key, so a second pair with the same key would replace the first.
pb::Block BlockWithLabels(const std::vector<std::pair<int, pb::MarkLabelList>>& lists) {
  pb::Block block;
  for (const auto& [key, list] : lists) (*block.mutable_mark_label_list_map())[key] = list;
  return block;
}

TEST_F(PageBlockTest, CornersOfListZeroWithTheBottomPairCrossed) {
  const pb::MarkLabelList list =
      Labels({MakeLabel(0, "p0"), MakeLabel(1, "p1"), MakeLabel(2, "p2"), MakeLabel(3, "p3")});
  const TZDataPtr node = ConvertBlock(BlockWithLabels({{0, list}}));
  const TZDataPtr labels = ChildOf(node, "mark_label_list_map");
  ASSERT_TRUE(labels);
  // The converted list comes first under its own key, and the four corner keys follow in the same
  // object.
  EXPECT_EQ(KeysOf(labels), (Keys{"0", "MarkLabelTopLeft", "MarkLabelTopRight",
                                  "MarkLabelBottomLeft", "MarkLabelBottomRight"}));
  // The bottom pair is the surprising part: position 3 goes to MarkLabelBottomLeft and position 2
  // to MarkLabelBottomRight. SplitMarkLabelList has them the other way round, with position 2 in
  // bottomLeft. Keep this in mind when changing either side.
  EXPECT_EQ(TreeJson(labels), (json{{"0", TreeJson(ConvertMarkLabelList(list))},
                                    {"MarkLabelTopLeft", LabelJson(0, "p0")},
                                    {"MarkLabelTopRight", LabelJson(1, "p1")},
                                    {"MarkLabelBottomLeft", LabelJson(3, "p3")},
                                    {"MarkLabelBottomRight", LabelJson(2, "p2")}}));
}

TEST_F(PageBlockTest, CornersWithoutLabelAreWrittenEmpty) {
  // Positions 1 and 3 have no label. Because of the crossing, these are the top right and the
  // bottom left corner.
  const pb::MarkLabelList list = Labels({MakeLabel(0, "p0"), MakeLabel(2, "p2")});
  const TZDataPtr labels =
      ChildOf(ConvertBlock(BlockWithLabels({{0, list}})), "mark_label_list_map");
  EXPECT_EQ(TreeJson(labels), (json{{"0", TreeJson(ConvertMarkLabelList(list))},
                                    {"MarkLabelTopLeft", LabelJson(0, "p0")},
                                    {"MarkLabelTopRight", nullptr},
                                    {"MarkLabelBottomLeft", nullptr},
                                    {"MarkLabelBottomRight", LabelJson(2, "p2")}}));
  // The node type is checked as well, to show that the corner keys exist and hold a Null value.
  EXPECT_EQ(TypeOf(labels, "MarkLabelTopRight"), TZValueType::Null);
  EXPECT_EQ(TypeOf(labels, "MarkLabelBottomLeft"), TZValueType::Null);
}

TEST_F(PageBlockTest, OnlyTheListUnderKeyZeroIsSplit) {
  // The labels in lists 1 and -2 have positions 0 and 3. If those lists were split too, top left
  // and bottom left would be filled; they are expected to be null, and only "zero" at position 1
  // reaches a corner.
  const pb::MarkLabelList zero = Labels({MakeLabel(1, "zero")});
  const pb::MarkLabelList one = Labels({MakeLabel(0, "one")});
  const pb::MarkLabelList minus = Labels({MakeLabel(3, "minus")});
  const TZDataPtr labels = ChildOf(
      ConvertBlock(BlockWithLabels({{0, zero}, {1, one}, {-2, minus}})), "mark_label_list_map");
  // This is a json comparison and not a KeysOf check, since a protobuf map promises no iteration
  // order for its three entries.
  EXPECT_EQ(TreeJson(labels), (json{{"0", TreeJson(ConvertMarkLabelList(zero))},
                                    {"1", TreeJson(ConvertMarkLabelList(one))},
                                    {"-2", TreeJson(ConvertMarkLabelList(minus))},
                                    {"MarkLabelTopLeft", nullptr},
                                    {"MarkLabelTopRight", LabelJson(1, "zero")},
                                    {"MarkLabelBottomLeft", nullptr},
                                    {"MarkLabelBottomRight", nullptr}}));
}

TEST_F(PageBlockTest, NoCornersWithoutListZero) {
  const pb::MarkLabelList one = Labels({MakeLabel(0, "one")});
  // With no entry under 0 the four corner keys are not written at all, not even as null.
  EXPECT_EQ(TreeJson(ChildOf(ConvertBlock(BlockWithLabels({{1, one}})), "mark_label_list_map")),
            (json{{"1", TreeJson(ConvertMarkLabelList(one))}}));
  // An empty list 0 is still a list: four empty corners.
  EXPECT_EQ(TreeJson(ChildOf(ConvertBlock(BlockWithLabels({{0, pb::MarkLabelList()}})),
                             "mark_label_list_map")),
            (json{{"0", json::array()},
                  {"MarkLabelTopLeft", nullptr},
                  {"MarkLabelTopRight", nullptr},
                  {"MarkLabelBottomLeft", nullptr},
                  {"MarkLabelBottomRight", nullptr}}));
}

TEST_F(PageBlockTest, ListZeroWhoseArrayIsNotMadeGivesNoCorners) {
  // The array of list 0 is the first array made for this block; the nodes before it are objects
  // and do not count under this filter.
  FailNodeCreations(0, 1, NodeFilter::Array);
  const TZDataPtr labels = ChildOf(
      ConvertBlock(BlockWithLabels({{0, Labels({MakeLabel(0, "p0")})}})), "mark_label_list_map");
  // Key "0" remains as null and no corner keys follow. An empty but existing list gives four null
  // corners instead, so the two cases can be told apart in the tree.
  EXPECT_EQ(KeysOf(labels), Keys{"0"});
  EXPECT_EQ(TypeOf(labels, "0"), TZValueType::Null);
}

TEST_F(PageBlockTest, MarkLabelMapWhoseNodeIsNotMadeIsLeftOut) {
  // Block, css_struct, its extra_data, operation_map, then the label map.
  FailNodeCreations(4, 1, NodeFilter::Object);
  const TZDataPtr node = ConvertBlock(BlockWithLabels({{0, Labels({MakeLabel(0, "p0")})}}));
  // Only one creation fails, so "report_dict", whose node is made later, is still there.
  EXPECT_EQ(KeysOf(node), (Keys{"block_type", "block_style_type", "css_struct", "operation_map",
                                "report_dict", "block_id"}));
}

TEST_F(PageBlockTest, OperationMapWhoseNodeIsNotMadeIsLeftOut) {
  pb::Block block;
  (*block.mutable_operation_map())[1] = pb::Operation();
  // Creation 3 is operation_map here because the block has no payload. In the payload test above
  // the same number hits the payload object, which is made before the map. Giving this block data
  // would move the failure to another node.
  FailNodeCreations(3, 1, NodeFilter::Object);
  const TZDataPtr node = ConvertBlock(block);
  // The entry under key 1 is lost along with its map, and the label map after it is still written.
  EXPECT_EQ(KeysOf(node), (Keys{"block_type", "block_style_type", "css_struct",
                                "mark_label_list_map", "report_dict", "block_id"}));
}

TEST_F(PageBlockTest, MapEntryWhoseNodeIsNotMadeIsANullEntry) {
  pb::Block block;
  (*block.mutable_operation_map())[-1] = pb::Operation();
  // Block, css_struct, its extra_data, operation_map, then the operation.
  FailNodeCreations(4, 1, NodeFilter::Object);
  const TZDataPtr operations = ChildOf(ConvertBlock(block), "operation_map");
  // The map itself was made, so the entry keeps its key, the decimal text "-1", and only its value
  // is null.
  EXPECT_EQ(KeysOf(operations), Keys{"-1"});
  EXPECT_EQ(TypeOf(operations, "-1"), TZValueType::Null);
}

TEST_F(PageBlockTest, BlockReturnsEmptyHandleWhenItsNodeIsNotMade) {
  FailNodeCreations(0, 1);
  EXPECT_FALSE(ConvertBlock(pb::Block()));
  // Each call arms a single failure, which the block above has used up, so it is armed again for
  // the list.
  FailNodeCreations(0, 1);
  EXPECT_FALSE(ConvertBlockList(pb::BlockList()));
}

// The type is set but no payload, so these blocks convert without "data" and are told apart by
// their id.
pb::Block PosterBlock(const std::string& id) {
  pb::Block block;
  block.set_block_type(pb::BLOCK_TYPE_POSTER);
  block.set_block_id(id);
  return block;
}

TEST_F(PageBlockTest, BlockListConvertsBothArraysInOrder) {
  pb::BlockList list;
  *list.add_blocks() = PosterBlock("a");
  *list.add_blocks() = PosterBlock("b");
  *list.add_optional_blocks() = PosterBlock("c");
  const TZDataPtr node = ConvertBlockList(list);
  EXPECT_EQ(KeysOf(node), (Keys{"blocks", "optional_blocks"}));
  // The inner braces give arrays, because their elements are objects and not pairs that begin with
  // a string.
  EXPECT_EQ(
      TreeJson(node),
      (json{{"blocks",
             {TreeJson(ConvertBlock(PosterBlock("a"))), TreeJson(ConvertBlock(PosterBlock("b")))}},
            {"optional_blocks", {TreeJson(ConvertBlock(PosterBlock("c")))}}}));
  // Both keys are written even for an empty list, each with an array of length 0.
  EXPECT_EQ(TreeJson(ConvertBlockList(pb::BlockList())),
            R"({"blocks":[],"optional_blocks":[]})"_json);
}

TEST_F(PageBlockTest, BlockListArraysWhoseNodeIsNotMadeAreLeftOut) {
  pb::BlockList list;
  *list.add_blocks() = PosterBlock("a");
  *list.add_optional_blocks() = PosterBlock("c");
  // The array for "blocks" is made first, so it is the one that fails. Its key is left out
  // together with its block, and "optional_blocks" is not affected.
  FailNodeCreations(0, 1, NodeFilter::Array);
  EXPECT_EQ(KeysOf(ConvertBlockList(list)), Keys{"optional_blocks"});
}

TEST_F(PageBlockTest, BlockWhoseNodeIsNotMadeKeepsItsIndexAsNull) {
  pb::BlockList list;
  *list.add_blocks() = PosterBlock("a");
  *list.add_blocks() = PosterBlock("b");
  // The block list's own object first, then the first block.
  FailNodeCreations(1, 1, NodeFilter::Object);
  const json node = TreeJson(ConvertBlockList(list));
  // The size is asserted before the elements are read. It also shows that the failed block was not
  // dropped from the array.
  ASSERT_EQ(node["blocks"].size(), 2u);
  EXPECT_TRUE(node["blocks"][0].is_null());
  // Block "b" stays at index 1, so the positions in the tree still match those in the message.
  EXPECT_EQ(node["blocks"][1]["block_id"], "b");
}

}  // namespace
