// Nodes used from several threads: Lock gives exclusive use (recursively,
// with the holder still calling operations), and concurrent operations on
// one node lose nothing.
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/tree_helpers.h"

namespace {

using tztest::ChildOf;
using tztest::Count;
using tztest::ElementOf;
using tztest::IntAt;
using tztest::Json;
using tztest::Keys;
using tztest::NewArray;
using tztest::NewObject;
using tztest::Text;
using UtilTZ::Data::TZDataKeyVectorProxy;
using UtilTZ::Data::TZDataPtr;

// Waits for `condition` (yielding); the deadline is a safety net only.
bool Eventually(const std::function<bool()>& condition) {
  // steady_clock does not jump when the system time is changed. The condition is tested before the
  // deadline, so one that already holds returns true at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Gives a thread that should be blocked many chances to run; returns false as
// soon as `violated` turns true.
bool StaysFalse(const std::atomic<bool>& violated) {
  // A pass means only that nothing was seen during 2000 yields. On a busy machine a violation may
  // be missed, but none is reported that did not happen.
  for (int i = 0; i < 2000; ++i) {
    if (violated) return false;
    std::this_thread::yield();
  }
  return !violated;
}

// The parameter is the number of nested Lock calls the holder makes, and so the number of Unlock
// calls it owes.
class LockDepth : public ::testing::TestWithParam<int> {};

TEST_P(LockDepth, OtherThreadsWaitUntilTheLastUnlockWhileTheHolderWorks) {
  const int depth = GetParam();
  TZDataPtr node = NewObject();
  node->SetInt32("k", 0);
  node->SetChild("child", NewObject().Visitor());

  // The flags order the two threads. The holder sets `locked` once it owns the node, and the other
  // thread announces its attempt and then tries to write 2. If that write returns while `locked`
  // is still true, the lock did not keep it out.
  std::atomic<bool> locked{false};
  std::atomic<bool> attemptedWhileLocked{false};
  std::atomic<bool> completedWhileLocked{false};
  // From here to the join only EXPECT may be used. ASSERT would return early, and destroying a
  // std::thread that is still joinable ends the process.
  std::thread other([&] {
    // Starts only once the holder has the lock: this call must wait for the
    // holder's last Unlock, which comes after `locked` turns false.
    Eventually([&] { return locked.load(); });
    attemptedWhileLocked = true;
    node->SetInt32("k", 2);
    if (locked.load()) completedWhileLocked = true;
  });

  for (int i = 0; i < depth; ++i) node->Lock();
  locked = true;
  // The holder keeps using the node's operations.
  EXPECT_EQ(node->SetInt32("k", 1), S_OK);
  EXPECT_EQ(IntAt(node, "k"), 1);
  EXPECT_EQ(Count(node), 2u);
  EXPECT_EQ(Keys(node).size(), 2u);
  TZDataPtr copy;
  // Clone, like the calls around it, runs on the thread that already holds the lock, so a lock
  // that is not recursive would hang here.
  EXPECT_EQ(node->Clone(&copy.Visitor()), S_OK);
  EXPECT_EQ(Json(node), "{\"k\":1,\"child\":{}}");
  // Comes after the count and JSON checks, which expect just "k" and "child".
  EXPECT_EQ(node->CreateChild("made", 9, 2), S_OK);
  ChildOf(node, "child")->SetInt32("x", 1);

  // Failures here must still unlock, or the other thread never ends.
  EXPECT_TRUE(Eventually([&] { return attemptedWhileLocked.load(); }));
  EXPECT_TRUE(StaysFalse(completedWhileLocked));
  EXPECT_EQ(IntAt(node, "k"), 1);
  // Releases all but the last level. With depth 3 the other thread must still wait after the first
  // and second Unlock; with depth 1 the loop does not run.
  for (int i = 1; i < depth; ++i) {
    node->Unlock();
    EXPECT_TRUE(StaysFalse(completedWhileLocked)) << "released after " << i << " unlocks";
  }
  // Must come before the last Unlock. The other way round, the waiting write could finish while
  // `locked` is still true and be reported as a violation.
  locked = false;
  node->Unlock();
  other.join();  // its waiting call finishes now
  EXPECT_FALSE(completedWhileLocked);
  // The waiting write lands after the holder's 1, so 2 is the final value.
  EXPECT_EQ(IntAt(node, "k"), 2);
}

INSTANTIATE_TEST_SUITE_P(Depths, LockDepth, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Depth" + std::to_string(info.param);
                         });

TEST(NodeThreads, LockedReadModifyWriteLosesNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kIncrements = 2000;
  TZDataPtr node = NewObject();
  node->SetInt32("count", 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        // The read and the write are two operations, each complete in itself. Without the lock
        // around both, two threads could read 5 and both store 6, losing one increment. With it, 8
        // * 2000 = 16000 remain.
        node->Lock();
        node->SetInt32("count", IntAt(node, "count") + 1);
        node->Unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(IntAt(node, "count"), kThreads * kIncrements);
}

TEST(NodeThreads, ConcurrentSettersOnOneObjectKeepEveryEntry) {
  constexpr int kThreads = 8;
  constexpr int kOwn = 400;
  constexpr int kShared = 10;
  TZDataPtr node = NewObject();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value, because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOwn; ++i) {
        const std::string own = "t" + std::to_string(t) + "_" + std::to_string(i);
        // With i below 400, the product keeps the ranges of the threads apart: thread 3 stores
        // 300007 for i = 7.
        ASSERT_EQ(node->SetInt32(own.c_str(), t * 100000 + i), S_OK);
        const std::string shared = "shared" + std::to_string(i % kShared);
        // Copying char by char into a wide string is correct only because these keys are plain
        // ASCII. It makes the shared keys arrive in the wide spelling and the own keys in UTF-8.
        node->SetInt32(std::wstring(shared.begin(), shared.end()).c_str(), t);
        // Reads in between see what this thread wrote.
        ASSERT_EQ(IntAt(node, own.c_str()), t * 100000 + i);
        if (i % 50 == 0) Keys(node);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // 8 * 400 own keys and 10 shared ones make 3210 entries.
  EXPECT_EQ(Count(node), static_cast<unsigned>(kThreads * kOwn + kShared));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kOwn; ++i) {
      const std::string own = "t" + std::to_string(t) + "_" + std::to_string(i);
      ASSERT_EQ(IntAt(node, own.c_str()), t * 100000 + i) << own;
    }
  }
  for (int j = 0; j < kShared; ++j) {
    const int value = IntAt(node, ("shared" + std::to_string(j)).c_str());
    // Whichever thread wrote last decides the value, so only its range, 0 to 7, can be checked.
    EXPECT_GE(value, 0);
    EXPECT_LT(value, kThreads);
  }
  const std::vector<std::wstring> keys = Keys(node);
  // A key inserted twice by racing threads would make the set smaller than the list.
  EXPECT_EQ(std::set<std::wstring>(keys.begin(), keys.end()).size(), keys.size());
}

TEST(NodeThreads, ConcurrentAppendsOnOneArrayKeepEveryElement) {
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  TZDataPtr array = NewArray();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        TZDataPtr element = NewObject();
        element->SetInt32("v", t * kEach + i);
        ASSERT_EQ(array->AppendChild(element.Visitor()), S_OK);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(Count(array), static_cast<unsigned>(kThreads * kEach));
  std::set<int> seen;
  // The order of appends across threads is open, so the elements are compared as a set. 4000
  // distinct values with 0 as the least and 3999 as the greatest can only be the full range, with
  // nothing lost or doubled.
  for (unsigned i = 0; i < Count(array); ++i) seen.insert(IntAt(ElementOf(array, i), "v"));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), kThreads * kEach - 1);
}

TEST(NodeThreads, MixedOperationsOnASharedTree) {
  // The host's thread and the request manager's thread use the same page
  // objects: writers, readers, copiers and printers at once.
  constexpr int kWriters = 4;
  constexpr int kRounds = 300;
  TZDataPtr root = NewObject();
  TZDataPtr list = NewArray();
  root->SetChild("list", list.Visitor());
  std::atomic<bool> writersDone{false};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string key = "w" + std::to_string(w);
      root->CreateChild(key.c_str(), 9, 1);
      const TZDataPtr mine = ChildOf(root, key.c_str());
      for (int i = 0; i < kRounds; ++i) {
        mine->SetInt32("round", i);
        mine->SetString(L"text", Text("value").GetStringAdapter());
        TZDataPtr element = NewObject();
        element->SetInt32("w", w);
        list->AppendChild(element.Visitor());
        // Each writer appends before it removes, so the list holds at least one element here,
        // though the one removed may be another writer's.
        if (i % 3 == 0) list->RemoveAt(0);
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      // Readers keep going until the writers have been joined, so they overlap with the whole of
      // the writing.
      while (!writersDone) {
        TZDataPtr copy;
        ASSERT_EQ(root->Clone(&copy.Visitor()), S_OK);
        ASSERT_FALSE(Json(copy).empty());
        ASSERT_FALSE(Json(root).empty());
        Keys(root);
        unsigned count = 0;
        list->GetCount(&count);
        TZDataPtr element;
        // The count may be out of date by now, since writers append and remove in between. The
        // result is left unchecked, as either outcome is legitimate.
        list->GetChildAt(count / 2, &element.Visitor());
      }
    });
  }
  // The writers were started first and so take the first kWriters places; the readers follow them.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writersDone = true;
  for (std::size_t r = kWriters; r < threads.size(); ++r) threads[r].join();

  // Each writer removes one element in rounds 0, 3, up to 297, which is 100 of its 300, so 4 * 200
  // = 800 remain. The formula needs kRounds to be a multiple of 3.
  EXPECT_EQ(Count(list), static_cast<unsigned>(kWriters * (kRounds - kRounds / 3)));
  for (int w = 0; w < kWriters; ++w) {
    const TZDataPtr mine = ChildOf(root, ("w" + std::to_string(w)).c_str());
    ASSERT_TRUE(mine);
    EXPECT_EQ(IntAt(mine, "round"), kRounds - 1);
  }
  EXPECT_EQ(Count(root), static_cast<unsigned>(kWriters + 1));
}

}  // namespace
