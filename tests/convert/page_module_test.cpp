// ConvertModule and ConvertSection: key order, "section_data_type", and the
// module's post-pass that adds the operation "1200" to a title section
// followed by a section with an id.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Convert/PageConverters.h"
#include "Convert/PayloadConverters.h"
#include "tests/convert/page_test_support.h"
#include "tests/support/failure_sweep.h"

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
using tztest::Loss;
using Keys = std::vector<std::string>;
using nlohmann::json;
using namespace std::string_literals;

class PageModuleTest : public tztest::ConvertTest {};

pb::Block BlockOfType(int type) {
  pb::Block block;
  block.set_block_type(static_cast<pb::BlockType>(type));
  return block;
}

pb::Section SectionWithBlocks(const std::string& id, const std::vector<int>& blockTypes) {
  pb::Section section;
  section.set_section_id(id);
  for (int type : blockTypes) *section.mutable_block_list()->add_blocks() = BlockOfType(type);
  return section;
}

pb::Section TitleSection(const std::string& id) { return SectionWithBlocks(id, {1}); }
pb::Section PosterSection(const std::string& id) { return SectionWithBlocks(id, {0}); }

int SectionDataType(const TZDataPtr& section) {
  EXPECT_EQ(TypeOf(section, "section_data_type"), TZValueType::Int32);
  int value = -1;
  section->GetInt32(L"section_data_type", &value);
  return value;
}

const json kDefaultCss = {{"css_name", ""}, {"extra_data", json::object()}};

TEST_F(PageModuleTest, DefaultSectionWritesItsKeysInTableOrder) {
  const TZDataPtr node = ConvertSection(pb::Section());
  ASSERT_TRUE(node);
  EXPECT_EQ(KeysOf(node), (Keys{"section_type", "section_layout_type", "css_struct", "section_id",
                                "block_list", "extra_any_data", "report_dict", "special_blocks",
                                "operation_map", "section_data_type"}));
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

TEST_F(PageModuleTest, SectionWritesItsFields) {
  pb::Section section = PosterSection("s1");
  section.set_section_type(static_cast<pb::SectionType>(4));
  section.set_section_layout_type(12);
  section.mutable_css_struct()->set_css_name("grid");
  pb::IntegerValue count;
  count.set_value(3);
  (*section.mutable_extra_any_data()->mutable_data())[-7] = tztest::Packed(count);
  (*section.mutable_report_dict())["r"] = "x";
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
  struct Case {
    const char* name;
    std::vector<int> blocks;
    std::vector<int> optionalBlocks;
    int expected;
  };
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
  const TZDataPtr node = ConvertSection(TitleSection("s"));
  EXPECT_EQ(SectionDataType(node), 1);
  const TZDataPtr block = ElementOf(ChildOf(ChildOf(node, "block_list"), "blocks"), 0);
  ASSERT_TRUE(block);
  EXPECT_EQ(TypeOf(block, "data"), TZValueType::None);
}

// The value is read back from the converted tree: what was not made there
// counts as missing (1), and it is still written last.
TEST_F(PageModuleTest, SectionDataTypeIsReadFromTheConvertedBlocks) {
  const std::vector<std::pair<std::string, std::optional<json>>> titleType = {
      {"/section_data_type", 1}};
  const pb::Section section = PosterSection("s");
  tztest::SweepNodeFailures([&] { return ConvertSection(section); },
                            {
                                {"", Loss::Empty},
                                {"/css_struct", Loss::Null},
                                {"/css_struct/extra_data", Loss::Missing},
                                {"/block_list", Loss::Null, titleType},
                                {"/block_list/blocks", Loss::Missing, titleType},
                                {"/block_list/blocks/0", Loss::Null, titleType},
                                {"/block_list/blocks/0/css_struct", Loss::Null},
                                {"/block_list/blocks/0/css_struct/extra_data", Loss::Missing},
                                {"/block_list/blocks/0/operation_map", Loss::Missing},
                                {"/block_list/blocks/0/mark_label_list_map", Loss::Missing},
                                {"/block_list/blocks/0/report_dict", Loss::Null},
                                {"/block_list/optional_blocks", Loss::Missing},
                                {"/extra_any_data", Loss::Null},
                                {"/report_dict", Loss::Null},
                                {"/special_blocks", Loss::Missing},
                                {"/operation_map", Loss::Missing},
                            },
                            [](const TZDataPtr& node) {
                              if (!node) return;
                              EXPECT_EQ(KeysOf(node).back(), "section_data_type");
                            });
}

// A section's maps whose node is not made are left out, its sub-messages are
// null entries; the other keys keep their places.
TEST_F(PageModuleTest, SectionMapsWhoseNodeIsNotMadeAreLeftOutAndSubMessagesNull) {
  pb::Section section;
  (*section.mutable_special_blocks())[1] = pb::BlockList();
  const Keys allKeys = {"section_type",  "section_layout_type", "css_struct",  "section_id",
                        "block_list",    "extra_any_data",      "report_dict", "special_blocks",
                        "operation_map", "section_data_type"};
  tztest::SweepNodeFailures([&] { return ConvertSection(section); },
                            {
                                {"", Loss::Empty},
                                {"/css_struct", Loss::Null},
                                {"/css_struct/extra_data", Loss::Missing},
                                {"/block_list", Loss::Null},
                                {"/block_list/blocks", Loss::Missing},
                                {"/block_list/optional_blocks", Loss::Missing},
                                {"/extra_any_data", Loss::Null},
                                {"/report_dict", Loss::Null},
                                {"/special_blocks", Loss::Missing},
                                {"/special_blocks/1", Loss::Null},
                                {"/special_blocks/1/blocks", Loss::Missing},
                                {"/special_blocks/1/optional_blocks", Loss::Missing},
                                {"/operation_map", Loss::Missing},
                            },
                            [&](const TZDataPtr& node) {
                              if (!node) return;
                              Keys expected;
                              for (const std::string& key : allKeys) {
                                if (TypeOf(node, key.c_str()) != TZValueType::None)
                                  expected.push_back(key);
                              }
                              EXPECT_EQ(KeysOf(node), expected);
                            });
}

TEST_F(PageModuleTest, SectionIdEndsAtFirstNul) {
  EXPECT_EQ(TreeJson(ConvertSection(SectionWithBlocks("s\0x"s, {})))["section_id"], "s");
}

TEST_F(PageModuleTest, DefaultModuleWritesItsKeysInTableOrder) {
  const TZDataPtr node = ConvertModule(pb::Module());
  ASSERT_TRUE(node);
  EXPECT_EQ(KeysOf(node), (Keys{"id", "sections", "report_dict", "extra_any_data"}));
  EXPECT_EQ(TreeJson(node), R"({"id":"","sections":[],"report_dict":{},"extra_any_data":{}})"_json);
}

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

json LinkOperation(const std::string& target) {
  return {{"operation_type", 20}, {"operation", {{"target_section_id", target}}}};
}

// For each section of a module: the "1200" entry that its "operation_map"
// gains (null: none).
TEST_F(PageModuleTest, PostPassLinksTitleSectionsToTheNextSectionWithAnId) {
  struct Case {
    const char* name;
    std::vector<pb::Section> sections;
    std::vector<json> links;
  };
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
  EXPECT_EQ(KeysOf(operations), (Keys{"-1", "1200"}));
  const TZDataPtr added = ChildOf(operations, "1200");
  EXPECT_EQ(TypeOf(added, "operation_type"), TZValueType::Int32);
  EXPECT_EQ(KeysOf(added), (Keys{"operation_type", "operation"}));
  EXPECT_EQ(TypeOf(ChildOf(added, "operation"), "target_section_id"), TZValueType::String);
}

pb::Module ThreeLinkedSections() {
  pb::Module module;
  *module.add_sections() = SectionWithBlocks("s1", {});
  *module.add_sections() = SectionWithBlocks("s2", {});
  *module.add_sections() = SectionWithBlocks("s3", {});
  (*module.mutable_report_dict())["k"] = "v";
  return module;
}

// What each node of a section may cost; `linked`: the section carries the
// added "1200" operation that points at the next one.
void AddSectionRows(std::vector<tztest::FailureRow>* rows, const std::string& at, bool linked) {
  const std::pair<const char*, Loss> children[] = {
      {"/css_struct", Loss::Null},
      {"/css_struct/extra_data", Loss::Missing},
      {"/block_list", Loss::Null},
      {"/block_list/blocks", Loss::Missing},
      {"/block_list/optional_blocks", Loss::Missing},
      {"/extra_any_data", Loss::Null},
      {"/report_dict", Loss::Null},
      {"/special_blocks", Loss::Missing},
      // The post-pass skips a section without operation_map.
      {"/operation_map", Loss::Missing},
  };
  for (const auto& [child, loss] : children) rows->push_back({at + child, loss});
  if (linked) {
    // The added operation not made: the post-pass writes nothing; its
    // payload not made: only the type is written.
    rows->push_back({at + "/operation_map/1200", Loss::Missing});
    rows->push_back({at + "/operation_map/1200/operation", Loss::Missing});
  }
}

// Any one node creation of a module of three sections fails: exactly the
// entry written from that node is missing or null. A section whose node is
// not made is a null element, and the post-pass then links no section to
// it nor across it.
TEST_F(PageModuleTest, ANodeNotMadeCostsExactlyItsEntryAndThePostPassSkipsIt) {
  std::vector<tztest::FailureRow> rows = {
      {"", Loss::Empty},
      {"/sections", Loss::Missing},
      {"/report_dict", Loss::Null},
      {"/extra_any_data", Loss::Null},
      {"/sections/0", Loss::Null},
      {"/sections/1", Loss::Null, {{"/sections/0/operation_map/1200", std::nullopt}}},
      {"/sections/2", Loss::Null, {{"/sections/1/operation_map/1200", std::nullopt}}},
  };
  AddSectionRows(&rows, "/sections/0", true);
  AddSectionRows(&rows, "/sections/1", true);
  AddSectionRows(&rows, "/sections/2", false);
  const pb::Module module = ThreeLinkedSections();
  tztest::SweepNodeFailures([&] { return ConvertModule(module); }, rows);
}

TEST_F(PageModuleTest, ModuleReturnsEmptyHandleWhenItsNodeIsNotMade) {
  FailNodeCreations(0, 1);
  EXPECT_FALSE(ConvertModule(ThreeLinkedSections()));
  FailNodeCreations(0, 1);
  EXPECT_FALSE(ConvertSection(TitleSection("s")));
}

}  // namespace
