// Building and copying trees: CreateChild only when the key is missing, and
// Clone as a deep, independent copy.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/testing.h"
#include "tests/platform/tree_helpers.h"

namespace {

using tzplatform::testing::ClearNodeCreationFailures;
using tzplatform::testing::FailNodeCreations;
using tzplatform::testing::LiveNodeCount;
using tztest::ChildAt;
using tztest::Count;
using tztest::ElementAt;
using tztest::IntAt;
using tztest::Json;
using tztest::Keys;
using tztest::NewArray;
using tztest::NewObject;
using tztest::Text;
using UtilTZ::Data::ITZDataVisitor;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZNodeKind;
using UtilTZ::Data::TZValueType;

// A failure plan is set through a free function and belongs to no node, so one left pending could
// hit the next test. TearDown also runs after an ASSERT has ended the test early.
class Structure : public ::testing::Test {
 protected:
  void TearDown() override { ClearNodeCreationFailures(); }
};

struct Existing {
  const char* name;
  std::function<void(const TZDataPtr&)> store;  // under "k"
};

// The list is built once, but each call of `store` makes a fresh child, so nodes filled from it do
// not share one.
const std::vector<Existing>& ExistingEntries() {
  static const std::vector<Existing> entries = {
      {"null", [](const TZDataPtr& n) { n->SetChild("k", nullptr); }},
      {"int32", [](const TZDataPtr& n) { n->SetInt32("k", 5); }},
      {"string", [](const TZDataPtr& n) { n->SetString("k", Text("s").GetStringAdapter()); }},
      {"object",
       [](const TZDataPtr& n) {
         TZDataPtr child = NewObject();
         // The object and the array below are not empty, so replacing one with a new empty child
         // would show in the JSON.
         child->SetInt32("inside", 1);
         n->SetChild("k", child.Visitor());
       }},
      {"array",
       [](const TZDataPtr& n) {
         TZDataPtr child = NewArray();
         child->AppendChild(nullptr);
         n->SetChild("k", child.Visitor());
       }},
  };
  return entries;
}

TEST_F(Structure, CreateChildMakesTheAskedKindWhenMissing) {
  const struct {
    int kind;
    TZValueType type;
    const char* json;
  } cases[] = {{1, TZValueType::Object, "{\"k\":{}}"}, {2, TZValueType::Array, "{\"k\":[]}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TZDataPtr node = NewObject();
    EXPECT_EQ(node->CreateChild("k", 9, c.kind), S_OK);
    EXPECT_EQ(node->GetType("k"), c.type);
    EXPECT_EQ(Json(node), c.json);

    // A second call finds it and keeps the same child.
    const TZDataPtr first = ChildAt(node, "k");
    // Marks the child with one entry or element, according to its kind. The later count of 1 then
    // proves that the repeated calls did not put a fresh, empty child in its place.
    if (first->GetKind() == TZNodeKind::Object) {
      first->SetInt32("mark", 1);
    } else {
      first->AppendChild(nullptr);
    }
    EXPECT_EQ(node->CreateChild("k", 9, c.kind), S_FALSE);
    // 3 - kind asks for the other kind, 1 for 2 and 2 for 1. An existing entry wins even when its
    // kind does not match the one asked for.
    EXPECT_EQ(node->CreateChild("k", 9, 3 - c.kind), S_FALSE);
    EXPECT_TRUE(ChildAt(node, "k") == first);
    EXPECT_EQ(Count(ChildAt(node, L"k")), 1u);
    EXPECT_EQ(Count(node), 1u);
  }
}

TEST_F(Structure, CreateChildLeavesAnyExistingEntryAsItIs) {
  for (const Existing& existing : ExistingEntries()) {
    for (int kind : {1, 2}) {
      SCOPED_TRACE(std::string(existing.name) + " kind " + std::to_string(kind));
      TZDataPtr node = NewObject();
      existing.store(node);
      const std::string before = Json(node);
      const TZDataPtr childBefore = ChildAt(node, "k");
      EXPECT_EQ(node->CreateChild("k", 9, kind), S_FALSE);
      // The JSON shows a changed value, and the handle comparison below shows a child swapped for
      // another with equal content. Both are needed to prove that the entry was left alone.
      EXPECT_EQ(Json(node), before);
      EXPECT_TRUE(ChildAt(node, "k") == childBefore);
    }
  }
}

TEST_F(Structure, CreateChildAcceptsNonAsciiKeysAndRefusesOtherKinds) {
  TZDataPtr node = NewObject();
  EXPECT_EQ(node->CreateChild("\xE6\x97\xA5", 9, 2), S_OK);
  EXPECT_EQ(node->GetType("\xE6\x97\xA5"), TZValueType::Array);
  // U+65E5 is the three bytes E6 97 A5, so the wide key reaches the array made under the UTF-8
  // key.
  EXPECT_TRUE(ChildAt(node, L"\u65e5"));
  for (int kind : {0, 3, -1}) {
    EXPECT_EQ(node->CreateChild("other", 9, kind), E_INVALIDARG) << kind;
  }
  // The three refused calls must leave no entry behind, not even a null one.
  EXPECT_EQ(node->GetType("other"), TZValueType::None);
  EXPECT_EQ(Count(node), 1u);
}

TEST_F(Structure, CreateChildFailsCleanlyWhenTheNodeIsNotMade) {
  TZDataPtr node = NewObject();
  // The first argument is the number of creations that still succeed and the second the number
  // that then fail. The parent has to exist before this call, or its own creation would be the one
  // to fail.
  FailNodeCreations(0, 1);
  EXPECT_EQ(node->CreateChild("k", 9, 1), E_OUTOFMEMORY);
  EXPECT_EQ(node->GetType("k"), TZValueType::None);
  EXPECT_EQ(node->CreateChild("k", 9, 1), S_OK);  // the plan is used up
}

// {"n":1,"s":"text","o":{"p":[{"i":1},{"q":2}]},"z":null}
TZDataPtr Sample() {
  // The tree has five nodes: the root, "o", "p" and the two elements. Numbers, texts and the null
  // under "z" make none. The clone tests below count on five, so they must change along with this
  // tree.
  TZDataPtr root = NewObject();
  root->SetInt32("n", 1);
  root->SetString("s", Text("text").GetStringAdapter());
  TZDataPtr inner = NewObject();
  TZDataPtr list = NewArray();
  TZDataPtr first = NewObject();
  first->SetInt32("i", 1);
  TZDataPtr second = NewObject();
  second->SetInt32("q", 2);
  // From here on each parent holds its own reference, so the nodes outlive the local handles when
  // the function returns.
  list->AppendChild(first.Visitor());
  list->AppendChild(second.Visitor());
  inner->SetChild("p", list.Visitor());
  root->SetChild("o", inner.Visitor());
  root->SetChild("z", nullptr);
  return root;
}

TEST_F(Structure, CloneCopiesEveryEntryInOrder) {
  const TZDataPtr original = Sample();
  TZDataPtr copy;
  ASSERT_EQ(original->Clone(&copy.Visitor()), S_OK);
  ASSERT_TRUE(copy);
  // Equal content is not enough: the copy must be a new node, and handles are equal only for the
  // same node.
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(Json(copy), Json(original));
  EXPECT_EQ(Keys(copy), (std::vector<std::wstring>{L"n", L"s", L"o", L"z"}));
  EXPECT_EQ(copy->GetType("z"), TZValueType::Null);

  TZDataPtr arrayCopy;
  // Clone also works from inside a tree, with an array as the root of the copy.
  const TZDataPtr list = ChildAt(ChildAt(original, "o"), "p");
  ASSERT_EQ(list->Clone(&arrayCopy.Visitor()), S_OK);
  EXPECT_EQ(arrayCopy->GetKind(), TZNodeKind::Array);
  EXPECT_EQ(Json(arrayCopy), "[{\"i\":1},{\"q\":2}]");
}

TEST_F(Structure, CloneIsIndependentAtEveryDepth) {
  const TZDataPtr original = Sample();
  TZDataPtr copy;
  ASSERT_EQ(original->Clone(&copy.Visitor()), S_OK);
  const std::string snapshot = Json(original);

  // Every node of the copy is a node of its own.
  EXPECT_FALSE(ChildAt(copy, "o") == ChildAt(original, "o"));
  EXPECT_FALSE(ChildAt(ChildAt(copy, "o"), "p") == ChildAt(ChildAt(original, "o"), "p"));

  // Changes to the original, deep and shallow, do not reach the copy.
  ChildAt(original, "o")->SetInt32("added", 1);
  // Element 0 is edited and element 1 removed, so the copy is tested against a changed value as
  // well as a changed length.
  ElementAt(ChildAt(ChildAt(original, "o"), "p"), 0)->SetInt32("i", 100);
  ChildAt(ChildAt(original, "o"), "p")->RemoveAt(1);
  original->SetInt32("n", 2);
  EXPECT_EQ(Json(copy), snapshot);

  // Changes to the copy do not reach the original.
  const std::string changedOriginal = Json(original);
  // Element 1 is still there in the copy, although the original lost its own above. This step must
  // precede the next one, which takes "p" out of the copy.
  ElementAt(ChildAt(ChildAt(copy, "o"), "p"), 1)->SetInt32("q", -2);
  ChildAt(copy, "o")->SetChild("p", nullptr);
  copy->SetString("s", Text("other").GetStringAdapter());
  EXPECT_EQ(Json(original), changedOriginal);
}

TEST_F(Structure, CloneReplacesAndReleasesWhatTheHandleHeld) {
  const TZDataPtr original = Sample();
  TZDataPtr target = NewObject();
  target->SetInt32("old", 1);
  // Counts are compared with this starting point, so nodes alive elsewhere do not matter. It
  // already includes the target's old object, hence the minus one below.
  const std::size_t before = LiveNodeCount();
  ASSERT_EQ(original->Clone(&target.Visitor()), S_OK);
  // Five new nodes (the sample's five), one released.
  EXPECT_EQ(LiveNodeCount(), before + 5 - 1);
  EXPECT_EQ(target->GetType("old"), TZValueType::None);
  EXPECT_EQ(IntAt(target, "n"), 1);
}

TEST_F(Structure, CloneFailsWholeWhenAnyNodeOfTheCopyIsNotMade) {
  const TZDataPtr original = Sample();
  // The copy makes five nodes: root, "o", "p", and the two elements.
  for (unsigned failing = 0; failing < 5; ++failing) {
    SCOPED_TRACE(failing);
    TZDataPtr preset = NewObject();
    preset->SetInt32("preset", 1);
    // Kept only for comparison: `preset` still owns the node, and a failed Clone must leave the
    // handle pointing at it.
    ITZDataVisitor* before = preset.Visitor();
    const std::size_t nodes = LiveNodeCount();
    FailNodeCreations(failing, 1);
    EXPECT_EQ(original->Clone(&preset.Visitor()), E_OUTOFMEMORY);
    // A plan not used up would strike the NewObject of the next round instead of a Clone.
    ClearNodeCreationFailures();
    EXPECT_EQ(preset.Visitor(), before);
    EXPECT_EQ(IntAt(preset, "preset"), 1);
    EXPECT_EQ(LiveNodeCount(), nodes);  // nothing made is left behind
  }
  TZDataPtr copy;
  // Five creations succeed and the sixth would fail. Clone needs just five, so the plan is still
  // pending afterwards and TearDown removes it.
  FailNodeCreations(5, 1);
  EXPECT_EQ(original->Clone(&copy.Visitor()), S_OK);  // the sixth is not needed
  EXPECT_EQ(Json(copy), Json(original));
}

}  // namespace
