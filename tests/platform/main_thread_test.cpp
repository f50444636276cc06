// Dispatch to the main thread: once, later, on the main thread, destroyed
// after it ran; queued functions destroyed unrun when the main thread ends.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/channel/main_thread.h"

namespace {

using UtilTZ::Async::MainThread;

// A safety net only: every wait below ends as soon as its condition holds.
constexpr std::chrono::milliseconds kSafety{30000};

// What happened to one dispatched function and its copies.
struct Record {
  std::atomic<int> runs{0};
  std::atomic<bool> ranOnMainThread{false};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> ranBeforeDestroyed{false};
};

// Held by the function's captures: destroyed with the last copy.
struct Guard {
  explicit Guard(std::shared_ptr<Record> record) : record(std::move(record)) {}
  ~Guard() {
    // Stored before destroyed, so a reader that sees destroyed set also finds the final verdict
    // here. The record member is still alive at this point, because members go after the
    // destructor body.
    record->ranBeforeDestroyed = record->runs.load() > 0;
    record->destroyed = true;
  }
  std::shared_ptr<Record> record;
};

// Copying a std::function copies its captures, so the Guard sits behind a shared_ptr: copies of
// the function share one Guard, and its destructor marks the end of the last copy, not of the
// first. The local handle goes on return, leaving the returned function as sole owner.
std::function<void()> Recorded(const std::shared_ptr<Record>& record) {
  auto guard = std::make_shared<Guard>(record);
  return [guard] {
    guard->record->ranOnMainThread = MainThread::IsMainThread();
    ++guard->record->runs;
  };
}

// Dispatches a recorded function, dropping the caller's own copy at once as
// the callers in the model do.
bool DispatchRecorded(const std::shared_ptr<Record>& record) {
  return MainThread::Dispatch(Recorded(record));
}

class MainThreadDispatch : public ::testing::Test {
 protected:
  // The thread that runs the test body becomes the main thread. TearDown detaches again even after
  // a test that called Detach itself, so Detach has to tolerate a second call.
  void SetUp() override { MainThread::Attach(); }
  void TearDown() override { MainThread::Detach(); }
};

TEST_F(MainThreadDispatch, RunsOnceLaterOnTheMainThreadAndIsDestroyedAfterItRan) {
  auto record = std::make_shared<Record>();
  ASSERT_TRUE(DispatchRecorded(record));
  // Not inside Dispatch, even on the main thread; the dispatcher's copy is
  // alive.
  EXPECT_EQ(record->runs, 0);
  EXPECT_FALSE(record->destroyed);
  EXPECT_EQ(MainThread::PendingCount(), 1u);

  EXPECT_EQ(MainThread::RunPending(), 1u);
  EXPECT_EQ(record->runs, 1);
  EXPECT_TRUE(record->ranOnMainThread);
  EXPECT_TRUE(record->destroyed);
  EXPECT_TRUE(record->ranBeforeDestroyed);

  EXPECT_EQ(MainThread::RunPending(), 0u);
  EXPECT_EQ(record->runs, 1);
}

TEST_F(MainThreadDispatch, FunctionsFromOtherThreadsRunOnceEachOnTheMainThreadInOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  std::vector<std::shared_ptr<Record>> records;
  // Filled before the threads start, so the producers just read the vector. Producer t owns the
  // slots from t * kEach on: t = 2, i = 5 uses record 205.
  for (int i = 0; i < kThreads * kEach; ++i) records.push_back(std::make_shared<Record>());
  // Per producer, the order in which its functions ran (touched only on the
  // main thread).
  std::vector<std::vector<int>> order(kThreads);
  std::atomic<int> ran{0};
  std::atomic<int> refused{0};

  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::shared_ptr<Record> record = records[t * kEach + i];
        // This local handle can outlive the dispatched function if the main thread runs it at
        // once. Then the Guard ends on the producer thread, after ran was already raised.
        auto guard = std::make_shared<Guard>(record);
        const bool accepted = MainThread::Dispatch([guard, &order, &ran, t, i] {
          guard->record->ranOnMainThread = MainThread::IsMainThread();
          ++guard->record->runs;
          order[t].push_back(i);
          ++ran;
        });
        if (!accepted) ++refused;
      }
    });
  }
  const bool done = MainThread::RunUntil([&] { return ran.load() == kThreads * kEach; }, kSafety);
  // Joined before the checks for two reasons: a producer may still hold the last Guard handle, so
  // destroyed is settled only now, and a failed ASSERT_TRUE returns from the test, where
  // destroying a joinable thread would terminate the process.
  for (std::thread& producer : producers) producer.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(refused, 0);
  for (const auto& record : records) {
    EXPECT_EQ(record->runs, 1);
    EXPECT_TRUE(record->ranOnMainThread);
    EXPECT_TRUE(record->destroyed);
    EXPECT_TRUE(record->ranBeforeDestroyed);
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(order[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(order[t][i], i);
  }
}

TEST_F(MainThreadDispatch, FunctionDispatchedWhileRunningWaitsForTheNextRun) {
  auto inner = std::make_shared<Record>();
  ASSERT_TRUE(MainThread::Dispatch([inner] { EXPECT_TRUE(DispatchRecorded(inner)); }));
  // The pass counts the outer function alone. A pass that drained the queue until empty would also
  // run the one dispatched meanwhile and return 2.
  EXPECT_EQ(MainThread::RunPending(), 1u);
  EXPECT_EQ(inner->runs, 0);
  EXPECT_EQ(MainThread::PendingCount(), 1u);
  EXPECT_EQ(MainThread::RunPending(), 1u);
  EXPECT_EQ(inner->runs, 1);
}

TEST_F(MainThreadDispatch, RunUntilRunsArrivalsUntilTheConditionHolds) {
  std::atomic<bool> flag{false};
  std::thread producer([&] { MainThread::Dispatch([&] { flag = true; }); });
  EXPECT_TRUE(MainThread::RunUntil([&] { return flag.load(); }, kSafety));
  producer.join();
  EXPECT_FALSE(MainThread::RunUntil([] { return false; }, std::chrono::milliseconds(0)));
}

TEST_F(MainThreadDispatch, OtherThreadsAreNotTheMainThreadAndRunNothing) {
  auto record = std::make_shared<Record>();
  ASSERT_TRUE(DispatchRecorded(record));
  EXPECT_TRUE(MainThread::IsMainThread());
  EXPECT_TRUE(MainThread::IsAttached());
  // Being attached is seen from other threads too, being the main thread is not. Both run calls
  // must leave the queued function alone, which the counts after the join confirm.
  std::thread other([] {
    EXPECT_FALSE(MainThread::IsMainThread());
    EXPECT_TRUE(MainThread::IsAttached());
    EXPECT_EQ(MainThread::RunPending(), 0u);
    EXPECT_FALSE(MainThread::RunUntil([] { return false; }, kSafety));
  });
  other.join();
  EXPECT_EQ(record->runs, 0);
  EXPECT_EQ(MainThread::PendingCount(), 1u);
  EXPECT_EQ(MainThread::RunPending(), 1u);
  EXPECT_EQ(record->runs, 1);
}

TEST_F(MainThreadDispatch, DetachDestroysQueuedFunctionsUnrunAndRefusesLaterOnes) {
  std::vector<std::shared_ptr<Record>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(std::make_shared<Record>());
    ASSERT_TRUE(DispatchRecorded(queued.back()));
  }
  for (const auto& record : queued) EXPECT_FALSE(record->destroyed);

  MainThread::Detach();
  EXPECT_EQ(MainThread::PendingCount(), 0u);
  EXPECT_FALSE(MainThread::IsMainThread());
  EXPECT_FALSE(MainThread::IsAttached());
  for (const auto& record : queued) {
    EXPECT_EQ(record->runs, 0);
    EXPECT_TRUE(record->destroyed);
  }

  auto late = std::make_shared<Record>();
  EXPECT_FALSE(DispatchRecorded(late));
  EXPECT_TRUE(late->destroyed);  // nothing was kept
  EXPECT_EQ(MainThread::RunPending(), 0u);
  EXPECT_EQ(late->runs, 0);
}

TEST_F(MainThreadDispatch, DestroyingAFunctionMayDispatchAgain) {
  // What a function releases may itself dispatch: neither running nor
  // dropping it may hold the dispatcher's lock then.
  struct Redispatch {
    explicit Redispatch(std::atomic<bool>* accepted) : accepted(accepted) {}
    ~Redispatch() {
      accepted->store(MainThread::Dispatch([] {}));
    }
    std::atomic<bool>* accepted;
  };
  std::atomic<bool> acceptedAfterRun{false};
  {
    auto holder = std::make_shared<Redispatch>(&acceptedAfterRun);
    ASSERT_TRUE(MainThread::Dispatch([holder] {}));
  }
  // Returns 1, not 2: the function dispatched by ~Redispatch is queued for a later pass and is the
  // one still pending.
  EXPECT_EQ(MainThread::RunPending(), 1u);
  EXPECT_TRUE(acceptedAfterRun);
  EXPECT_EQ(MainThread::PendingCount(), 1u);

  std::atomic<bool> acceptedAtDetach{true};
  {
    auto holder = std::make_shared<Redispatch>(&acceptedAtDetach);
    ASSERT_TRUE(MainThread::Dispatch([holder] {}));
  }
  // Two functions wait here, the one left from the first half and the one with the holder. Detach
  // must refuse new work before it destroys them, or ~Redispatch would have its function accepted
  // again.
  MainThread::Detach();
  EXPECT_FALSE(acceptedAtDetach);
  EXPECT_EQ(MainThread::PendingCount(), 0u);
}

TEST(MainThreadWithoutMain, DispatchReturnsFalseAndKeepsNothing) {
  // No fixture here, so nothing has called Attach for this test. These checks also catch an
  // earlier test that left its thread attached.
  ASSERT_FALSE(MainThread::IsMainThread());
  ASSERT_FALSE(MainThread::IsAttached());
  auto record = std::make_shared<Record>();
  EXPECT_FALSE(DispatchRecorded(record));
  EXPECT_TRUE(record->destroyed);
  EXPECT_EQ(MainThread::PendingCount(), 0u);
  EXPECT_EQ(record->runs, 0);
}

TEST_F(MainThreadDispatch, EmptyFunctionIsRefused) {
  // Calling an empty std::function throws std::bad_function_call, so it is turned away here rather
  // than failing later inside RunPending.
  EXPECT_FALSE(MainThread::Dispatch(std::function<void()>()));
  EXPECT_EQ(MainThread::PendingCount(), 0u);
}

}  // namespace
