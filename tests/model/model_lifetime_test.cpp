// The host may release its last reference to a model at any moment, from
// any thread. Once that Release has returned it hears nothing more (not even
// of a delivery already on its way), no queued ask goes out, and no request
// of the model is left in the request manager. Nothing runs on a destroyed
// model, and a host may free its callback right after its Release.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Model/DataLockGuard.h"
#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using UtilTZ::Async::MainThread;
using Events = std::vector<CallbackEvent>;

enum class Moment {
  BeforeAnyAsk,
  WhileTheExchangeWaits,
  WhileTheTransportRuns,  // on the request manager's thread
  WhileOnFinishRuns,      // on the request manager's thread, inside OnFinish
  AfterTheDispatch,       // the delivery is on its way
  InsideOnResponse,
  FromAnotherThread,              // while the exchange waits
  WhileTheHostHoldsTheStoreLock,  // and OnFinish waits for that lock
};

struct ReleaseCase {
  const char* name;
  Moment moment;
  int queued;  // asks queued behind the first one
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ReleaseMomentTest : public LeavingHostTest,
                          public ::testing::WithParamInterface<ReleaseCase> {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    SetUpLeavingHost(GetParam().moment == Moment::InsideOnResponse);
    transport.Add(ResponseWithModules({"m1"}));
  }

  // The host's last Release, right after which it frees its callback.
  void LetGo() {
    model->Release();
    heardAtRelease = heard.size();
    delete host;
    host = nullptr;
  }
};

TEST_P(ReleaseMomentTest, HostHearsNothingMoreAndNothingIsLeft) {
  const ReleaseCase& c = GetParam();
  if (c.moment == Moment::BeforeAnyAsk) {
    LetGo();
    EXPECT_TRUE(record.destroyed);
  } else {
    Send(model, PageParams("A"));
    for (int i = 0; i < c.queued; ++i) {
      int id = 0;
      EXPECT_EQ(model->Request(&id, PageParams("Q" + std::to_string(i)), false, false),
                RequestModelResult::Pending);
    }
  }

  switch (c.moment) {
    case Moment::BeforeAnyAsk:
      break;
    case Moment::WhileTheExchangeWaits:
      LetGo();
      // The destructor took the waiting exchange out of the request manager.
      EXPECT_TRUE(record.destroyed);
      EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
      EXPECT_FALSE(tzplatform::testing::RunNextExchange());
      break;
    case Moment::FromAnotherThread: {
      std::thread other([this] { LetGo(); });
      other.join();
      EXPECT_TRUE(record.destroyed);
      EXPECT_FALSE(record.destroyedOnMainThread);
      EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
      break;
    }
    case Moment::WhileTheTransportRuns:
      transport.During([this] { LetGo(); });
      ASSERT_TRUE(tzplatform::testing::RunNextExchange());
      EXPECT_TRUE(record.destroyed);
      break;
    case Moment::WhileOnFinishRuns:
      trigger.Arm("Begin OnFinish", [this] { LetGo(); });
      ASSERT_TRUE(tzplatform::testing::RunNextExchange());
      // OnFinish held the model to its end, dispatched nothing, and the model
      // ended on the request manager's thread.
      EXPECT_TRUE(record.destroyed);
      EXPECT_FALSE(record.destroyedOnMainThread);
      EXPECT_EQ(MainThread::PendingCount(), 0u);
      break;
    case Moment::AfterTheDispatch:
      ASSERT_TRUE(tzplatform::testing::RunNextExchange());
      LetGo();
      EXPECT_FALSE(record.destroyed);  // the delivery on its way holds it
      MainThread::RunPending();
      EXPECT_TRUE(record.destroyed);
      EXPECT_TRUE(record.destroyedOnMainThread);
      break;
    case Moment::InsideOnResponse:
      host = nullptr;  // it frees itself
      ASSERT_TRUE(tzplatform::testing::RunNextExchange());
      MainThread::RunPending();
      heardAtRelease = 1;
      EXPECT_TRUE(record.destroyed);
      break;
    case Moment::WhileTheHostHoldsTheStoreLock: {
      // The page's module array exists and the host holds its lock; OnFinish
      // waits for it in the merge while the host lets go. Nothing that the
      // host's Release waits for needs the lock.
      const TZDataPtr root = Root();
      root->CreateChild("A", 9, 1);
      ChildOf(root, "A")->CreateChild("modules", 9, 2);
      const TZDataPtr array = StoredModules("A");
      ASSERT_TRUE(array);
      std::atomic<bool> merging{false};
      trigger.Arm("Before cache", [&merging] { merging = true; });
      std::thread exchange;
      {
        UtilTZ::Model::DataLockGuard lock(array);
        exchange = std::thread([] { EXPECT_TRUE(tzplatform::testing::RunNextExchange()); });
        while (!merging) std::this_thread::yield();
        LetGo();
        EXPECT_FALSE(record.destroyed);  // OnFinish still holds it
      }
      exchange.join();
      EXPECT_TRUE(record.destroyed);
      EXPECT_FALSE(record.destroyedOnMainThread);
      EXPECT_EQ(MainThread::PendingCount(), 0u);
      break;
    }
  }

  // Whatever is left on either thread runs now.
  Drain();
  EXPECT_TRUE(record.destroyed);
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
  const Events after(heard.begin() + static_cast<long>(heardAtRelease), heard.end());
  if (c.moment == Moment::InsideOnResponse) {
    ASSERT_EQ(heard.size(), 1u);  // the OnResponse inside which it let go
  } else {
    EXPECT_TRUE(after.empty());
  }
  // Only the first ask ever went out.
  EXPECT_LE(transport.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ReleaseMomentTest,
    ::testing::Values(
        ReleaseCase{"BeforeAnyAsk", Moment::BeforeAnyAsk, 0},
        ReleaseCase{"WhileTheExchangeWaits", Moment::WhileTheExchangeWaits, 0},
        ReleaseCase{"WhileTheExchangeWaitsWithAsksQueued", Moment::WhileTheExchangeWaits, 3},
        ReleaseCase{"FromAnotherThread", Moment::FromAnotherThread, 2},
        ReleaseCase{"WhileTheTransportRuns", Moment::WhileTheTransportRuns, 2},
        ReleaseCase{"WhileOnFinishRuns", Moment::WhileOnFinishRuns, 2},
        ReleaseCase{"AfterTheDispatch", Moment::AfterTheDispatch, 0},
        ReleaseCase{"AfterTheDispatchWithAsksQueued", Moment::AfterTheDispatch, 2},
        ReleaseCase{"InsideOnResponse", Moment::InsideOnResponse, 0},
        ReleaseCase{"InsideOnResponseWithAsksQueued", Moment::InsideOnResponse, 2},
        ReleaseCase{"WhileTheHostHoldsTheStoreLock", Moment::WhileTheHostHoldsTheStoreLock, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A response that is not delivered, then the host lets go while the recovery
// is on its way: nothing queued goes out and nothing is heard.
TEST_F(ModelTest, ReleasedWhileTheRecoveryIsOnItsWay) {
  LifeRecord record;
  Events heard;
  auto* model = new WatchedModel(&record);
  auto* host = new LeavingHost(&heard, model, false);
  model->SetCallback(host);
  transport.Add(std::string(11, '\xff'));
  Send(model, PageParams("A"));
  int queued = 0;
  EXPECT_EQ(model->Request(&queued, PageParams("B"), false, false), RequestModelResult::Pending);
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  model->Release();
  delete host;
  EXPECT_FALSE(record.destroyed);  // the recovery holds it
  MainThread::RunPending();
  EXPECT_TRUE(record.destroyed);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A"}));
}

// The host lets go after the dispatch, and the main thread ends with the
// delivery unrun: the model goes with it, its queued ask neither sent nor
// reported.
TEST_F(ModelTest, DroppedDeliveryEndsTheModelWithItsQueuedAsks) {
  LifeRecord record;
  Events heard;
  auto* model = new WatchedModel(&record);
  auto* host = new LeavingHost(&heard, model, false);
  model->SetCallback(host);
  Send(model, PageParams("A"));
  int queued = 0;
  EXPECT_EQ(model->Request(&queued, PageParams("B"), false, false), RequestModelResult::Pending);
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  model->Release();
  EXPECT_FALSE(record.destroyed);
  MainThread::Detach();
  EXPECT_TRUE(record.destroyed);
  delete host;
  MainThread::Attach();
  EXPECT_EQ(MainThread::RunPending(), 0u);
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A"}));
}

// Counts the calls it receives and keeps nothing of them.
class CountingHost final : public UtilTZ::Model::ITZDataModelCallback {
 public:
  void OnResponse(UtilTZ::Model::ITZDataModelResponse*) override { ++responses; }
  void OnPendingRequestStarted(int) override { ++started; }
  int responses = 0;
  int started = 0;
};

// A class derived from the model whose destructor takes and drops a
// reference of itself (ProbeModel) is destroyed once, and its members are
// whole until then, on every thread on which the last reference may go.
TEST_F(ModelTest, DerivedDestructorMayTakeAReferenceOfItself) {
  for (const bool releaseInOnFinish : {false, true}) {
    SCOPED_TRACE(releaseInOnFinish ? "last reference in OnFinish" : "last Release by the host");
    LifeRecord record;
    auto* model = new ProbeModel(&record);
    int id = 0;
    EXPECT_EQ(model->Ask(&id, PageParams("A"), "A", false), RequestModelResult::Success);
    if (releaseInOnFinish) {
      // The host lets go inside OnFinish, which then holds the last
      // reference, on the request manager's thread.
      TriggerLogger trigger;
      UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
      UtilTZ::Base::SetLogger(&trigger);
      trigger.Arm("Begin OnFinish", [model] { model->Release(); });
      Exchange();
      UtilTZ::Base::SetLogger(&logger);
      EXPECT_FALSE(record.destroyedOnMainThread);
    } else {
      Exchange();
      model->Release();
    }
    Drain();
    EXPECT_TRUE(record.destroyed);
    EXPECT_EQ(record.askedBeforeTheEnd.load(), 1u);
  }
}

// The race of the host's last Release against the start of OnFinish on the
// request manager's thread, in automatic mode, many times over with the
// release a little earlier or later each time. The models are of a derived
// class with members of its own: the last Release takes the model out of
// the request manager before any part of the object is destroyed, so no
// OnFinish meets a half-destroyed one.
TEST(ModelReleaseRaceTest, LastReleaseAgainstOnFinishOnTheManagersThread) {
  constexpr int kRounds = 10000;
  MainThread::Attach();
  tzplatform::testing::ResetRootData();
  // An empty page: nothing is merged into the page store.
  UtilTZ::Network::SetTransport([](const UtilTZ::Network::TransportRequest&) {
    return UtilTZ::Network::TransportResponse{0, std::string()};
  });
  tzplatform::testing::SetManualExchanges(false);

  CountingHost host;
  const TZDataPtr params = PageParams("race");
  const TZDataPtr root = Root();  // made on first use: it counts from the start
  const std::size_t nodesBefore = tzplatform::testing::LiveNodeCount();
  for (int round = 0; round < kRounds; ++round) {
    LifeRecord record;
    auto* model = new ProbeModel(&record);
    model->SetCallback(&host);
    int id = 0;
    model->Ask(&id, params, "p", false);
    int queued = 0;
    model->Ask(&queued, params, "p", false);
    for (volatile int spin = 0; spin < (round % 97) * 40; spin = spin + 1) {
    }
    model->Release();
    // What is still on its way ends; the callback outlives it.
    while (!record.destroyed || tzplatform::testing::LiveNodeCount() != nodesBefore ||
           tzplatform::testing::WaitingExchangeCount() != 0) {
      if (MainThread::RunPending() == 0) std::this_thread::yield();
    }
  }
  tzplatform::testing::WaitForIdleExchanges();
  MainThread::RunPending();
  // The host let go before the main thread ran anything: it heard nothing,
  // not even of a delivery on its way, and no queued ask was ever sent.
  EXPECT_EQ(host.responses, 0);
  EXPECT_EQ(host.started, 0);
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
  EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodesBefore);

  UtilTZ::Network::SetTransport(UtilTZ::Network::Transport());
  MainThread::Detach();
  tzplatform::testing::ResetRootData();
}

// Exchanges run on the request manager's own thread while the host sends,
// removes offline modules and releases its models on the main thread.
TEST(ModelConcurrencyTest, HostReleasesWhileExchangesRunOnTheirOwnThread) {
  constexpr int kModels = 24;
  UtilTZ::Async::MainThread::Attach();
  tzplatform::testing::ResetRootData();
  CapturingLogger logger;
  UtilTZ::Base::SetLogger(&logger);
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
  ScriptedTransport transport;
  for (int i = 0; i < 2 * kModels; ++i) {
    transport.Add(ResponseWithModules({"m" + std::to_string(i % 5), "n" + std::to_string(i)}));
  }
  tzplatform::testing::SetManualExchanges(false);

  // Plain models, released while their exchanges may be running.
  const std::size_t nodesBefore = tzplatform::testing::LiveNodeCount();
  std::vector<std::unique_ptr<RecordingCallback>> callbacks;
  for (int i = 0; i < kModels; ++i) {
    callbacks.push_back(std::make_unique<RecordingCallback>());
    auto* model = new PageServiceGetPageModel();
    model->SetCallback(callbacks.back().get());
    model->SetPageId(L"shared");
    int id = 0;
    EXPECT_EQ(model->Request(&id, PageParams("shared"), i % 2 == 0, false),
              RequestModelResult::Success);
    EXPECT_EQ(model->Request(&id, PageParams("shared"), false, false), RequestModelResult::Pending);
    model->RemoveOfflineModule();
    (void)model->GetCachePageContextValue();
    model->Release();
  }
  // Each delivery may send a queued ask, whose exchange then runs too.
  do {
    tzplatform::testing::WaitForIdleExchanges();
  } while (UtilTZ::Async::MainThread::RunPending() > 0);

  // Each host let go right after asking, before the main thread ran a
  // delivery: it heard nothing, and its queued ask never went out.
  for (int i = 0; i < kModels; ++i) EXPECT_TRUE(callbacks[i]->events.empty()) << i;
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
  // Every model is gone with what it held.
  callbacks.clear();
  tzplatform::testing::ResetRootData();
  EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodesBefore);

  tzplatform::testing::SetManualExchanges(false);
  UtilTZ::Base::SetLogger(nullptr);
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Warning);
  UtilTZ::Async::MainThread::Detach();
  tzplatform::testing::ResetRootData();
}

}  // namespace
}  // namespace tzmodeltest
