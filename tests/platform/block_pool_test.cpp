// The memory behind nodes and strings: objects made on one thread and
// released on others keep their content while they live, and the slabs they
// were carved from all go back to the heap once every object is gone,
// whichever thread made or released them and whether or not the maker
// still runs.
#include <pthread.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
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
    // This thread's own count block and slab, as it frees what other
    // threads made, are not part of what the cases count.
    NewObject();
    slabs = LiveOverAlignedBlocks();
    nodes = tzplatform::testing::LiveNodeCount();
    strings = tzplatform::testing::LiveStringCount();
    countBlocks = tzplatform::testing::CountBlocksInUse();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodes);
    EXPECT_EQ(tzplatform::testing::LiveStringCount(), strings);
  }
  // After threads that made and freed trees have ended.
  void ExpectAllGivenBack() {
    EXPECT_EQ(LiveOverAlignedBlocks(), slabs) << "a slab was not given back";
    EXPECT_EQ(tzplatform::testing::CountBlocksInUse(), countBlocks)
        << "a thread's count block was not given back";
    EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodes);
    EXPECT_EQ(tzplatform::testing::LiveStringCount(), strings);
  }

  long slabs = 0;
  std::size_t nodes = 0;
  std::size_t strings = 0;
  std::size_t countBlocks = 0;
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

// ---- Threads that make, hand off and free trees in their last destructors:
// the thread_local destructors, then the pthread key destructors, which
// POSIX runs in up to PTHREAD_DESTRUCTOR_ITERATIONS rounds.

#if defined(__SANITIZE_THREAD__)
#define TZ_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TZ_TEST_TSAN 1
#endif
#endif

constexpr int kThreads = 10;
constexpr int kTreeObjects = 2000;  // some tens of slabs

// Makes objects, checks them, and frees all but `keep` of them (returned).
std::vector<TZDataPtr> MakeTrees(int keep) {
  std::vector<TZDataPtr> made;
  for (int i = 0; i < kTreeObjects; ++i) made.push_back(Labelled(i));
  for (int i = 0; i < kTreeObjects; ++i) EXPECT_TRUE(HoldsLabel(made[i], i)) << i;
  made.erase(made.begin() + keep, made.end());
  return made;
}

// Trees handed from one thread to another, which frees them.
class Mailbox {
 public:
  void Post(std::vector<TZDataPtr> trees) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (TZDataPtr& tree : trees) trees_.push_back(std::move(tree));
    ready_.notify_all();
  }
  // Frees what comes until Close; returns how many trees held their label.
  int FreeUntilClosed() {
    int good = 0;
    for (;;) {
      std::unique_lock<std::mutex> hold(mutex_);
      ready_.wait(hold, [&] { return closed_ || !trees_.empty(); });
      if (trees_.empty()) return good;
      TZDataPtr tree = std::move(trees_.front());
      trees_.pop_front();
      hold.unlock();
      if (StringOf(tree, "text").rfind("object number ", 0) == 0) ++good;
    }
  }
  // Takes every tree posted so far.
  std::vector<TZDataPtr> TakeAll() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<TZDataPtr> all(std::make_move_iterator(trees_.begin()),
                               std::make_move_iterator(trees_.end()));
    trees_.clear();
    return all;
  }
  void Close() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TZDataPtr> trees_;
  bool closed_ = false;
};

// A pthread key whose destructor runs a thread's work on its `run`-th call:
// until then the destructor sets its value again, which makes the thread
// go through another round of key destructors.
class KeyDestructorWork {
 public:
  KeyDestructorWork() { EXPECT_EQ(pthread_key_create(&key_, &Destroy), 0); }
  ~KeyDestructorWork() { pthread_key_delete(key_); }
  // For the calling thread.
  void Arm(std::function<void()> work, int run) {
    ASSERT_EQ(pthread_setspecific(key_, new Pending{key_, std::move(work), run}), 0);
  }

 private:
  struct Pending {
    pthread_key_t key;
    std::function<void()> work;
    int runsLeft;
  };
  static void Destroy(void* value) {
    auto* pending = static_cast<Pending*>(value);
    if (--pending->runsLeft > 0 && pthread_setspecific(pending->key, pending) == 0) return;
    pending->work();
    delete pending;
  }

  pthread_key_t key_{};
};

// Work run by the calling thread's thread_local destructors. Made before
// the thread's first tree, it is destroyed after anything the first tree
// registered for the thread's end.
struct LastWork {
  std::function<void()> work;
  ~LastWork() {
    if (work) work();
  }
};
thread_local LastWork t_lastWork;

struct KeyRound {
  int run;  // the destructor call that makes the thread's first trees
  const char* name;
};

void PrintTo(const KeyRound& round, std::ostream* out) { *out << round.name; }

class BlockPoolKeyDestructorTest : public BlockPoolTest,
                                   public ::testing::WithParamInterface<KeyRound> {};

TEST_P(BlockPoolKeyDestructorTest, FirstTreesOfAThreadInAKeyDestructorGiveEverythingBack) {
#if defined(TZ_TEST_TSAN)
  // ThreadSanitizer's own key destructor ends the thread's state in the
  // last round, before ours runs there.
  if (GetParam().run >= PTHREAD_DESTRUCTOR_ITERATIONS - 1) {
    GTEST_SKIP() << "ThreadSanitizer ends the thread in the last round of key destructors";
  }
#endif
  KeyDestructorWork atExit;
  Mailbox kept;
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&] { atExit.Arm([&] { kept.Post(MakeTrees(1)); }, GetParam().run); });
  }
  for (std::thread& thread : threads) thread.join();
  // The trees kept by the ended threads live on.
  std::vector<TZDataPtr> trees = kept.TakeAll();
  ASSERT_EQ(trees.size(), static_cast<std::size_t>(kThreads));
  for (const TZDataPtr& tree : trees) EXPECT_TRUE(HoldsLabel(tree, 0));
  trees.clear();
  ExpectAllGivenBack();
}

// The last round may be cut short (POSIX lets an implementation stop there),
// so the work comes at most in the round before it.
INSTANTIATE_TEST_SUITE_P(
    Rounds, BlockPoolKeyDestructorTest,
    ::testing::Values(KeyRound{1, "FirstRound"}, KeyRound{2, "SecondRound"},
                      KeyRound{PTHREAD_DESTRUCTOR_ITERATIONS - 1, "RoundBeforeTheLast"}),
    [](const ::testing::TestParamInfo<KeyRound>& info) { return std::string(info.param.name); });

TEST_F(BlockPoolTest, TreesMadeInThreadLocalDestructorsGiveEverythingBack) {
  Mailbox kept;
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    // Half the threads make trees while they run too; the others make their
    // first trees in the destructor.
    const bool treesWhileRunning = n % 2 == 0;
    threads.emplace_back([&kept, treesWhileRunning] {
      t_lastWork.work = [&kept] { kept.Post(MakeTrees(1)); };
      if (treesWhileRunning) kept.Post(MakeTrees(1));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<TZDataPtr> trees = kept.TakeAll();
  ASSERT_EQ(trees.size(), static_cast<std::size_t>(kThreads + kThreads / 2));
  for (const TZDataPtr& tree : trees) EXPECT_TRUE(HoldsLabel(tree, 0));
  trees.clear();
  ExpectAllGivenBack();
}

// Threads that in their last destructors free trees made elsewhere and hand
// trees of their own to a thread that frees them while they end.
TEST_F(BlockPoolTest, TreesHandedOffInLastDestructorsAreFreedElsewhere) {
  Mailbox toFree;
  std::thread freer([&toFree] { EXPECT_EQ(toFree.FreeUntilClosed(), 4 * kThreads); });

  Mailbox fromMaker;
  std::thread([&fromMaker] {
    for (int n = 0; n < kThreads; ++n) fromMaker.Post(MakeTrees(kTreeObjects));
  }).join();
  std::vector<std::vector<TZDataPtr>> made(kThreads);
  std::vector<TZDataPtr> all = fromMaker.TakeAll();
  for (std::size_t i = 0; i < all.size(); ++i) made[i % kThreads].push_back(std::move(all[i]));

  KeyDestructorWork atExit;
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      t_lastWork.work = [&toFree] { toFree.Post(MakeTrees(2)); };
      std::vector<TZDataPtr> mine = std::move(made[n]);
      atExit.Arm(
          [&toFree, trees = std::move(mine)]() mutable {
            trees.clear();
            toFree.Post(MakeTrees(2));
          },
          1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  toFree.Close();
  freer.join();
  ExpectAllGivenBack();
}

#if defined(__SANITIZE_ADDRESS__)
#define TZ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TZ_TEST_ASAN 1
#endif
#endif

#if defined(TZ_TEST_ASAN)
// With the slabs kept under AddressSanitizer, a node used after its last
// release is reported although its slab still holds a live neighbour.
TEST_F(BlockPoolTest, ANodeUsedAfterItsReleaseIsReportedInsideItsSlab) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TZDataPtr neighbour = NewObject();
  ITZData* released = nullptr;
  {
    TZDataPtr node = NewObject();
    released = node;
  }
  EXPECT_DEATH(released->GetKind(), "AddressSanitizer: use-after-poison");
  EXPECT_EQ(neighbour->GetKind(), UtilTZ::Data::TZNodeKind::Object);
}
#endif

}  // namespace
}  // namespace tztest
