// The shared root and the data manager's test controls: failing node
// creations, resetting and removing the root, live object counts.
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/data_manager.h"
#include "platform/data/testing.h"
#include "tests/platform/tree_helpers.h"

namespace {

using tzplatform::testing::ClearNodeCreationFailures;
using tzplatform::testing::FailNodeCreations;
using tzplatform::testing::LiveNodeCount;
using tzplatform::testing::LiveStringCount;
using tzplatform::testing::NodeFilter;
using tzplatform::testing::ResetRootData;
using tzplatform::testing::SetRootDataMissing;
using tztest::Count;
using tztest::IntAt;
using tztest::Keys;
using tztest::Text;
using UtilTZ::Data::GetTZDataManagerModule;
using UtilTZ::Data::ITZDataVisitor;
using UtilTZ::Data::TZArrayDataGenerator;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZNodeKind;
using UtilTZ::Data::TZObjectDataGenerator;

// Returns an owning handle to the shared root. A failed call is recorded but does not stop the
// test, because gtest's ASSERT macros need a void function, so the handle may come back empty.
TZDataPtr Root() {
  TZDataPtr root;
  EXPECT_EQ(GetTZDataManagerModule()->GetRootData(&root.Visitor()), S_OK);
  return root;
}

// The root, the failure plan and the missing-root switch are shared by all tests in the process,
// so each test starts from a fresh root and puts the controls back afterwards.
class DataManager : public ::testing::Test {
 protected:
  void SetUp() override { ResetRootData(); }
  void TearDown() override {
    // This also runs after a failed ASSERT in the test body, so an armed plan or a hidden root
    // cannot reach the next test.
    ClearNodeCreationFailures();
    SetRootDataMissing(false);
    ResetRootData();
  }
};

TEST_F(DataManager, RootIsTheSameObjectOnEveryCallAndFromEveryThread) {
  ASSERT_NE(GetTZDataManagerModule(), nullptr);
  EXPECT_EQ(GetTZDataManagerModule(), GetTZDataManagerModule());
  const TZDataPtr first = Root();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetKind(), TZNodeKind::Object);
  // A value written through one handle and read through another shows that both reach the same
  // node, not equal copies.
  first->SetInt32("seen", 1);
  EXPECT_TRUE(Root() == first);
  EXPECT_EQ(IntAt(Root(), "seen"), 1);

  std::vector<ITZDataVisitor*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed. The
    // stored pointer owns nothing; it stays valid because `first` holds the root.
    threads.emplace_back([&seen, t] { seen[t] = Root().Visitor(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (ITZDataVisitor* root : seen) EXPECT_EQ(root, first.Visitor());
}

TEST_F(DataManager, GetRootDataReleasesWhatTheHandleHeld) {
  // The root is fetched before the baseline count. Were it first created by the call under test,
  // the new node would hide the release of the old one.
  const TZDataPtr root = Root();
  TZDataPtr handle = TZObjectDataGenerator::New();
  const std::size_t before = LiveNodeCount();
  ASSERT_EQ(GetTZDataManagerModule()->GetRootData(&handle.Visitor()), S_OK);
  EXPECT_TRUE(handle == root);
  EXPECT_EQ(LiveNodeCount(), before - 1);
  EXPECT_EQ(GetTZDataManagerModule()->GetRootData(nullptr), E_POINTER);
}

TEST_F(DataManager, ResetGivesAFreshEmptyRootAndOldHandlesStayUsable) {
  const TZDataPtr old = Root();
  old->SetInt32("stale", 1);
  ResetRootData();
  const TZDataPtr fresh = Root();
  EXPECT_FALSE(fresh == old);
  EXPECT_EQ(Count(fresh), 0u);
  EXPECT_EQ(IntAt(old, "stale"), 1);
  EXPECT_TRUE(Root() == fresh);
}

TEST_F(DataManager, MissingRootIsNotFoundUntilRestored) {
  const TZDataPtr before = Root();
  SetRootDataMissing(true);
  TZDataPtr preset = TZObjectDataGenerator::New();
  // The raw pointer is kept to show that a failed call neither releases nor replaces what the
  // handle held.
  ITZDataVisitor* presetNode = preset.Visitor();
  EXPECT_TRUE(FAILED(GetTZDataManagerModule()->GetRootData(&preset.Visitor())));
  EXPECT_EQ(preset.Visitor(), presetNode);
  TZDataPtr empty;
  EXPECT_TRUE(FAILED(GetTZDataManagerModule()->GetRootData(&empty.Visitor())));
  EXPECT_TRUE(!empty);
  SetRootDataMissing(false);
  // The switch only hides the root: the same node comes back, not a new one.
  EXPECT_TRUE(Root() == before);
}

// Which of a sequence of creations succeed under a plan.
struct PlanCase {
  const char* name;
  // Creations matching the filter that still succeed before the failures begin.
  unsigned skip;
  // Matching creations that then fail in a row; later ones succeed again.
  unsigned count;
  // Creations of another kind pass and use up neither skip nor count.
  NodeFilter filter;
  const char* kinds;    // 'o' object, 'a' array, in creation order
  const char* results;  // '+' made, '-' failed
};

// In "arrays only, skipping" the sequence is oaoaoa: the objects pass uncounted, the first array
// uses up the skip, the second fails and the third passes, giving "+++-++".
const PlanCase kPlans[] = {
    {"first fails", 0, 1, NodeFilter::Any, "oooo", "-+++"},
    {"skip two fail one", 2, 1, NodeFilter::Any, "oaoa", "++-+"},
    {"skip one fail two", 1, 2, NodeFilter::Any, "aoaoa", "+--++"},
    {"objects only", 0, 2, NodeFilter::Object, "aoaoo", "+-+-+"},
    {"arrays only, skipping", 1, 1, NodeFilter::Array, "oaoaoa", "+++-++"},
    {"count zero is no plan", 0, 0, NodeFilter::Any, "oa", "++"},
};

TEST_F(DataManager, FailNodeCreationsFollowsSkipCountAndFilter) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.name);
    FailNodeCreations(c.skip, c.count, c.filter);
    std::string results;
    for (const char* kind = c.kinds; *kind != 0; ++kind) {
      const TZDataPtr made =
          *kind == 'o' ? TZObjectDataGenerator::New() : TZArrayDataGenerator::New();
      results += made ? '+' : '-';
      if (made) {
        EXPECT_EQ(made->GetKind(), *kind == 'o' ? TZNodeKind::Object : TZNodeKind::Array);
      }
    }
    EXPECT_EQ(results, c.results);
    ClearNodeCreationFailures();
  }
}

TEST_F(DataManager, PlansAlsoReachCreateChildAndANewPlanReplacesTheOld) {
  FailNodeCreations(0, 1, NodeFilter::Array);
  const TZDataPtr root = Root();  // the root itself is not a generator call
  ASSERT_TRUE(root);
  // The object does not match the array filter, so the plan is still armed for the array that
  // follows. That failure uses it up, and the same call then succeeds under the same key.
  EXPECT_EQ(root->CreateChild("o", 9, 1), S_OK);
  EXPECT_EQ(root->CreateChild("a", 9, 2), E_OUTOFMEMORY);
  EXPECT_EQ(root->CreateChild("a", 9, 2), S_OK);

  FailNodeCreations(0, 5);
  FailNodeCreations(1, 1);  // replaces the plan above
  // Had the two plans added up, this first creation would fail. Under the second plan alone, one
  // passes, one fails and the next passes.
  EXPECT_TRUE(TZObjectDataGenerator::New());
  EXPECT_FALSE(TZObjectDataGenerator::New());
  EXPECT_TRUE(TZObjectDataGenerator::New());

  FailNodeCreations(0, 3);
  ClearNodeCreationFailures();
  EXPECT_TRUE(TZArrayDataGenerator::New());
}

TEST_F(DataManager, LiveCountsReturnOnceEverythingIsReleased) {
  // The baselines are taken after SetUp dropped the root and before anything asks for it, so the
  // root counts as a new node further down.
  const std::size_t nodes = LiveNodeCount();
  const std::size_t strings = LiveStringCount();
  {
    TZDataPtr tree = TZObjectDataGenerator::New();
    tree->SetString("s", Text("text").GetStringAdapter());
    tree->CreateChild("child", 9, 2);
    TZDataPtr list;
    tree->GetChild("child", &list.Visitor());
    list->AppendChild(TZObjectDataGenerator::New().Visitor());
    list->SetStringAt(1, Text("element").GetStringAdapter());
    // The three nodes are the tree, its child array and the object appended to it; `list` is only
    // another handle to the child. The two strings are "text" and "element".
    EXPECT_EQ(LiveNodeCount(), nodes + 3);
    EXPECT_EQ(LiveStringCount(), strings + 2);

    TZDataPtr copy;
    tree->Clone(&copy.Visitor());
    EXPECT_EQ(LiveNodeCount(), nodes + 6);
    EXPECT_EQ(LiveStringCount(), strings + 2);  // strings are shared, not copied
    EXPECT_EQ(Keys(tree).size(), 2u);           // key lists come and go
    // The root takes its own reference, so the cloned nodes outlive the `copy` handle when the
    // block ends.
    Root()->SetChild("held", copy.Visitor());
  }
  // The copy lives on under the root, which the block made.
  EXPECT_EQ(LiveNodeCount(), nodes + 1 + 3);
  // Dropping the root frees the three cloned nodes under it and with them the last references to
  // both strings.
  ResetRootData();
  EXPECT_EQ(LiveNodeCount(), nodes);
  EXPECT_EQ(LiveStringCount(), strings);
}

}  // namespace
