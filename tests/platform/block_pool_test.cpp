// The memory behind nodes and strings: objects made on one thread and
// released on others keep their content while they live, and the slabs they
// were carved from all go back to the heap once every object is gone,
// whichever thread made or released them and whether or not the maker
// still runs.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/testing/data_controls.h"
#include "tests/platform/failing_allocator.h"
#include "tests/platform/tree_helpers.h"

namespace tztest {
namespace {

// One object with a string under "text" that names it, and a nested array.
TZDataPtr Labelled(int i) {
  TZDataPtr node = NewObject();
  const std::string text = "object number " + std::to_string(i);
  node->SetString("text", Text(text.c_str()).GetStringAdapter());
  node->SetInt32("i", i);
  TZDataPtr list = NewArray();
  node->SetChild("list", list.Visitor());
  return node;
}

bool HoldsLabel(const TZDataPtr& node, int i) {
  return StringOf(node, "text") == "object number " + std::to_string(i) && IntAt(node, "i") == i;
}

class BlockPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tzplatform::testing::BlocksArePooled()) GTEST_SKIP() << "blocks are not pooled here";
    slabs = LiveOverAlignedBlocks();
    nodes = tzplatform::testing::LiveNodeCount();
    strings = tzplatform::testing::LiveStringCount();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodes);
    EXPECT_EQ(tzplatform::testing::LiveStringCount(), strings);
  }

  long slabs = 0;
  std::size_t nodes = 0;
  std::size_t strings = 0;
};

constexpr int kObjects = 20000;  // a few hundred slabs

TEST_F(BlockPoolTest, ObjectsOfAnEndedThreadLiveOnAndTheirSlabsGoWithThem) {
  std::vector<TZDataPtr> made;
  std::thread maker([&made] {
    for (int i = 0; i < kObjects; ++i) made.push_back(Labelled(i));
  });
  maker.join();
  ASSERT_GT(LiveOverAlignedBlocks(), slabs) << "the objects live in slabs";

  // Every other object goes; new objects made here may take the freed room
  // only, never that of a live object.
  for (int i = 0; i < kObjects; i += 2) made[i] = TZDataPtr();
  std::vector<TZDataPtr> later;
  for (int i = 0; i < kObjects / 2; ++i) later.push_back(Labelled(-i));
  for (int i = 1; i < kObjects; i += 2) ASSERT_TRUE(HoldsLabel(made[i], i)) << i;
  for (int i = 0; i < kObjects / 2; ++i) ASSERT_TRUE(HoldsLabel(later[i], -i)) << i;

  made.clear();
  later.clear();
  // This thread still carves from one slab of its own.
  EXPECT_LE(LiveOverAlignedBlocks(), slabs + 1);
}

TEST_F(BlockPoolTest, ObjectsReleasedOnAnotherThreadWhileTheMakerGoesOn) {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<TZDataPtr> handed;
  bool done = false;
  std::atomic<int> wrong{0};

  std::thread releaser([&] {
    for (;;) {
      std::unique_lock<std::mutex> hold(mutex);
      ready.wait(hold, [&] { return done || !handed.empty(); });
      if (handed.empty()) return;
      TZDataPtr node = std::move(handed.front());
      handed.pop_front();
      hold.unlock();
      if (StringOf(node, "text").rfind("object number ", 0) != 0) ++wrong;
    }
  });
  std::thread maker([&] {
    for (int i = 0; i < kObjects; ++i) {
      TZDataPtr node = Labelled(i);
      std::lock_guard<std::mutex> hold(mutex);
      handed.push_back(std::move(node));
      ready.notify_one();
    }
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
    ready.notify_one();
  });
  maker.join();
  releaser.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(LiveOverAlignedBlocks(), slabs) << "a slab was not given back";
}

TEST_F(BlockPoolTest, ObjectsOfThisThreadReleasedElsewhereGiveTheirSlabsBack) {
  std::vector<TZDataPtr> made;
  for (int i = 0; i < kObjects; ++i) made.push_back(Labelled(i));
  std::thread([&made] {
    for (int i = 0; i < kObjects; ++i) ASSERT_TRUE(HoldsLabel(made[i], i)) << i;
    made.clear();
  }).join();
  // Only the slab this thread carves from now may remain.
  EXPECT_LE(LiveOverAlignedBlocks(), slabs + 1);
}

TEST_F(BlockPoolTest, BlockPerSlabGivesEachObjectItsOwnAllocation) {
  tzplatform::testing::SetBlockPerSlab(true);
  const long before = LiveOverAlignedBlocks();
  TZDataPtr node = NewObject();
  EXPECT_EQ(LiveOverAlignedBlocks(), before + 1);
  node->SetString("text", Text("a string value").GetStringAdapter());
  EXPECT_EQ(LiveOverAlignedBlocks(), before + 2);
  node = TZDataPtr();
  EXPECT_EQ(LiveOverAlignedBlocks(), before);
  tzplatform::testing::SetBlockPerSlab(false);
}

}  // namespace
}  // namespace tztest
