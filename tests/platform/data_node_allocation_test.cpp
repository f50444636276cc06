// The data tree when memory runs out: each operation below runs once for
// every k, with allocation k of the test thread failing. Every run must end
// in success or in a clean failure: an error code or std::bad_alloc, the
// nodes involved as they were, the out-handle as it was, no node or string
// left alive beyond what the test holds, and no lock left held.
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/testing/data_controls.h"
#include "tests/platform/failing_allocator.h"
#include "tests/platform/tree_helpers.h"

namespace tztest {
namespace {

// A key longer than the entries keep inline, so that it takes a block.
std::string LongKey(int i) {
  return "a_key_long_enough_to_need_its_own_block_" + std::to_string(i);
}

// An object with nested objects and arrays, short and long keys, strings,
// scalars and more entries than a small node searches one by one.
TZDataPtr SampleTree() {
  TZDataPtr root = NewObject();
  for (int i = 0; i < 20; ++i) {
    const std::string key = (i % 3 == 0 ? LongKey(i) : "k" + std::to_string(i));
    root->SetString(key.c_str(), Text("\xe4\xb8\xad text").GetStringAdapter());
  }
  root->SetInt64("big", 1LL << 40);
  TZDataPtr child = NewObject();
  child->SetBool("flag", true);
  child->SetString(LongKey(99).c_str(), Text("nested").GetStringAdapter());
  TZDataPtr list = NewArray();
  for (unsigned i = 0; i < 9; ++i) {
    TZDataPtr element = NewObject();
    element->SetInt32("i", static_cast<int>(i));
    list->AppendChild(element.Visitor());
  }
  child->SetChild("list", list.Visitor());
  root->SetChild("child", child.Visitor());
  return root;
}

// True when another thread can take and give back the node's lock.
bool LockIsFree(const TZDataPtr& node) {
  auto taken = std::async(std::launch::async, [node] {
    node->Lock();
    node->Unlock();
  });
  return taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// True when another thread can read the whole tree, taking and giving back
// the lock of every node in it.
bool TreeIsFree(const TZDataPtr& root) {
  auto read = std::async(std::launch::async, [root] { UtilTZ::Data::ToJson(root); });
  return read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

struct Outcome {
  bool failed = false;  // an allocation failed during the operation
  bool threw = false;   // std::bad_alloc came out
  HRESULT hr = S_OK;
};

// Every block of the test thread is its own operator new while it lives, so
// that each node, string and entry block made is one allocation to fail.
struct BlockPerSlab {
  BlockPerSlab() { tzplatform::testing::SetBlockPerSlab(true); }
  ~BlockPerSlab() { tzplatform::testing::SetBlockPerSlab(false); }
};

// Runs `operation` with allocation k failing, for k = 0, 1, ... until a run
// sees no failure; `check` looks at each run's outcome.
void Sweep(const std::function<HRESULT()>& operation,
           const std::function<void(const Outcome&, std::size_t k)>& check) {
  BlockPerSlab blockPerSlab;
  for (std::size_t k = 0;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    Outcome outcome;
    FailAllocation(k);
    try {
      outcome.hr = operation();
    } catch (const std::bad_alloc&) {
      outcome.threw = true;
    }
    outcome.failed = Disarm();
    check(outcome, k);
    if (!outcome.failed) {
      EXPECT_FALSE(outcome.threw);
      EXPECT_EQ(outcome.hr, S_OK);
      return;
    }
    ASSERT_LT(k, 10000u) << "the operation never ran without a failure";
  }
}

class DataNodeAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nodes = tzplatform::testing::LiveNodeCount();
    strings = tzplatform::testing::LiveStringCount();
  }
  void TearDown() override {
    EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodes);
    EXPECT_EQ(tzplatform::testing::LiveStringCount(), strings);
  }

  std::size_t nodes = 0;
  std::size_t strings = 0;
};

// A chain deeper than the walks keep their path inline (objects and arrays
// in turn, with entries beside each child), so that the path has to grow.
TZDataPtr DeepTree() {
  TZDataPtr node = NewObject();
  node->SetString(LongKey(0).c_str(), Text("leaf").GetStringAdapter());
  for (int level = 100; level-- > 0;) {
    TZDataPtr above = level % 2 == 0 ? NewObject() : NewArray();
    if (level % 2 == 0) {
      above->SetInt32("n", level);
      above->SetChild("a", node.Visitor());
    } else {
      above->AppendChild(node.Visitor());
      above->AppendChild(nullptr);
    }
    node = above;
  }
  return node;
}

struct Source {
  const char* name;
  TZDataPtr (*make)();
};

const Source kSources[] = {{"sample tree", SampleTree}, {"deep tree", DeepTree}};

TEST_F(DataNodeAllocationTest, CloneMakesAWholeCopyOrNothing) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    const TZDataPtr source = s.make();
    const std::string before = UtilTZ::Data::ToJson(source);
    const TZDataPtr preset = NewObject();
    const std::size_t liveNodes = tzplatform::testing::LiveNodeCount();
    const std::size_t liveStrings = tzplatform::testing::LiveStringCount();
    TZDataPtr copy = preset;
    Sweep([&] { return source->Clone(&copy.Visitor()); },
          [&](const Outcome& outcome, std::size_t) {
            EXPECT_FALSE(outcome.threw) << "Clone reports running out as a result";
            EXPECT_EQ(UtilTZ::Data::ToJson(source), before);
            EXPECT_TRUE(TreeIsFree(source));
            if (outcome.failed && FAILED(outcome.hr)) {
              EXPECT_EQ(outcome.hr, E_OUTOFMEMORY);
              EXPECT_EQ(static_cast<ITZData*>(copy), static_cast<ITZData*>(preset));
              EXPECT_EQ(tzplatform::testing::LiveNodeCount(), liveNodes);
              EXPECT_EQ(tzplatform::testing::LiveStringCount(), liveStrings);
            } else {
              EXPECT_EQ(outcome.hr, S_OK);
              EXPECT_NE(static_cast<ITZData*>(copy), static_cast<ITZData*>(preset));
              EXPECT_EQ(UtilTZ::Data::ToJson(copy), before);
              copy = preset;
            }
          });
  }
}

TEST_F(DataNodeAllocationTest, ToJsonWritesTheWholeTextOrThrows) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    const TZDataPtr source = s.make();
    const std::string before = UtilTZ::Data::ToJson(source);
    std::string text;
    Sweep(
        [&] {
          text = UtilTZ::Data::ToJson(source);
          return S_OK;
        },
        [&](const Outcome& outcome, std::size_t) {
          EXPECT_TRUE(TreeIsFree(source));
          if (outcome.threw) return;
          EXPECT_EQ(text, before);
          text.clear();
        });
  }
}

TEST_F(DataNodeAllocationTest, GetKeysGivesEveryKeyOrNothing) {
  const TZDataPtr source = SampleTree();
  TZDataKeyVectorProxy preset;
  ASSERT_EQ(NewObject()->GetKeys(&preset.Visitor()), S_OK);
  const std::size_t liveStrings = tzplatform::testing::LiveStringCount();
  // `keys` starts out holding the preset list (a reference of its own).
  auto holdPreset = [&preset](TZDataKeyVectorProxy* keys) {
    keys->Reset();
    preset.Visitor()->AddRef();
    keys->Visitor() = preset.Visitor();
  };
  TZDataKeyVectorProxy keys;
  holdPreset(&keys);
  Sweep([&] { return source->GetKeys(&keys.Visitor()); },
        [&](const Outcome& outcome, std::size_t) {
          EXPECT_FALSE(outcome.threw) << "GetKeys reports running out as a result";
          EXPECT_TRUE(LockIsFree(source));
          if (outcome.failed && FAILED(outcome.hr)) {
            EXPECT_EQ(outcome.hr, E_OUTOFMEMORY);
            EXPECT_EQ(keys.Visitor(), preset.Visitor());
            EXPECT_EQ(tzplatform::testing::LiveStringCount(), liveStrings);
          } else {
            EXPECT_EQ(outcome.hr, S_OK);
            EXPECT_EQ(keys.Length(), Count(source));
            holdPreset(&keys);
          }
        });
}

// Setters and array growth: a failed one throws and leaves the node as it
// was; a successful one made exactly its change.
struct Change {
  const char* name;
  std::function<TZDataPtr()> make;               // the node to change
  std::function<HRESULT(const TZDataPtr&)> run;  // the change
};

TEST_F(DataNodeAllocationTest, SettersAndArrayGrowthChangeAllOrNothing) {
  const TZStringAdapterProxy value = Text("value");
  auto smallObject = [] {
    TZDataPtr node = NewObject();
    node->SetInt32("a", 1);
    return node;
  };
  auto fullArray = [](unsigned elements) {
    return [elements] {
      TZDataPtr node = NewArray();
      for (unsigned i = 0; i < elements; ++i) node->AppendChild(TZDataPtr().Visitor());
      return node;
    };
  };
  const TZDataPtr child = NewObject();
  const Change changes[] = {
      {"long key into a small object", smallObject,
       [&](const TZDataPtr& n) {
         return n->SetString(LongKey(1).c_str(), value.GetStringAdapter());
       }},
      {"long wide key into a small object", smallObject,
       [&](const TZDataPtr& n) {
         return n->SetString(L"a_wide_key_long_enough_to_need_a_block_\u4e2d",
                             value.GetStringAdapter());
       }},
      {"long key into an indexed object", SampleTree,
       [&](const TZDataPtr& n) { return n->SetChild(LongKey(500).c_str(), child.Visitor()); }},
      {"the 13th key, which makes the index",
       [] {
         TZDataPtr node = NewObject();
         for (int i = 0; i < 12; ++i) node->SetInt32(("k" + std::to_string(i)).c_str(), i);
         return node;
       },
       [&](const TZDataPtr& n) { return n->SetInt32(LongKey(13).c_str(), 13); }},
      {"an existing long key", SampleTree,
       [&](const TZDataPtr& n) { return n->SetBool(LongKey(0).c_str(), true); }},
      {"append past the inline elements", fullArray(4),
       [&](const TZDataPtr& n) { return n->AppendChild(child.Visitor()); }},
      {"append past a full spill block", fullArray(8),
       [&](const TZDataPtr& n) { return n->SetChildAt(8, child.Visitor()); }},
      {"a string at the end of a full array", fullArray(16),
       [&](const TZDataPtr& n) { return n->SetStringAt(16, value.GetStringAdapter()); }},
      {"CreateChild of an array", smallObject,
       [&](const TZDataPtr& n) { return n->CreateChild(LongKey(7).c_str(), 9, 2); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    TZDataPtr node = change.make();
    const std::string before = UtilTZ::Data::ToJson(node);
    const unsigned countBefore = Count(node);
    const std::size_t liveNodes = tzplatform::testing::LiveNodeCount();
    const std::size_t liveStrings = tzplatform::testing::LiveStringCount();
    std::string changed;  // what the first successful run made
    Sweep([&] { return change.run(node); },
          [&](const Outcome& outcome, std::size_t) {
            EXPECT_TRUE(LockIsFree(node));
            if (outcome.failed && (outcome.threw || FAILED(outcome.hr))) {
              EXPECT_EQ(UtilTZ::Data::ToJson(node), before);
              EXPECT_EQ(Count(node), countBefore);
              EXPECT_EQ(tzplatform::testing::LiveNodeCount(), liveNodes);
              EXPECT_EQ(tzplatform::testing::LiveStringCount(), liveStrings);
              return;
            }
            EXPECT_TRUE(SUCCEEDED(outcome.hr));
            const std::string now = UtilTZ::Data::ToJson(node);
            EXPECT_NE(now, before);
            if (changed.empty()) changed = now;
            EXPECT_EQ(now, changed);
            node = change.make();  // the next run starts from the same node
          });
  }
}

}  // namespace
}  // namespace tztest
