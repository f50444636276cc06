// ConvertModule and ConvertSection: key order, "section_data_type", and the
// module's post-pass that adds the operation "1200" to a title section
// followed by a section with an id.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Convert/PageConverters.h"
#include "Convert/PayloadConverters.h"
#include "page_test_support.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZValueType;
using namespace UtilTZ::Model;
using tztest::ChildOf;
using tztest::ElementOf;
using tztest::KeysOf;
using tztest::TreeJson;
using tztest::TypeOf;
using tzplatform::testing::FailNodeCreations;
using tzplatform::testing::NodeFilter;
using Keys = std::vector<std::string>;
using nlohmann::json;
using namespace std::string_literals;

// Builds protobuf sections and modules in memory, runs them through ConvertSection or
// ConvertModule, and inspects the resulting node tree by key order, value type or JSON.
// FailNodeCreations(skip, count, filter) lets skip matching creations succeed and fails the next
// count, so the numbers in the failure cases depend on the order in which the converters make
// their nodes. A converter that creates one more object, or creates it earlier, shifts these
// numbers. The post-pass cases build on the section cases: a link depends on the first section's
// "section_data_type" and on the id of the section after it.
class PageModuleTest : public tztest::ConvertTest {};

// Takes a raw number so that the case tables can list block types as plain ints. Only the type is
// set, so the block carries no payload.
pb::Block BlockOfType(int type) {
  pb::Block block;
  block.set_block_type(static_cast<pb::BlockType>(type));
  return block;
}

// With an empty blockTypes the loop never calls mutable_block_list(), so the field stays unset;
// the converter still writes a "block_list" object for it. The id is copied at its full length,
// including any NUL inside it.
pb::Section SectionWithBlocks(const std::string& id, const std::vector<int>& blockTypes) {
  pb::Section section;
  section.set_section_id(id);
  for (int type : blockTypes) *section.mutable_block_list()->add_blocks() = BlockOfType(type);
  return section;
}

// Block type 1 is the one that gives "section_data_type" 1. Type 0, used by PosterSection, gives
// 0, which makes the pair the two basic inputs of the post-pass.
pb::Section TitleSection(const std::string& id) { return SectionWithBlocks(id, {1}); }
pb::Section PosterSection(const std::string& id) { return SectionWithBlocks(id, {0}); }

// Returns a value, so it can use EXPECT but not ASSERT, which needs a void function. The start
// value -1 is neither of the two expected results, so a read that stores nothing cannot pass for a
// real 0 or 1.
int SectionDataType(const TZDataPtr& section) {
  EXPECT_EQ(TypeOf(section, "section_data_type"), TZValueType::Int32);
  int value = -1;
  section->GetInt32(L"section_data_type", &value);
  return value;
}

// What an unset css_struct turns into: an object with both keys, not a null and not an absent
// entry.
const json kDefaultCss = {{"css_name", ""}, {"extra_data", json::object()}};

TEST_F(PageModuleTest, DefaultSectionWritesItsKeysInTableOrder) {
  const TZDataPtr node = ConvertSection(pb::Section());
  ASSERT_TRUE(node);
  // Order needs its own check, because nlohmann::json keeps object keys sorted and the comparison
  // below would accept any order. The parentheses around Keys{...} keep the preprocessor from
  // splitting the braces at their commas.
  EXPECT_EQ(KeysOf(node), (Keys{"section_type", "section_layout_type", "css_struct", "section_id",
                                "block_list", "extra_any_data", "report_dict", "special_blocks",
                                "operation_map", "section_data_type"}));
  // Every map is an empty object here, not an absent key. "section_data_type" is 1 although no
  // block exists, since a section without blocks counts as a title section.
  EXPECT_EQ(TreeJson(node),
            (json{{"section_type", 0},
                  {"section_layout_type", 0},
                  {"css_struct", kDefaultCss},
                  {"section_id", ""},
                  {"block_list", {{"blocks", json::array()}, {"optional_blocks", json::array()}}},
                  {"extra_any_data", json::object()},
                  {"report_dict", json::object()},
                  {"special_blocks", json::object()},
                  {"operation_map", json::object()},
                  {"section_data_type", 1}}));
}

// Map keys are signed integers and appear as decimal text, so -7 becomes "-7". The nested values
// are compared with the output of their own converters, so this test covers where they are placed
// and leaves their inner layout to the other tests.
TEST_F(PageModuleTest, SectionWritesItsFields) {
  pb::Section section = PosterSection("s1");
  section.set_section_type(static_cast<pb::SectionType>(4));
  section.set_section_layout_type(12);
  section.mutable_css_struct()->set_css_name("grid");
  pb::IntegerValue count;
  count.set_value(3);
  (*section.mutable_extra_any_data()->mutable_data())[-7] = tztest::Packed(count);
  (*section.mutable_report_dict())["r"] = "x";
  // Only the optional list is filled, so the entry under "-3" differs from the default list under
  // "8" and a mix-up of the two would show.
  pb::BlockList special;
  *special.add_optional_blocks() = BlockOfType(2);
  (*section.mutable_special_blocks())[-3] = special;
  (*section.mutable_special_blocks())[8] = pb::BlockList();
  pb::Operation refresh;
  refresh.set_operation_type(pb::OPERATION_TYPE_REFRESH_SECTION);
  (*section.mutable_operation_map())[-1] = refresh;
  (*section.mutable_operation_map())[900] = pb::Operation();
  const TZDataPtr node = ConvertSection(section);
  EXPECT_EQ(TreeJson(node),
            (json{{"section_type", 4},
                  {"section_layout_type", 12},
                  {"css_struct", {{"css_name", "grid"}, {"extra_data", json::object()}}},
                  {"section_id", "s1"},
                  {"block_list", TreeJson(ConvertBlockList(section.block_list()))},
                  {"extra_any_data", {{"-7", 3}}},
                  {"report_dict", {{"r", "x"}}},
                  {"special_blocks",
                   {{"-3", TreeJson(ConvertBlockList(special))},
                    {"8", TreeJson(ConvertBlockList(pb::BlockList()))}}},
                  {"operation_map",
                   {{"-1", TreeJson(ConvertOperation(refresh))},
                    {"900", TreeJson(ConvertOperation(pb::Operation()))}}},
                  {"section_data_type", 0}}));
}

// 1 when the first block of "blocks" is a title block or there is none;
// optional blocks and later blocks do not count.
TEST_F(PageModuleTest, SectionDataTypeFollowsTheFirstBlock) {
  // Both lists hold raw block types; expected is the "section_data_type" that they give.
  struct Case {
    const char* name;
    std::vector<int> blocks;
    std::vector<int> optionalBlocks;
    int expected;
  };
  // Only type 1 in first place counts. {1, 0} gives 1 while {0, 1} gives 0, so order matters, and
  // {3} gives 0 because a rich title is not a title block here. In the last case the optional
  // block of type 1 does not outweigh the 16 in front.
  const std::vector<Case> cases = {
      {"no blocks", {}, {}, 1},         {"no blocks but optional poster blocks", {}, {0, 0}, 1},
      {"title first", {1, 0}, {}, 1},   {"poster first, title later", {0, 1}, {}, 0},
      {"rich title first", {3}, {}, 0}, {"ad feed first", {16}, {1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Section section = SectionWithBlocks("s", c.blocks);
    for (int type : c.optionalBlocks) {
      *section.mutable_block_list()->add_optional_blocks() = BlockOfType(type);
    }
    EXPECT_EQ(SectionDataType(ConvertSection(section)), c.expected);
  }
}

TEST_F(PageModuleTest, TitleBlockWithoutPayloadStillMakesATitleSection) {
  // The block type alone decides the result. The block node is made, but its "data" key is absent,
  // which TypeOf reports as None and not as Null.
  const TZDataPtr node = ConvertSection(TitleSection("s"));
  EXPECT_EQ(SectionDataType(node), 1);
  const TZDataPtr block = ElementOf(ChildOf(ChildOf(node, "block_list"), "blocks"), 0);
  ASSERT_TRUE(block);
  EXPECT_EQ(TypeOf(block, "data"), TZValueType::None);
}

// The value is read back from the converted tree: what was not made there
// counts as missing.
TEST_F(PageModuleTest, SectionDataTypeIsReadFromTheConvertedBlocks) {
  struct Case {
    const char* name;
    unsigned skip;
    NodeFilter filter;
  };
  // The input is always a poster section, which gives 0 when all of its nodes are made. A result
  // of 1 therefore shows that the converted tree was read and not the message.
  const std::vector<Case> cases = {
      // Section, css_struct, its extra_data, then the block list.
      {"block list not made", 3, NodeFilter::Object},
      {"blocks array not made", 0, NodeFilter::Array},
      // Section, css_struct, its extra_data, block list, then the first block.
      {"first block not made", 4, NodeFilter::Object},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailNodeCreations(c.skip, 1, c.filter);
    const TZDataPtr node = ConvertSection(PosterSection("s"));
    // Ends the plan before anything is checked, so a plan that was not used up cannot reach the
    // next case.
    tzplatform::testing::ClearNodeCreationFailures();
    ASSERT_TRUE(node);
    EXPECT_EQ(SectionDataType(node), 1);
    // The key is written last even when the nodes it is read from were not made, so the key order
    // does not depend on the failure.
    EXPECT_EQ(KeysOf(node).back(), "section_data_type");
  }
}

TEST_F(PageModuleTest, SectionMapsWhoseNodeIsNotMadeAreLeftOut) {
  pb::Section section;
  (*section.mutable_special_blocks())[1] = pb::BlockList();
  // Section, css_struct, its extra_data, block list, extra_any_data,
  // report_dict, then special_blocks.
  FailNodeCreations(6, 1, NodeFilter::Object);
  // The plan hits the object with index 6: section 0, css_struct 1, extra_data 2, block_list 3,
  // extra_any_data 4, report_dict 5, special_blocks 6. The whole key is dropped, and operation_map
  // is still made after it.
  EXPECT_EQ(KeysOf(ConvertSection(section)),
            (Keys{"section_type", "section_layout_type", "css_struct", "section_id", "block_list",
                  "extra_any_data", "report_dict", "operation_map", "section_data_type"}));
  // ... and with special_blocks made (two objects: the map and its entry),
  // operation_map.
  FailNodeCreations(8, 1, NodeFilter::Object);
  // The first plan was used up by the call above, so this conversion starts counting anew. Index 7
  // is now the block list stored under "1", which moves operation_map to index 8. Arrays inside
  // that list do not count under the Object filter.
  EXPECT_EQ(KeysOf(ConvertSection(section)),
            (Keys{"section_type", "section_layout_type", "css_struct", "section_id", "block_list",
                  "extra_any_data", "report_dict", "special_blocks", "section_data_type"}));
}

TEST_F(PageModuleTest, SectionSubMessagesWhoseNodeIsNotMadeAreNullEntries) {
  // Section, then css_struct.
  FailNodeCreations(1, 1, NodeFilter::Object);
  const TZDataPtr node = ConvertSection(pb::Section());
  // Unlike the two maps above, css_struct keeps its key and holds Null, so the section still has
  // all ten keys.
  EXPECT_EQ(TypeOf(node, "css_struct"), TZValueType::Null);
  EXPECT_EQ(KeysOf(node).size(), 10u);
}

TEST_F(PageModuleTest, SectionIdEndsAtFirstNul) {
  // The s suffix makes a three-character std::string; a plain literal would already lose
  // everything after the NUL on its way into the helper.
  EXPECT_EQ(TreeJson(ConvertSection(SectionWithBlocks("s\0x"s, {})))["section_id"], "s");
}

TEST_F(PageModuleTest, DefaultModuleWritesItsKeysInTableOrder) {
  const TZDataPtr node = ConvertModule(pb::Module());
  ASSERT_TRUE(node);
  EXPECT_EQ(KeysOf(node), (Keys{"id", "sections", "report_dict", "extra_any_data"}));
  // A module without sections still gets an empty array, so readers find "sections" in both cases.
  EXPECT_EQ(TreeJson(node), R"({"id":"","sections":[],"report_dict":{},"extra_any_data":{}})"_json);
}

// Both sections start with a poster block, so the post-pass adds nothing to them. This is why each
// element can be compared with the result of a separate ConvertSection call; with a title section
// first, its "operation_map" would differ.
TEST_F(PageModuleTest, ModuleWritesItsFields) {
  pb::Module module;
  module.set_id("m1");
  *module.add_sections() = PosterSection("a");
  *module.add_sections() = PosterSection("b");
  (*module.mutable_report_dict())["k"] = "v";
  pb::StringValue name;
  name.set_value("n");
  (*module.mutable_extra_any_data()->mutable_data())[2] = tztest::Packed(name);
  EXPECT_EQ(TreeJson(ConvertModule(module)), (json{{"id", "m1"},
                                                   {"sections",
                                                    {TreeJson(ConvertSection(PosterSection("a"))),
                                                     TreeJson(ConvertSection(PosterSection("b")))}},
                                                   {"report_dict", {{"k", "v"}}},
                                                   {"extra_any_data", {{"2", "n"}}}}));
}

// The post-pass writes just these two keys. ConvertOperation would also write "report_dict" and
// "report_id", so the added entry is not the same as a converted pb::Operation.
json LinkOperation(const std::string& target) {
  return {{"operation_type", 20}, {"operation", {{"target_section_id", target}}}};
}

// For each section of a module: the "1200" entry that its "operation_map"
// gains (null: none).
TEST_F(PageModuleTest, PostPassLinksTitleSectionsToTheNextSectionWithAnId) {
  struct Case {
    const char* name;
    std::vector<pb::Section> sections;
    // One entry per section, in the same order; the check loop runs over this list, so a shorter
    // one would leave sections unchecked.
    std::vector<json> links;
  };
  // A link needs a first section with "section_data_type" 1, which includes a section without
  // blocks, and a following section whose id is not empty. The first section's own id plays no
  // part. With three title sections s1 points to s2 and s2 to s3, while s3 is last and gets
  // nothing. Ids are judged after the cut at NUL: "n\0ext" links to "n", and "\0x" counts as no
  // id.
  const std::vector<Case> cases = {
      {"title then section s2",
       {TitleSection("s1"), PosterSection("s2")},
       {LinkOperation("s2"), nullptr}},
      {"empty section then section without id",
       {SectionWithBlocks("s1", {}), PosterSection("")},
       {nullptr, nullptr}},
      {"empty section then section s2",
       {SectionWithBlocks("", {}), TitleSection("s2")},
       {LinkOperation("s2"), nullptr}},
      {"poster then title", {PosterSection("s1"), TitleSection("s2")}, {nullptr, nullptr}},
      {"three title sections",
       {TitleSection("s1"), TitleSection("s2"), TitleSection("s3")},
       {LinkOperation("s2"), LinkOperation("s3"), nullptr}},
      {"only one title section", {TitleSection("s1")}, {nullptr}},
      {"next id cut at its NUL",
       {TitleSection("s1"), PosterSection("n\0ext"s)},
       {LinkOperation("n"), nullptr}},
      {"next id starting with NUL",
       {TitleSection("s1"), PosterSection("\0x"s)},
       {nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Module module;
    for (const auto& section : c.sections) *module.add_sections() = section;
    const TZDataPtr sections = ChildOf(ConvertModule(module), "sections");
    ASSERT_TRUE(sections);
    for (unsigned i = 0; i < c.links.size(); ++i) {
      SCOPED_TRACE(i);
      const json operations = TreeJson(ChildOf(ElementOf(sections, i), "operation_map"));
      // No link means an empty map, not a "1200" entry holding null.
      if (c.links[i].is_null()) {
        EXPECT_EQ(operations, json::object());
      } else {
        EXPECT_EQ(operations, (json{{"1200", c.links[i]}}));
      }
    }
  }
}

TEST_F(PageModuleTest, AddedOperationFollowsTheSectionsOwnOperations) {
  pb::Module module;
  pb::Section first = TitleSection("s1");
  pb::Operation own;
  own.set_operation_type(pb::OPERATION_TYPE_SHARE);
  (*first.mutable_operation_map())[-1] = own;
  *module.add_sections() = first;
  *module.add_sections() = PosterSection("s2");
  const TZDataPtr operations =
      ChildOf(ElementOf(ChildOf(ConvertModule(module), "sections"), 0), "operation_map");
  // The section's own entry was written by its conversion, and the post-pass appends to that same
  // map without replacing it.
  EXPECT_EQ(KeysOf(operations), (Keys{"-1", "1200"}));
  const TZDataPtr added = ChildOf(operations, "1200");
  // nlohmann::json treats 20 and 20.0 as equal, so the node type is checked directly.
  EXPECT_EQ(TypeOf(added, "operation_type"), TZValueType::Int32);
  EXPECT_EQ(KeysOf(added), (Keys{"operation_type", "operation"}));
  EXPECT_EQ(TypeOf(ChildOf(added, "operation"), "target_section_id"), TZValueType::String);
}

// Objects made before the post-pass runs, for a module of two sections
// without blocks: the module and eight per section (the section, css_struct,
// its extra_data, block_list, extra_any_data, report_dict, special_blocks,
// operation_map).
constexpr unsigned kObjectsBeforePostPass = 1 + 2 * 8;

// Sections without blocks count as title sections and create no block objects, which keeps the
// count above simple. The first one gains a link to "s2". The report_dict entry lets the failure
// tests see that the rest of the module is still converted.
pb::Module TwoLinkedSections() {
  pb::Module module;
  *module.add_sections() = SectionWithBlocks("s1", {});
  *module.add_sections() = SectionWithBlocks("s2", {});
  (*module.mutable_report_dict())["k"] = "v";
  return module;
}

TEST_F(PageModuleTest, PostPassWritesNothingWhenTheAddedOperationIsNotMade) {
  // 17 objects are made and the next one, the added operation, fails. The module's own report_dict
  // is not among the 17 because the post-pass runs before it is converted.
  FailNodeCreations(kObjectsBeforePostPass, 1, NodeFilter::Object);
  const json node = TreeJson(ConvertModule(TwoLinkedSections()));
  // Without the operation node the key "1200" is not written at all, not even as null.
  EXPECT_EQ(node["sections"][0]["operation_map"], json::object());
  EXPECT_EQ(node["report_dict"], (json{{"k", "v"}}));
}

TEST_F(PageModuleTest, PostPassKeepsOnlyTheTypeWhenThePayloadIsNotMade) {
  // One object further: the operation itself is made as number 18 and its payload fails. The entry
  // keeps "operation_type" and has no "operation" key.
  FailNodeCreations(kObjectsBeforePostPass + 1, 1, NodeFilter::Object);
  const json node = TreeJson(ConvertModule(TwoLinkedSections()));
  EXPECT_EQ(node["sections"][0]["operation_map"], (json{{"1200", {{"operation_type", 20}}}}));
  EXPECT_EQ(node["report_dict"], (json{{"k", "v"}}));
}

TEST_F(PageModuleTest, PostPassSkipsASectionWithoutOperationMap) {
  // The first section's operation_map is the ninth object.
  FailNodeCreations(8, 1, NodeFilter::Object);
  // Counting from 0, the module is 0, the first section 1 and its operation_map 8. The post-pass
  // has no map to write into and does not create one.
  const TZDataPtr node = ConvertModule(TwoLinkedSections());
  const TZDataPtr first = ElementOf(ChildOf(node, "sections"), 0);
  EXPECT_EQ(TypeOf(first, "operation_map"), TZValueType::None);
  EXPECT_EQ(TreeJson(node)["sections"][1]["operation_map"], json::object());
}

TEST_F(PageModuleTest, PostPassSkipsSectionsWhoseNodeIsNotMade) {
  // The second section's object: a null element between two title sections.
  pb::Module module;
  *module.add_sections() = SectionWithBlocks("s1", {});
  *module.add_sections() = SectionWithBlocks("s2", {});
  *module.add_sections() = SectionWithBlocks("s3", {});
  // The module is 0, the first section takes 1 to 8, and 9 is the second section's own object.
  FailNodeCreations(9, 1, NodeFilter::Object);
  const json node = TreeJson(ConvertModule(module));
  // An ASSERT because the lines below index a const json array, which is undefined past its end.
  ASSERT_EQ(node["sections"].size(), 3u);
  // s1 is not linked to s3 across the null element: the post-pass looks at the direct neighbour
  // and does not search further.
  EXPECT_EQ(node["sections"][0]["operation_map"], json::object());
  EXPECT_TRUE(node["sections"][1].is_null());
  EXPECT_EQ(node["sections"][2]["operation_map"], json::object());
}

TEST_F(PageModuleTest, ModuleWithoutSectionsArrayHasNoSections) {
  pb::Module module = TwoLinkedSections();
  // The sections array is the first array that ConvertModule makes, so it is the one that fails.
  // Its key is left out, and the post-pass then has nothing to walk.
  FailNodeCreations(0, 1, NodeFilter::Array);
  const TZDataPtr node = ConvertModule(module);
  ASSERT_TRUE(node);
  EXPECT_EQ(KeysOf(node), (Keys{"id", "report_dict", "extra_any_data"}));
}

TEST_F(PageModuleTest, ModuleReturnsEmptyHandleWhenItsNodeIsNotMade) {
  FailNodeCreations(0, 1);
  EXPECT_FALSE(ConvertModule(TwoLinkedSections()));
  // The plan covers one failure and the module used it up, so it is set again for the section.
  FailNodeCreations(0, 1);
  EXPECT_FALSE(ConvertSection(TitleSection("s")));
}

}  // namespace
