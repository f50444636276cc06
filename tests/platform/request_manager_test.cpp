// The request manager's order of operations: ids, delivery of OnFinish
// (later, once, on its own thread, in order), the references it keeps and
// releases, Remove, and the manual mode that makes all of it deterministic.
#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/request_manager.h"
#include "tests/platform/request_fakes.h"

namespace {

using tzplatform::testing::RunNextExchange;
using tzplatform::testing::SetManualExchanges;
using tzplatform::testing::WaitForIdleExchanges;
using tzplatform::testing::WaitingExchangeCount;
using tztest::Finished;
using tztest::Ledger;
using tztest::NewCallback;
using tztest::NewTask;
using tztest::RecordingCallback;
using tztest::Send;
using UtilTZ::Network::ITZNetworkResponse;
using UtilTZ::Network::SetTransport;
using UtilTZ::Network::TZRequestManagerProxy;

// Tests start in manual mode with no transport: a sent exchange waits until RunNextExchange is
// called or SetManualExchanges(false) lets the worker go on by itself.
class RequestManager : public tztest::ManualExchangeTest {};

TEST_F(RequestManager, IdIsWrittenBeforeRequestReturnsPositiveAndFresh) {
  auto callback = NewCallback();
  std::vector<int> ids;
  std::vector<ATL::CComPtr<tztest::FakeTask>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(NewTask());
    ids.push_back(Send(tasks.back(), callback));
    // Send returns its preset of -99 when Request writes nothing, so a positive value proves the
    // id was written before Request returned.
    EXPECT_GT(ids.back(), 0);
  }
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(WaitingExchangeCount(), 5u);
  EXPECT_TRUE(callback->Calls().empty());

  while (RunNextExchange()) {
  }
  const std::vector<Finished> calls = callback->Calls();
  ASSERT_EQ(calls.size(), 5u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].requestId, ids[i]);
    // An identity check by address. The tasks vector keeps the five objects alive, so no address
    // can have been used twice.
    EXPECT_EQ(calls[i].task, static_cast<UtilTZ::Network::ITZRequestTask*>(tasks[i]));
  }

  // Ids of later requests are fresh too.
  auto later = NewTask();
  const int next = Send(later, callback);
  EXPECT_GT(next, 0);
  // The first five exchanges have finished by now, so this also rules out an id being handed out
  // again after its exchange ended.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), next), 0);
}

TEST_F(RequestManager, OnFinishIsNeverInsideRequestAndRunsOnTheManagersThread) {
  auto callback = NewCallback();
  auto task = NewTask();
  Send(task, callback);
  EXPECT_TRUE(callback->Calls().empty());  // Request has returned: nothing yet
  ASSERT_TRUE(RunNextExchange());
  const std::vector<Finished> manual = callback->Calls();
  ASSERT_EQ(manual.size(), 1u);
  // RunNextExchange is called on the test's thread, yet OnFinish has to arrive on another one.
  // That thread's id is the reference for the automatic mode below.
  EXPECT_NE(manual[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(manual[0].insideRequest);

  SetManualExchanges(false);
  for (int i = 0; i < 10; ++i) Send(task, callback);
  ASSERT_TRUE(callback->WaitForCalls(11));
  for (const Finished& f : callback->Calls()) {
    EXPECT_EQ(f.thread, manual[0].thread);
    EXPECT_FALSE(f.insideRequest);
  }
}

TEST_F(RequestManager, RequestMadeInsideOnFinishIsDeliveredAfterThatOnFinishReturned) {
  SetManualExchanges(false);
  std::atomic<bool> outerRunning{false};
  std::atomic<bool> innerSawOuterRunning{true};
  std::atomic<int> innerId{-99};
  auto inner = NewCallback(
      [&](RecordingCallback*, ITZNetworkResponse*) { innerSawOuterRunning = outerRunning.load(); });
  auto innerTask = NewTask();
  auto outer = NewCallback([&](RecordingCallback*, ITZNetworkResponse*) {
    outerRunning = true;
    // t_requestDepth is per thread, and this Send raises it on the delivering thread itself. Were
    // the inner OnFinish called from within Request, it would see a depth above 0 and outerRunning
    // still true; both are checked.
    innerId = Send(innerTask, inner);  // on the manager's own thread
    outerRunning = false;
  });
  auto outerTask = NewTask();
  Send(outerTask, outer);
  ASSERT_TRUE(inner->WaitForCalls(1));
  const Finished f = inner->Calls()[0];
  EXPECT_FALSE(f.insideRequest);
  EXPECT_FALSE(innerSawOuterRunning);
  EXPECT_GT(innerId, 0);
  EXPECT_EQ(f.requestId, innerId);
}

TEST_F(RequestManager, EveryAcceptedTaskFinishesExactlyOnceFromManySenders) {
  SetManualExchanges(false);
  constexpr int kSenders = 4;
  constexpr int kEach = 50;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  auto callback = NewCallback([&](RecordingCallback*, ITZNetworkResponse*) {
    const int now = ++running;
    int seen = mostAtOnce.load();
    // Keeps the maximum without a lock. A failed exchange reloads seen, so the loop ends once the
    // stored value is at least now. With deliveries one after another, the first stores 1 and
    // later ones find 1 > 1 false.
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    --running;
  });
  std::vector<std::vector<int>> ids(kSenders);
  std::vector<std::thread::id> senderThreads(kSenders);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      senderThreads[s] = std::this_thread::get_id();
      for (int i = 0; i < kEach; ++i) {
        auto task = NewTask();
        // Each sender appends to its own list, so no lock is needed; the lists are read after the
        // join. The task handle goes at the end of the pass, leaving the request manager to keep
        // the task alive.
        ids[s].push_back(Send(task, callback));
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(callback->WaitForCalls(kSenders * kEach));
  // WaitForCalls ends when the 200th call is recorded, which happens inside OnFinish. Waiting for
  // idle as well lets that call return and lets a surplus delivery show up in the comparison
  // below.
  WaitForIdleExchanges();

  // Multisets keep repeats: an id delivered twice would make the two differ, where plain sets
  // would hide it.
  std::multiset<int> sent;
  for (const auto& list : ids) {
    for (int id : list) {
      EXPECT_GT(id, 0);
      sent.insert(id);
    }
  }
  std::multiset<int> delivered;
  for (const Finished& f : callback->Calls()) {
    delivered.insert(f.requestId);
    for (const std::thread::id& sender : senderThreads) EXPECT_NE(f.thread, sender);
    EXPECT_NE(f.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()).size(), sent.size());  // all fresh
  EXPECT_EQ(delivered, sent);                                              // each exactly once
  EXPECT_EQ(mostAtOnce, 1);                                                // one exchange at a time
}

TEST_F(RequestManager, ExchangesFinishInTheOrderTheyWereAccepted) {
  SetManualExchanges(false);
  auto callback = NewCallback();
  auto task = NewTask();
  std::vector<int> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(Send(task, callback));
  ASSERT_TRUE(callback->WaitForCalls(ids.size()));
  std::vector<int> delivered;
  for (const Finished& f : callback->Calls()) delivered.push_back(f.requestId);
  EXPECT_EQ(delivered, ids);
}

TEST_F(RequestManager, KeepsTaskAndCallbackUntilOnFinishReturnedThenReleasesThem) {
  std::shared_ptr<Ledger> taskLedger, callbackLedger;
  std::atomic<bool> taskAliveInFinish{false};
  {
    auto task = NewTask();
    taskLedger = task->ledger();
    auto callback = NewCallback([&](RecordingCallback*, ITZNetworkResponse*) {
      taskAliveInFinish = !taskLedger->destroyed;
    });
    callbackLedger = callback->ledger();
    Send(task, callback);
    // The host lets go of both at once, as a model released while its
    // response is in flight does.
  }
  EXPECT_FALSE(taskLedger->destroyed);
  EXPECT_FALSE(callbackLedger->destroyed);
  // The test's handle went with the block, so what is counted here is the request manager's hold
  // on the task.
  EXPECT_GE(taskLedger->Held(), 1);
  EXPECT_GE(callbackLedger->Held(), 1);

  ASSERT_TRUE(RunNextExchange());
  EXPECT_TRUE(taskAliveInFinish);
  EXPECT_TRUE(taskLedger->destroyed);
  EXPECT_TRUE(callbackLedger->destroyed);
  EXPECT_EQ(taskLedger->Held(), 0);
  EXPECT_EQ(callbackLedger->Held(), 0);
}

TEST_F(RequestManager, NoReferenceOutlivesItsExchangesInAutomaticMode) {
  SetManualExchanges(false);
  std::vector<std::shared_ptr<Ledger>> ledgers;
  auto callback = NewCallback();
  for (int i = 0; i < 20; ++i) {
    auto task = NewTask();
    ledgers.push_back(task->ledger());
    Send(task, callback);
  }
  // Taken before callback.Release(), which empties the handle. The test makes no claim on how many
  // exchanges are delivered, just that none leaves a reference behind once the worker is idle.
  const std::shared_ptr<Ledger> callbackLedger = callback->ledger();
  callback.Release();
  WaitForIdleExchanges();
  for (const auto& ledger : ledgers) EXPECT_TRUE(ledger->destroyed);
  EXPECT_TRUE(callbackLedger->destroyed);
}

TEST_F(RequestManager, NullTaskOrCallbackIsNotAccepted) {
  auto task = NewTask();
  auto callback = NewCallback();
  EXPECT_EQ(Send(nullptr, callback, -5), -5);
  EXPECT_EQ(Send(task, nullptr, -6), -6);
  EXPECT_EQ(WaitingExchangeCount(), 0u);
  // The one reference is the test's own handle: a refusal takes none.
  EXPECT_EQ(task->ledger()->Held(), 1);
  EXPECT_EQ(callback->ledger()->Held(), 1);
  EXPECT_FALSE(RunNextExchange());

  // A null id pointer still sends.
  TZRequestManagerProxy().Request(task, callback, nullptr);
  EXPECT_EQ(WaitingExchangeCount(), 1u);
  EXPECT_TRUE(RunNextExchange());
  EXPECT_EQ(callback->Calls().size(), 1u);
}

TEST_F(RequestManager, RemoveDropsWaitingExchangesOfThatCallbackOnly) {
  auto removed = NewCallback();
  auto kept = NewCallback();
  std::vector<std::shared_ptr<Ledger>> removedTasks;
  int keptId = 0;
  for (int i = 0; i < 4; ++i) {
    auto task = NewTask();
    // The exchange to keep sits third of four, so Remove has to take entries on both sides of it
    // and leave it in place.
    if (i == 2) {
      keptId = Send(task, kept);
    } else {
      removedTasks.push_back(task->ledger());
      Send(task, removed);
    }
  }
  ASSERT_EQ(WaitingExchangeCount(), 4u);
  TZRequestManagerProxy().Remove(removed);
  EXPECT_EQ(WaitingExchangeCount(), 1u);
  for (const auto& ledger : removedTasks) EXPECT_TRUE(ledger->destroyed);
  EXPECT_EQ(removed->ledger()->Held(), 1);  // only the test's own reference

  ASSERT_TRUE(RunNextExchange());
  EXPECT_FALSE(RunNextExchange());
  EXPECT_TRUE(removed->Calls().empty());
  ASSERT_EQ(kept->Calls().size(), 1u);
  EXPECT_EQ(kept->Calls()[0].requestId, keptId);
}

TEST_F(RequestManager, RemoveOfNullOrOfACallbackWithNothingWaitingChangesNothing) {
  auto idle = NewCallback();
  auto busy = NewCallback();
  auto task = NewTask();
  Send(task, busy);
  // Neither call may touch the exchange waiting for busy: null matches no callback, and idle has
  // none waiting.
  TZRequestManagerProxy().Remove(nullptr);
  TZRequestManagerProxy().Remove(idle);
  EXPECT_EQ(WaitingExchangeCount(), 1u);
  EXPECT_TRUE(RunNextExchange());
  EXPECT_EQ(busy->Calls().size(), 1u);
}

TEST_F(RequestManager, RemoveInsideItsOwnOnFinishDropsTheRestSafely) {
  std::atomic<int> removals{0};
  const auto removeSelf = [&](RecordingCallback* self, ITZNetworkResponse*) {
    // Runs on the request manager's own thread, inside the very OnFinish that Remove would wait
    // for if called from another thread; waiting here would never end.
    TZRequestManagerProxy().Remove(self);
    ++removals;
  };
  auto removing = NewCallback(removeSelf);
  auto other = NewCallback();
  std::vector<std::shared_ptr<Ledger>> dropped;
  for (int i = 0; i < 3; ++i) {
    auto task = NewTask();
    // The first task is in the running exchange when Remove is called, so just the two behind it
    // count as dropped. Of four exchanges, one runs, two go and the one for other remains.
    if (i > 0) dropped.push_back(task->ledger());
    Send(task, removing);
  }
  auto otherTask = NewTask();
  Send(otherTask, other);

  ASSERT_TRUE(RunNextExchange());
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(removing->Calls().size(), 1u);
  EXPECT_EQ(WaitingExchangeCount(), 1u);
  for (const auto& ledger : dropped) EXPECT_TRUE(ledger->destroyed);
  ASSERT_TRUE(RunNextExchange());
  EXPECT_EQ(other->Calls().size(), 1u);
  EXPECT_EQ(removing->Calls().size(), 1u);

  // The same in automatic mode: the first OnFinish removes the rest before
  // they start, and the callback, released by the test, goes with them.
  std::shared_ptr<Ledger> callbackLedger;
  {
    auto automatic = NewCallback(removeSelf);
    callbackLedger = automatic->ledger();
    auto task = NewTask();
    // Queued before manual mode ends, so the first OnFinish finds the other 19 waiting and one
    // Remove takes them. Sends mixed with deliveries could reach OnFinish again after a removal,
    // and removals would exceed 2.
    for (int i = 0; i < 20; ++i) Send(task, automatic);
    SetManualExchanges(false);
    ASSERT_TRUE(automatic->WaitForCalls(1));
  }
  // WaitForCalls can return while that OnFinish is still on its way out, so the ledger is read
  // after the worker is idle.
  WaitForIdleExchanges();
  EXPECT_EQ(WaitingExchangeCount(), 0u);
  EXPECT_TRUE(callbackLedger->destroyed);
  EXPECT_EQ(removals, 2);
}

TEST_F(RequestManager, ManualModeRunsExactlyOneExchangePerAsk) {
  std::atomic<bool> nestedRunRefused{false};
  auto callback = NewCallback([&](RecordingCallback*, ITZNetworkResponse*) {
    // On the manager's own thread RunNextExchange cannot run anything.
    nestedRunRefused = !RunNextExchange();
  });
  auto task = NewTask();
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Send(task, callback));
  // Returns although three exchanges wait: in manual mode waiting ones do not count as work in
  // progress.
  WaitForIdleExchanges();  // nothing starts on its own
  EXPECT_EQ(WaitingExchangeCount(), 3u);
  EXPECT_TRUE(callback->Calls().empty());

  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(RunNextExchange());
    // Returned after OnFinish returned: the call is already recorded.
    const std::vector<Finished> calls = callback->Calls();
    ASSERT_EQ(calls.size(), i + 1);
    EXPECT_EQ(calls[i].requestId, ids[i]);
    // After the first ask one call is recorded and 2 exchanges wait, after the third 3 and 0. A
    // nested run that succeeded would upset these counts.
    EXPECT_EQ(WaitingExchangeCount(), ids.size() - i - 1);
  }
  EXPECT_FALSE(RunNextExchange());
  EXPECT_TRUE(nestedRunRefused);
}

TEST_F(RequestManager, LeavingManualModeRunsWhatWaits) {
  auto callback = NewCallback();
  auto task = NewTask();
  Send(task, callback);
  Send(task, callback);
  EXPECT_EQ(WaitingExchangeCount(), 2u);
  // Switching the mode is enough to start the worker on what already waits; no further Send is
  // needed.
  SetManualExchanges(false);
  WaitForIdleExchanges();
  EXPECT_EQ(callback->Calls().size(), 2u);
  EXPECT_EQ(WaitingExchangeCount(), 0u);
}

}  // namespace
