// Trees of any depth: a chain a million levels deep is released, cloned and
// printed on a thread with the default stack, in every build. A walk that
// took a stack frame per level would overflow that stack long before the
// bottom and end the process.
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/data/testing/data_controls.h"
#include "tests/platform/tree_helpers.h"

namespace {

using tzplatform::testing::LiveNodeCount;
using tztest::ChildOf;
using tztest::ElementOf;
using tztest::IntAt;
using tztest::Json;
using tztest::NewArray;
using tztest::NewObject;
using tztest::Text;
using UtilTZ::Data::ITZDataVisitor;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZNodeKind;
using UtilTZ::Data::TZValueType;

constexpr unsigned kDepth = 1000000;  // levels above the leaf
constexpr int kLeafValue = 42;

// How each level of a chain is built.
enum class Shape {
  Objects,  // {"a": <next>}
  Arrays,   // [<next>]
  // Objects and arrays in turn, with entries after the child as well as
  // before it: {"n": i, "a": <next>, "m": i} and [null, <next>, null].
  Mixed,
};

bool IsObjectLevel(Shape shape, unsigned level) {
  return shape == Shape::Objects || (shape == Shape::Mixed && level % 2 == 0);
}

// Level `level` of the chain, with `next` as its child.
TZDataPtr MakeLevel(Shape shape, unsigned level, const TZDataPtr& next) {
  const int mark = static_cast<int>(level);
  if (IsObjectLevel(shape, level)) {
    TZDataPtr node = NewObject();
    if (shape == Shape::Mixed) node->SetInt32("n", mark);
    node->SetChild("a", next.Visitor());
    if (shape == Shape::Mixed) node->SetInt32("m", mark);
    return node;
  }
  TZDataPtr node = NewArray();
  if (shape == Shape::Mixed) node->AppendChild(nullptr);
  node->AppendChild(next.Visitor());
  if (shape == Shape::Mixed) node->AppendChild(nullptr);
  return node;
}

// The chain, built from the leaf {"leaf": 42} upwards.
TZDataPtr MakeChain(Shape shape, unsigned depth) {
  TZDataPtr node = NewObject();
  node->SetInt32("leaf", kLeafValue);
  for (unsigned level = depth; level-- > 0;) node = MakeLevel(shape, level, node);
  return node;
}

// The JSON text of MakeChain(shape, depth), written out level by level.
std::string ChainJson(Shape shape, unsigned depth) {
  std::string text;
  for (unsigned level = 0; level < depth; ++level) {
    if (!IsObjectLevel(shape, level)) {
      text += shape == Shape::Mixed ? "[null," : "[";
    } else if (shape == Shape::Mixed) {
      text += "{\"n\":";
      text += std::to_string(level);
      text += ",\"a\":";
    } else {
      text += "{\"a\":";
    }
  }
  text += "{\"leaf\":" + std::to_string(kLeafValue) + "}";
  for (unsigned level = depth; level-- > 0;) {
    if (!IsObjectLevel(shape, level)) {
      text += shape == Shape::Mixed ? ",null]" : "]";
    } else if (shape == Shape::Mixed) {
      text += ",\"m\":";
      text += std::to_string(level);
      text += "}";
    } else {
      text += "}";
    }
  }
  return text;
}

// The levels above the leaf, following the chain's child at each level and
// checking its kind; the leaf's value through `leaf`. Stops (with a
// failure) where a level is not as MakeChain built it.
unsigned DepthOf(const TZDataPtr& root, Shape shape, int* leaf) {
  TZDataPtr node = root;
  unsigned level = 0;
  for (; node && node->GetType("leaf") == TZValueType::None; ++level) {
    const TZNodeKind kind = IsObjectLevel(shape, level) ? TZNodeKind::Object : TZNodeKind::Array;
    if (node->GetKind() != kind) {
      ADD_FAILURE() << "level " << level << " has the wrong kind";
      return level;
    }
    node = kind == TZNodeKind::Object ? ChildOf(node, "a")
                                      : ElementOf(node, shape == Shape::Mixed ? 1u : 0u);
  }
  *leaf = node ? IntAt(node, "leaf") : -1;
  return level;
}

// Runs `work` on a thread of its own, which has the default stack size.
template <typename Work>
void OnNewThread(Work&& work) {
  std::thread thread(std::forward<Work>(work));
  thread.join();
}

struct ChainCase {
  const char* name;
  Shape shape;
};

const ChainCase kChains[] = {
    {"objects", Shape::Objects},
    {"arrays", Shape::Arrays},
    {"mixed", Shape::Mixed},
};

class DeepChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(DeepChain, IsClonedPrintedAndReleasedInConstantStack) {
  const Shape shape = GetParam().shape;
  const std::size_t before = LiveNodeCount();
  OnNewThread([shape, before] {
    TZDataPtr source = MakeChain(shape, kDepth);
    EXPECT_EQ(LiveNodeCount(), before + kDepth + 1);

    TZDataPtr copy;
    ASSERT_EQ(source->Clone(&copy.Visitor()), S_OK);
    EXPECT_EQ(LiveNodeCount(), before + 2 * (kDepth + 1));
    int leaf = 0;
    EXPECT_EQ(DepthOf(copy, shape, &leaf), kDepth);
    EXPECT_EQ(leaf, kLeafValue);
    EXPECT_FALSE(copy == source);

    source.Reset();
    EXPECT_EQ(LiveNodeCount(), before + kDepth + 1);
    // The copy owes nothing to the source, and holds all it held.
    EXPECT_TRUE(Json(copy) == ChainJson(shape, kDepth)) << "the copy's text differs";
    copy.Reset();
  });
  EXPECT_EQ(LiveNodeCount(), before);
}

TEST_P(DeepChain, IsReleasedOnAnotherThreadThanItWasMadeOn) {
  const Shape shape = GetParam().shape;
  const std::size_t before = LiveNodeCount();
  TZDataPtr chain;
  OnNewThread([&chain, shape] { chain = MakeChain(shape, kDepth); });
  EXPECT_EQ(LiveNodeCount(), before + kDepth + 1);
  // The maker has ended; its blocks are freed here, on yet another thread.
  OnNewThread([&chain] { chain.Reset(); });
  EXPECT_EQ(LiveNodeCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepChain, ::testing::ValuesIn(kChains),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           return std::string(info.param.name);
                         });

// A chain below a node that is also attached elsewhere goes when the last
// of its references goes, whichever that is, and a shared node is copied
// and printed at each of its places. (A tenth of the depth: deep enough to
// overflow the stack a call per level, and the tree is copied twice.)
constexpr unsigned kSharedDepth = kDepth / 10;

TEST(DeepTrees, ASharedDeepSubtreeLivesUntilItsLastReference) {
  const std::size_t before = LiveNodeCount();
  OnNewThread([before] {
    const TZDataPtr chain = MakeChain(Shape::Objects, kSharedDepth);
    TZDataPtr first = NewArray();
    first->AppendChild(chain.Visitor());
    TZDataPtr second = NewObject();
    second->SetChild("shared", chain.Visitor());
    second->SetChild("again", chain.Visitor());

    TZDataPtr copy;
    ASSERT_EQ(second->Clone(&copy.Visitor()), S_OK);
    EXPECT_EQ(LiveNodeCount(), before + 3 + 3 * (kSharedDepth + 1));
    int leaf = 0;
    EXPECT_EQ(DepthOf(ChildOf(copy, "shared"), Shape::Objects, &leaf), kSharedDepth);
    EXPECT_FALSE(ChildOf(copy, "shared") == ChildOf(copy, "again"));
    const std::string chainText = ChainJson(Shape::Objects, kSharedDepth);
    EXPECT_TRUE(Json(copy) == "{\"shared\":" + chainText + ",\"again\":" + chainText + "}");

    copy.Reset();
    second.Reset();
    EXPECT_EQ(LiveNodeCount(), before + 1 + (kSharedDepth + 1));
    EXPECT_EQ(DepthOf(ElementOf(first, 0), Shape::Objects, &leaf), kSharedDepth);
    EXPECT_EQ(leaf, kLeafValue);
  });
  EXPECT_EQ(LiveNodeCount(), before);
}

// Deep in a tree, every kind of entry is copied and released as near the
// root: strings under short and long keys, scalars, nulls, objects past the
// size that indexes their keys, arrays past their inline elements, and a
// node attached at every level, which the test still holds.
TEST(DeepTrees, EveryKindOfEntryIsCopiedAndReleasedAtAnyDepth) {
  const std::size_t nodes = LiveNodeCount();
  const std::size_t strings = tzplatform::testing::LiveStringCount();
  const TZDataPtr kept = NewObject();
  kept->SetInt32("kept", 1);
  {
    const std::string longKey = "a key longer than an entry keeps inline";
    TZDataPtr chain = NewObject();
    for (int level = 0; level < 200; ++level) {
      TZDataPtr node = NewObject();
      for (int i = 0; i < 6; ++i) {
        node->SetString(("s" + std::to_string(i)).c_str(), Text("text").GetStringAdapter());
      }
      node->SetString((longKey + std::to_string(level)).c_str(), Text("long").GetStringAdapter());
      node->SetInt64("i64", level);
      node->SetBool("b", true);
      node->SetFloat("f", 0.5f);
      node->SetChild("null", nullptr);
      node->SetChild("kept", kept.Visitor());
      TZDataPtr list = NewArray();
      for (int i = 0; i < 7; ++i) {
        TZDataPtr element = NewObject();
        element->SetString("e", Text("element").GetStringAdapter());
        list->AppendChild(element.Visitor());
      }
      list->SetStringAt(7, Text("last").GetStringAdapter());
      node->SetChild("list", list.Visitor());
      node->SetChild("a", chain.Visitor());
      chain = node;
    }
    TZDataPtr copy;
    ASSERT_EQ(chain->Clone(&copy.Visitor()), S_OK);
    EXPECT_EQ(Json(copy), Json(chain));
    EXPECT_EQ(tztest::StringAt(ChildOf(copy, "a"), (longKey + "198").c_str()), L"long");
    EXPECT_FALSE(ChildOf(copy, "kept") == kept);
  }
  EXPECT_EQ(LiveNodeCount(), nodes + 1);
  EXPECT_EQ(tzplatform::testing::LiveStringCount(), strings);
  EXPECT_EQ(IntAt(kept, "kept"), 1);
}

// A node attached inside its own subtree makes a cycle, which the caller
// must avoid; Clone and ToJson still end there instead of going round it
// without end: Clone fails and makes nothing, ToJson writes null where the
// cycle closes. A node that the caller holds locked is no cycle.
TEST(DeepTrees, CloneAndPrintStopWhereACycleCloses) {
  const std::size_t before = LiveNodeCount();
  {
    TZDataPtr top = NewObject();
    top->SetInt32("n", 1);
    TZDataPtr list = NewArray();
    TZDataPtr inner = NewObject();
    list->AppendChild(inner.Visitor());
    top->SetChild("b", list.Visitor());
    inner->SetChild("c", top.Visitor());  // the cycle: top, list, inner, top

    for (const TZDataPtr& start : {top, list, inner}) {
      TZDataPtr preset = NewObject();
      ITZDataVisitor* const presetNode = preset.Visitor();
      const std::size_t nodes = LiveNodeCount();
      EXPECT_EQ(start->Clone(&preset.Visitor()), E_INVALIDARG);
      EXPECT_EQ(preset.Visitor(), presetNode);
      EXPECT_EQ(LiveNodeCount(), nodes);
    }
    EXPECT_EQ(Json(top), "{\"n\":1,\"b\":[{\"c\":null}]}");
    EXPECT_EQ(Json(inner), "{\"c\":{\"n\":1,\"b\":[null]}}");

    inner->SetChild("c", nullptr);  // no cycle any more
    top->Lock();
    inner->Lock();
    TZDataPtr copy;
    EXPECT_EQ(top->Clone(&copy.Visitor()), S_OK);
    EXPECT_EQ(Json(copy), "{\"n\":1,\"b\":[{\"c\":null}]}");
    EXPECT_EQ(Json(top), Json(copy));
    inner->Unlock();
    top->Unlock();
  }
  EXPECT_EQ(LiveNodeCount(), before);
}

}  // namespace
