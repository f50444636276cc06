// ConvertCssStruct, ConvertOperation, ConvertAction, ConvertTitle,
// ConvertRichTitle, ConvertPoster, ConvertMarkLabel and ConvertMarkLabelList.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Convert/PayloadConverters.h"
#include "page_test_support.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZValueType;
using namespace UtilTZ::Model;
using tztest::KeysOf;
using tztest::TreeJson;
using tztest::TypeOf;
using tzplatform::testing::FailNodeCreations;
using tzplatform::testing::NodeFilter;
using Keys = std::vector<std::string>;
using namespace std::string_literals;

// Feeds protobuf messages to the payload converters and checks keys, value types and what is left
// when a node cannot be made. In the failure plans skip 0 hits the result node, which gives an
// empty handle, and skip 1 hits the first child. A failed child shows in one of two ways: the
// extra_data of a CSSStruct loses its key, while an operation's payload and report_dict and a rich
// title's title stay as null entries. A mark label that fails keeps its place in the list as null.
class PayloadConvertersTest : public tztest::ConvertTest {};

pb::Action MakeAction(const std::string& url) {
  pb::Action action;
  action.set_url(url);
  return action;
}

// The image URL is built from the text, so labels with different texts also differ in their URL
// and a swap between list elements shows in either field.
pb::MarkLabel MakeLabel(int position, const std::string& text) {
  pb::MarkLabel label;
  label.set_mark_label_type(static_cast<pb::MarkLabelType>(1));
  label.set_position(position);
  label.set_prime_text(text);
  label.set_mark_image_url("http://img/" + text);
  return label;
}

// Every converter writes its keys in the order of its key table, defaults
// included.
struct KeyOrderCase {
  const char* name;
  // A function and not a ready node, so that the conversion runs inside the loop, under its own
  // SCOPED_TRACE.
  std::function<TZDataPtr()> convert;
  Keys keys;
};

TEST_F(PayloadConvertersTest, DefaultMessagesWriteEveryKeyInTableOrder) {
  // The default Operation lists three keys and not four: "operation" depends on what the Any
  // holds, and here the Any is empty. The other keys are written even when their value is a
  // default.
  const std::vector<KeyOrderCase> cases = {
      {"CSSStruct", [] { return ConvertCssStruct(pb::CSSStruct()); }, {"css_name", "extra_data"}},
      {"Operation",
       [] { return ConvertOperation(pb::Operation()); },
       {"operation_type", "report_dict", "report_id"}},
      {"Action", [] { return ConvertAction(pb::Action()); }, {"url"}},
      {"Title", [] { return ConvertTitle(pb::Title()); }, {"title", "sub_title"}},
      {"RichTitle",
       [] { return ConvertRichTitle(pb::RichTitle()); },
       {"left_image", "right_image", "title"}},
      {"Poster",
       [] { return ConvertPoster(pb::Poster()); },
       {"title", "sub_title", "third_title", "image_url", "picture_ratio"}},
      {"MarkLabel",
       [] { return ConvertMarkLabel(pb::MarkLabel()); },
       {"mark_label_type", "position", "prime_text", "mark_image_url"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TZDataPtr node = c.convert();
    ASSERT_TRUE(node);
    EXPECT_EQ(KeysOf(node), c.keys);
  }
}

TEST_F(PayloadConvertersTest, EveryConverterReturnsEmptyHandleWhenItsNodeIsNotMade) {
  // The operation and the list are filled so that there are children that a converter could go on
  // to make after its result node failed. The lambdas capture both by reference, so they have to
  // stay alive through the loop below.
  pb::Operation operation;
  *operation.mutable_operation() = tztest::Packed(MakeAction("u"));
  pb::MarkLabelList list;
  *list.add_mark_label_list() = MakeLabel(0, "a");
  const std::vector<std::pair<const char*, std::function<TZDataPtr()>>> cases = {
      {"CSSStruct", [] { return ConvertCssStruct(pb::CSSStruct()); }},
      {"Operation", [&] { return ConvertOperation(operation); }},
      {"Action", [] { return ConvertAction(pb::Action()); }},
      {"Title", [] { return ConvertTitle(pb::Title()); }},
      {"RichTitle", [] { return ConvertRichTitle(pb::RichTitle()); }},
      {"Poster", [] { return ConvertPoster(pb::Poster()); }},
      {"MarkLabel", [] { return ConvertMarkLabel(pb::MarkLabel()); }},
      {"MarkLabelList", [&] { return ConvertMarkLabelList(list); }},
  };
  for (const auto& [name, convert] : cases) {
    SCOPED_TRACE(name);
    const std::size_t before = tzplatform::testing::LiveNodeCount();
    // No filter is given, so the plan also hits the array that ConvertMarkLabelList makes first,
    // not just the objects of the other converters.
    FailNodeCreations(0, 1);
    EXPECT_FALSE(convert());
    // Nothing else was made once the result node failed.
    EXPECT_EQ(tzplatform::testing::LiveNodeCount(), before);
    // Ends the plan inside the loop; TearDown runs only once, after all cases.
    tzplatform::testing::ClearNodeCreationFailures();
  }
}

TEST_F(PayloadConvertersTest, CssStructWritesNameAndExtraData) {
  pb::CSSStruct css;
  css.set_css_name("card");
  (*css.mutable_extra_data())["color"] = "#fff";
  EXPECT_EQ(TreeJson(ConvertCssStruct(css)),
            R"({"css_name":"card","extra_data":{"color":"#fff"}})"_json);
  EXPECT_EQ(TreeJson(ConvertCssStruct(pb::CSSStruct())), R"({"css_name":"","extra_data":{}})"_json);
}

TEST_F(PayloadConvertersTest, CssStructLeavesOutExtraDataWhoseNodeIsNotMade) {
  pb::CSSStruct css;
  css.set_css_name("card");
  // Node 0 is the CSSStruct itself and node 1 its extra_data.
  FailNodeCreations(1, 1);
  const TZDataPtr node = ConvertCssStruct(css);
  ASSERT_TRUE(node);
  EXPECT_EQ(KeysOf(node), Keys{"css_name"});
}

TEST_F(PayloadConvertersTest, ActionOperationCarriesItsAction) {
  pb::Operation operation;
  operation.set_operation_type(pb::OPERATION_TYPE_ACTION);
  *operation.mutable_operation() = tztest::Packed(MakeAction("tz://page/1"));
  (*operation.mutable_report_dict())["k"] = "v";
  operation.set_report_id("r1");
  const TZDataPtr node = ConvertOperation(operation);
  // The payload's key stands between the type and the report fields, not at the end, although it
  // is optional.
  EXPECT_EQ(KeysOf(node), (Keys{"operation_type", "operation", "report_dict", "report_id"}));
  EXPECT_EQ(TreeJson(node), R"({"operation_type":0,"operation":{"url":"tz://page/1"},
                                "report_dict":{"k":"v"},"report_id":"r1"})"_json);
  // The JSON comparison would also accept 0.0, so the integer type is checked on the node.
  EXPECT_EQ(TypeOf(node, "operation_type"), TZValueType::Int32);
}

// The payload is read only for operation type 0 and only when the Any holds
// an Action.
TEST_F(PayloadConvertersTest, OperationPayloadSelection) {
  pb::Title title;
  title.set_title("t");
  // The same valid Action bytes go into each AnyOf case, so only the type URL can explain a
  // different result.
  const std::string actionBytes = MakeAction("u").SerializeAsString();
  struct Case {
    const char* name;
    int type;
    google::protobuf::Any any;
    bool hasOperation;
  };
  // The text up to the last slash is ignored, but a slash has to be there, and the name after it
  // has to match in full. "ActionX" fails although it begins with the right name, and "xcom..."
  // fails although it ends with it. With type 2 or 99 even a well-formed Action is passed over.
  const std::vector<Case> cases = {
      {"action", 0, tztest::Packed(MakeAction("u")), true},
      {"empty any", 0, google::protobuf::Any(), false},
      {"share type holding an action", 2, tztest::Packed(MakeAction("u")), false},
      {"undeclared type holding an action", 99, tztest::Packed(MakeAction("u")), false},
      {"action type holding a title", 0, tztest::Packed(title), false},
      {"other host prefix", 0,
       tztest::AnyOf("x.example/a/com.velmora.tavlio.protocol.pb.Action", actionBytes), true},
      {"no slash", 0, tztest::AnyOf("com.velmora.tavlio.protocol.pb.Action", actionBytes), false},
      {"longer name", 0,
       tztest::AnyOf("type.googleapis.com/com.velmora.tavlio.protocol.pb.ActionX", actionBytes),
       false},
      {"name with a prefix", 0,
       tztest::AnyOf("type.googleapis.com/xcom.velmora.tavlio.protocol.pb.Action", actionBytes),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::Operation operation;
    operation.set_operation_type(static_cast<pb::OperationType>(c.type));
    *operation.mutable_operation() = c.any;
    const TZDataPtr node = ConvertOperation(operation);
    // Starts from the three keys that are always written. The comparison covers the whole object,
    // so an "operation" that appears where none is expected, even as null, also fails the case.
    nlohmann::json expected = {
        {"operation_type", c.type}, {"report_dict", nlohmann::json::object()}, {"report_id", ""}};
    if (c.hasOperation) expected["operation"] = {{"url", "u"}};
    EXPECT_EQ(TreeJson(node), expected);
  }
}

TEST_F(PayloadConvertersTest, ActionPayloadThatDoesNotParseIsStillConverted) {
  pb::Operation operation;
  // Field 1 announces five bytes and carries two.
  *operation.mutable_operation() =
      tztest::AnyOf("type.googleapis.com/com.velmora.tavlio.protocol.pb.Action", "\x0a\x05ht");
  const TZDataPtr node = ConvertOperation(operation);
  // The type name decides whether the payload is converted; the parse result does not. Only the
  // key "url" is checked, because its text after a failed parse is not part of the contract.
  ASSERT_EQ(TypeOf(node, "operation"), TZValueType::Object);
  EXPECT_EQ(KeysOf(tztest::ChildOf(node, "operation")), Keys{"url"});
}

TEST_F(PayloadConvertersTest, OperationReportDictWhoseNodeIsNotMadeIsANullEntry) {
  // The default operation has no payload, so the second node made is report_dict.
  FailNodeCreations(1, 1);
  const TZDataPtr node = ConvertOperation(pb::Operation());
  ASSERT_TRUE(node);
  EXPECT_EQ(KeysOf(node), (Keys{"operation_type", "report_dict", "report_id"}));
  // Differs from CSSStruct, where the same failure removes the key.
  EXPECT_EQ(TypeOf(node, "report_dict"), TZValueType::Null);
}

TEST_F(PayloadConvertersTest, ActionNodeNotMadeLeavesANullOperation) {
  pb::Operation operation;
  *operation.mutable_operation() = tztest::Packed(MakeAction("u"));
  // With a payload present the second node is the action, not report_dict as in the test before.
  FailNodeCreations(1, 1);
  const TZDataPtr node = ConvertOperation(operation);
  EXPECT_EQ(TypeOf(node, "operation"), TZValueType::Null);
  // The plan fails one node only, and the conversion goes on with the next field.
  EXPECT_EQ(TypeOf(node, "report_dict"), TZValueType::Object);
}

TEST_F(PayloadConvertersTest, TitleAndRichTitle) {
  pb::RichTitle rich;
  rich.set_left_image("l.png");
  rich.set_right_image("r.png");
  rich.mutable_title()->set_title("Main");
  rich.mutable_title()->set_sub_title("Sub");
  EXPECT_EQ(TreeJson(ConvertRichTitle(rich)),
            R"({"left_image":"l.png","right_image":"r.png",
                "title":{"title":"Main","sub_title":"Sub"}})"_json);
}

TEST_F(PayloadConvertersTest, RichTitleWithoutTitleHasEmptyTitleObject) {
  pb::RichTitle rich;
  // The title is never set. Reading an unset message field in protobuf yields its default
  // instance, so the result is an object with two empty strings and not null.
  rich.set_left_image("l.png");
  EXPECT_EQ(TreeJson(ConvertRichTitle(rich)),
            R"({"left_image":"l.png","right_image":"","title":{"title":"","sub_title":""}})"_json);
}

TEST_F(PayloadConvertersTest, RichTitleWhoseTitleNodeIsNotMadeHasNullTitle) {
  // The second node is the nested title, the only child of a rich title.
  FailNodeCreations(1, 1);
  const TZDataPtr node = ConvertRichTitle(pb::RichTitle());
  EXPECT_EQ(KeysOf(node), (Keys{"left_image", "right_image", "title"}));
  EXPECT_EQ(TypeOf(node, "title"), TZValueType::Null);
}

TEST_F(PayloadConvertersTest, PosterWritesFloatRatioAndAllStrings) {
  pb::Poster poster;
  poster.set_image_url("p.jpg");
  // 0.5 has an exact binary form, so the equality checks below need no tolerance. A ratio such as
  // 0.1 would change when widened from float to double.
  poster.set_picture_ratio(0.5f);
  const TZDataPtr node = ConvertPoster(poster);
  EXPECT_EQ(TreeJson(node), R"({"title":"","sub_title":"","third_title":"",
                                "image_url":"p.jpg","picture_ratio":0.5})"_json);
  EXPECT_EQ(TypeOf(node, "picture_ratio"), TZValueType::Float);
  float ratio = 0;
  node->GetFloat(L"picture_ratio", &ratio);
  EXPECT_EQ(ratio, 0.5f);
}

TEST_F(PayloadConvertersTest, StringsEndAtTheirFirstNul) {
  pb::Title title;
  // Built with the s suffix so that the characters after the NUL reach the message. "head\0tail"
  // keeps its first four characters, and "\0hidden" becomes an empty string whose key is still
  // written.
  title.set_title("head\0tail"s);
  title.set_sub_title("\0hidden"s);
  EXPECT_EQ(TreeJson(ConvertTitle(title)), R"({"title":"head","sub_title":""})"_json);
}

TEST_F(PayloadConvertersTest, MarkLabelWritesPositionAsReceived) {
  pb::MarkLabel label = MakeLabel(7, "hot");
  // 42 comes out unchanged, as does position 7: the converter writes both numbers as they are,
  // without mapping or limiting them.
  label.set_mark_label_type(static_cast<pb::MarkLabelType>(42));
  const TZDataPtr node = ConvertMarkLabel(label);
  EXPECT_EQ(TreeJson(node), R"({"mark_label_type":42,"position":7,"prime_text":"hot",
                                "mark_image_url":"http://img/hot"})"_json);
  EXPECT_EQ(TypeOf(node, "position"), TZValueType::Int32);
  EXPECT_EQ(TypeOf(node, "mark_label_type"), TZValueType::Int32);
}

TEST_F(PayloadConvertersTest, MarkLabelListKeepsListOrder) {
  pb::MarkLabelList list;
  *list.add_mark_label_list() = MakeLabel(3, "a");
  *list.add_mark_label_list() = MakeLabel(0, "b");
  const TZDataPtr node = ConvertMarkLabelList(list);
  nlohmann::json expected = nlohmann::json::array();
  expected.push_back(TreeJson(ConvertMarkLabel(MakeLabel(3, "a"))));
  expected.push_back(TreeJson(ConvertMarkLabel(MakeLabel(0, "b"))));
  EXPECT_EQ(TreeJson(node), expected);
  // An empty list gives an empty array, not an empty handle.
  EXPECT_EQ(TreeJson(ConvertMarkLabelList(pb::MarkLabelList())), nlohmann::json::array());
}

TEST_F(PayloadConvertersTest, MarkLabelWhoseNodeIsNotMadeKeepsItsIndexAsNull) {
  pb::MarkLabelList list;
  *list.add_mark_label_list() = MakeLabel(0, "a");
  *list.add_mark_label_list() = MakeLabel(1, "b");
  // The filter lets the array through, so the first object, label "a", is the one that fails.
  // Without it the array would fail and the whole result would be empty.
  FailNodeCreations(0, 1, NodeFilter::Object);
  const TZDataPtr node = ConvertMarkLabelList(list);
  ASSERT_TRUE(node);
  unsigned count = 0;
  node->GetCount(&count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(node->GetTypeAt(0), TZValueType::Null);
  // "b" stays at index 1, so the indexes of the array still match those of the message list.
  EXPECT_EQ(TreeJson(tztest::ElementOf(node, 1))["prime_text"], "b");
}

}  // namespace
