// The host's last Release made on another thread while the main thread runs
// a delivery or a recovery. Once that Release has returned the host is
// called no more and no queued ask goes out, whatever the main thread was
// doing; the Release waits for a call of the callback that has begun, and
// for nothing else.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using UtilTZ::Async::MainThread;
using Events = std::vector<CallbackEvent>;

const std::string kUnparsable(11, '\xff');

// Where the main thread is when the other thread lets go.
enum class At {
  LogLine,   // a log line of the delivery is being written
  HandOver,  // the queued ask is being handed to the request manager
};

struct ReleaseDuringDeliveryCase {
  const char* name;
  bool bodyParses;  // false: the response is lost, the recovery sends the queued ask
  At at;
  const char* logText;  // with At::LogLine
  bool responseHeard;   // OnResponse came before the Release
};

void PrintTo(const ReleaseDuringDeliveryCase& c, std::ostream* os) { *os << c.name; }

class ReleaseDuringDeliveryTest : public LeavingHostTest,
                                  public ::testing::WithParamInterface<ReleaseDuringDeliveryCase> {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    SetUpLeavingHost(false);
  }
  void TearDown() override {
    tzplatform::testing::SetHandOverHook(nullptr);
    ModelTest::TearDown();
  }

  // What a log sink or a transport hook may do: start a thread that makes
  // the host's last Release and frees the callback at once, and join it.
  // A wait of that Release for the main thread would never end.
  void LetGoFromAnotherThread() {
    std::thread other([this] {
      model->Release();
      heardAtRelease = heard.size();
      delete host;
      host = nullptr;
    });
    other.join();
    released = true;
  }

  bool released = false;
};

TEST_P(ReleaseDuringDeliveryTest, HostIsCalledNoMoreOnceItsReleaseReturned) {
  const ReleaseDuringDeliveryCase& c = GetParam();
  transport.Add(c.bodyParses ? ResponseWithModules({"m1"}).SerializeAsString() : kUnparsable);
  const int a = Send(model, PageParams("A"));
  int queued = 0;
  EXPECT_EQ(model->Request(&queued, PageParams("B"), false, false), RequestModelResult::Pending);
  if (c.at == At::LogLine) {
    trigger.Arm(c.logText, [this] { LetGoFromAnotherThread(); });
  } else {
    tzplatform::testing::SetHandOverHook([this] {
      if (!released) LetGoFromAnotherThread();
    });
  }

  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  MainThread::RunPending();
  ASSERT_TRUE(released);
  Drain();

  // Before the Release at most the response; after it nothing.
  EXPECT_EQ(heard.size(), heardAtRelease);
  EXPECT_EQ(heard, c.responseHeard ? Events{ResponseEvent(a)} : Events{});
  // The model is gone, and with it any exchange of the queued ask: it was
  // either never handed over or taken out again before it ran.
  EXPECT_TRUE(record.destroyed);
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A"}));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ReleaseDuringDeliveryTest,
    ::testing::Values(ReleaseDuringDeliveryCase{"BeforeOnResponse", true, At::LogLine,
                                                "End OnFinish main thread callback", false},
                      ReleaseDuringDeliveryCase{"BeforeTheQueueCheck", true, At::LogLine,
                                                "Has task pending", true},
                      ReleaseDuringDeliveryCase{"BeforeTheQueuedAskIsSent", true, At::LogLine,
                                                "Start pending task", true},
                      ReleaseDuringDeliveryCase{"WhileTheDeliveryHandsOverTheQueuedAsk", true,
                                                At::HandOver, "", true},
                      ReleaseDuringDeliveryCase{"WhileTheRecoveryHandsOverTheQueuedAsk", false,
                                                At::HandOver, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The one wait: a last Release from another thread that comes while the
// main thread is inside OnResponse returns only after OnResponse returned.
TEST_F(ModelTest, LastReleaseFromAnotherThreadWaitsForTheCallbackThatRuns) {
  LifeRecord record;
  auto* model = new WatchedModel(&record);
  RecordingCallback callback;
  std::thread releaser;
  std::atomic<bool> returned{false};
  bool returnedDuringTheCall = true;
  callback.onResponse = [&](UtilTZ::Model::ITZDataModelResponse*) {
    releaser = std::thread([&] {
      model->Release();
      returned = true;
    });
    // Time for the Release to arrive; it must not return meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    returnedDuringTheCall = returned.load();
  };
  model->SetCallback(&callback);
  const int a = Send(model, PageParams("A"));
  int queued = 0;
  EXPECT_EQ(model->Request(&queued, PageParams("B"), false, false), RequestModelResult::Pending);

  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  MainThread::RunPending();
  releaser.join();
  EXPECT_FALSE(returnedDuringTheCall);
  EXPECT_TRUE(returned);
  // The queued ask was neither sent nor reported.
  EXPECT_EQ(callback.events, (Events{ResponseEvent(a)}));
  Drain();
  EXPECT_TRUE(record.destroyed);
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A"}));
}

// Ends the test binary when the guarded code has not finished in time:
// for code that, wrong, would wait for itself forever.
class DeadlockWatch {
 public:
  explicit DeadlockWatch(const char* what)
      : thread_([this, what] {
          std::unique_lock<std::mutex> hold(mutex_);
          if (!cv_.wait_for(hold, std::chrono::seconds(30), [this] { return done_; })) {
            std::fprintf(stderr, "deadlock: %s\n", what);
            std::_Exit(1);
          }
        }) {}
  ~DeadlockWatch() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// A thread of the host's holds the page's module array (reading the store)
// and makes the last Release, while the main thread, inside OnResponse,
// removes the page's offline modules and so waits for that lock. The
// callback does not count as running while it is inside the model, so the
// Release returns and lets go of the lock.
TEST_F(ModelTest, LastReleaseHoldingTheStoreWhileTheCallbackRemovesOfflineModules) {
  LifeRecord record;
  auto* model = new WatchedModel(&record);
  model->SetPageId(L"A");
  RecordingCallback callback;
  std::thread holder;
  std::atomic<bool> released{false};
  callback.onResponse = [&](UtilTZ::Model::ITZDataModelResponse*) {
    std::promise<void> locked;
    holder = std::thread([&] {
      const TZDataPtr modules = StoredModules("A");
      modules->Lock();
      locked.set_value();
      model->Release();
      released = true;
      modules->Unlock();
    });
    locked.get_future().wait();
    model->RemoveOfflineModule();
  };
  model->SetCallback(&callback);
  transport.Add(ResponseWithModules({"m1"}));
  Send(model, PageParams("A"));
  {
    const DeadlockWatch watch("the Release and the callback wait for each other");
    Exchange();
    holder.join();
  }
  EXPECT_TRUE(released);
  Drain();
  EXPECT_TRUE(record.destroyed);
  EXPECT_EQ(callback.events.size(), 1u);
}

}  // namespace
}  // namespace tzmodeltest
