// The host may release its last reference to a model at any moment; a
// response on its way keeps the model alive until it has been handled, and
// nothing runs on a destroyed model.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"

namespace tzmodeltest {
namespace {

using Events = std::vector<CallbackEvent>;

class ModelLifetimeTest : public ModelTest {
 protected:
  ModelLifetimeTest() : model(new ProbeModel(&record)) {
    model->SetCallback(&callback);
    // A delivery must never reach a destroyed model.
    callback.onResponse = [this](UtilTZ::Model::ITZDataModelResponse*) {
      EXPECT_FALSE(record.destroyed);
    };
  }
  ~ModelLifetimeTest() override {
    if (held) model->Release();
  }

  void ReleaseHostReference() {
    held = false;
    model->Release();
  }

  LifeRecord record;
  RecordingCallback callback;
  ProbeModel* model;
  bool held = true;
};

TEST_F(ModelLifetimeTest, ReleasedWhileTheRequestWaits) {
  const int id = Send(model, PageParams("p"));
  ReleaseHostReference();
  EXPECT_FALSE(record.destroyed);
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  EXPECT_FALSE(record.destroyed);  // the delivery on its way holds it

  UtilTZ::Async::MainThread::RunPending();
  EXPECT_EQ(callback.events, (Events{ResponseEvent(id)}));
  EXPECT_TRUE(record.destroyed);
  EXPECT_TRUE(record.destroyedOnMainThread);
}

TEST_F(ModelLifetimeTest, ReleasedWhileTheExchangeIsUnderWay) {
  transport.During([this] { ReleaseHostReference(); });
  const int id = Send(model, PageParams("p"));
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  EXPECT_FALSE(held);
  EXPECT_FALSE(record.destroyed);
  UtilTZ::Async::MainThread::RunPending();
  EXPECT_EQ(callback.events, (Events{ResponseEvent(id)}));
  EXPECT_TRUE(record.destroyed);
  EXPECT_TRUE(record.destroyedOnMainThread);
}

TEST_F(ModelLifetimeTest, ReleasedInsideOnResponseWithAnAskQueued) {
  const int a = Send(model, PageParams("A"));
  int queued = 0;
  EXPECT_EQ(model->Request(&queued, PageParams("B"), false, false), RequestModelResult::Pending);
  callback.onResponse = [this](UtilTZ::Model::ITZDataModelResponse*) {
    callback.onResponse = nullptr;
    ReleaseHostReference();
  };

  Exchange();
  // The rest of the delivery ran: the queued ask went out and was reported,
  // and its exchange now holds the model.
  ASSERT_EQ(callback.events.size(), 2u);
  EXPECT_EQ(callback.events[0], ResponseEvent(a));
  EXPECT_EQ(callback.events[1].kind, CallbackEvent::PendingStarted);
  EXPECT_GT(callback.events[1].requestId, 0);
  EXPECT_FALSE(record.destroyed);

  Exchange();
  EXPECT_EQ(callback.events.back(), ResponseEvent(callback.events[1].requestId));
  EXPECT_TRUE(record.destroyed);
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ModelLifetimeTest, ReleasedWithAResponseThatIsNotDelivered) {
  transport.Add(std::string(11, '\xff'));
  Send(model, PageParams("p"));
  ReleaseHostReference();
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  EXPECT_FALSE(record.destroyed);  // the recovery on its way holds it
  UtilTZ::Async::MainThread::RunPending();
  EXPECT_TRUE(callback.events.empty());
  EXPECT_TRUE(record.destroyed);
  EXPECT_TRUE(record.destroyedOnMainThread);
}

TEST_F(ModelLifetimeTest, DroppedDeliveryEndsTheModelWithItsQueuedAsks) {
  Send(model, PageParams("A"));
  int queued = 0;
  EXPECT_EQ(model->Request(&queued, PageParams("B"), false, false), RequestModelResult::Pending);
  ReleaseHostReference();
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());

  // The main thread ends with the delivery unrun: the model goes with it,
  // and its queued ask is neither sent nor reported.
  UtilTZ::Async::MainThread::Detach();
  EXPECT_TRUE(record.destroyed);
  UtilTZ::Async::MainThread::Attach();
  EXPECT_EQ(UtilTZ::Async::MainThread::RunPending(), 0u);
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
  EXPECT_TRUE(callback.events.empty());
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A"}));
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

  std::vector<std::unique_ptr<LifeRecord>> records;
  std::vector<std::unique_ptr<RecordingCallback>> callbacks;
  for (int i = 0; i < kModels; ++i) {
    records.push_back(std::make_unique<LifeRecord>());
    callbacks.push_back(std::make_unique<RecordingCallback>());
    auto* model = new ProbeModel(records.back().get());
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

  for (int i = 0; i < kModels; ++i) {
    EXPECT_TRUE(records[i]->destroyed) << i;
    int responses = 0;
    for (const CallbackEvent& e : callbacks[i]->events) {
      if (e.kind == CallbackEvent::Response) ++responses;
    }
    EXPECT_EQ(responses, 2) << i;
  }

  tzplatform::testing::SetManualExchanges(false);
  UtilTZ::Base::SetLogger(nullptr);
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Warning);
  UtilTZ::Async::MainThread::Detach();
  tzplatform::testing::ResetRootData();
}

}  // namespace
}  // namespace tzmodeltest
