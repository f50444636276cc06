// A response that cannot be delivered calls no OnResponse, yet the model
// stops requesting on the main thread and sends its oldest queued ask, so
// later asks go out as usual.
#include <new>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/atl/atl_exception.h"
#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using Events = std::vector<CallbackEvent>;

const std::string kUnparsable(11, '\xff');

// A finished exchange whose body cannot be fetched for want of memory.
class OutOfMemoryResponse final : public UtilTZ::Network::ITZNetworkResponse {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetRequestTask(UtilTZ::Network::ITZRequestTask** task) override {
    *task = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRequestId(int* requestId) override {
    *requestId = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResultCode(int* resultCode) override {
    *resultCode = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBody(UtilTZ::Base::IBuffer**) override { throw std::bad_alloc(); }
};

class UndeliveredTest : public ModelTest {
 protected:
  UndeliveredTest() { model->SetCallback(&callback); }

  int RunExchange() {
    EXPECT_TRUE(tzplatform::testing::RunNextExchange());
    return transport.Requests().back().requestId;
  }

  ModelPtr model = NewModel();
  RecordingCallback callback{model};
};

struct UndeliveredCase {
  const char* name;
  // Finishes the ask in flight without a delivery and runs the main thread.
  void (*finish)(PageServiceGetPageModel* model, ScriptedTransport& transport);
  // The end of the level-4 line that tells of it, if any.
  int logLine = 0;
  const char* logText = "";
};

void PrintTo(const UndeliveredCase& c, std::ostream* os) { *os << c.name; }

class UndeliveredResponseTest : public UndeliveredTest,
                                public ::testing::WithParamInterface<UndeliveredCase> {};

void BodyDoesNotParse(PageServiceGetPageModel*, ScriptedTransport& transport) {
  transport.Add(kUnparsable);
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  UtilTZ::Async::MainThread::RunPending();
}

void ResultObjectCannotBeMade(PageServiceGetPageModel*, ScriptedTransport&) {
  // The page result object is the first object OnFinish makes.
  tzplatform::testing::FailNodeCreations(0, 1, tzplatform::testing::NodeFilter::Object);
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  tzplatform::testing::ClearNodeCreationFailures();
  UtilTZ::Async::MainThread::RunPending();
}

void PageStoreMissingAtDelivery(PageServiceGetPageModel*, ScriptedTransport&) {
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  tzplatform::testing::SetRootDataMissing(true);
  UtilTZ::Async::MainThread::RunPending();
  tzplatform::testing::SetRootDataMissing(false);
}

void OutOfMemoryInOnFinish(PageServiceGetPageModel* model, ScriptedTransport&) {
  // The test stands in for the request manager: its own exchange goes.
  UtilTZ::Network::TZRequestManagerProxy().Remove(model);
  OutOfMemoryResponse response;
  EXPECT_NO_THROW(model->OnFinish(&response));
  UtilTZ::Async::MainThread::RunPending();
}

void NullNetworkResponse(PageServiceGetPageModel* model, ScriptedTransport&) {
  // The test stands in for a request manager that reports the exchange
  // without a response.
  UtilTZ::Network::TZRequestManagerProxy().Remove(model);
  model->OnFinish(nullptr);
  UtilTZ::Async::MainThread::RunPending();
}

void OutOfMemoryInDelivery(PageServiceGetPageModel*, ScriptedTransport&) {
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  // The model name of the response object cannot be made.
  tzplatform::testing::FailNextBstrAllocations(1);
  EXPECT_NO_THROW(UtilTZ::Async::MainThread::RunPending());
}

TEST_P(UndeliveredResponseTest, ModelSendsItsQueuedAskAndStaysUsable) {
  Send(model, PageParams("A"));
  int queued = 0;
  EXPECT_EQ(model->Request(&queued, PageParams("B"), false, false), RequestModelResult::Pending);

  GetParam().finish(model, transport);
  if (HasFatalFailure()) return;
  if (GetParam().logLine != 0) {
    const std::vector<LogLine> lines = logger.LinesAt(GetParam().logLine);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0].text, ::testing::StartsWith("requestId="));
    EXPECT_THAT(lines[0].text, ::testing::EndsWith(GetParam().logText));
    EXPECT_FALSE(lines[0].wide);
  }

  // No OnResponse for A; B went out and was reported.
  EXPECT_TRUE(model->IsRequesting());
  EXPECT_FALSE(model->HasTaskPending());
  const int b = RunExchange();
  EXPECT_EQ(callback.events, (Events{StartedEvent(b)}));
  UtilTZ::Async::MainThread::RunPending();
  EXPECT_EQ(callback.events, (Events{StartedEvent(b), ResponseEvent(b)}));
  EXPECT_FALSE(model->IsRequesting());

  // And the next ask is sent at once.
  const int c = Send(model, PageParams("C"));
  EXPECT_EQ(RunExchange(), c);
  EXPECT_EQ(transport.PageIds().back(), "C");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UndeliveredResponseTest,
    ::testing::Values(UndeliveredCase{"BodyDoesNotParse", &BodyDoesNotParse},
                      UndeliveredCase{"ResultObjectCannotBeMade", &ResultObjectCannotBeMade},
                      UndeliveredCase{"PageStoreMissingAtDelivery", &PageStoreMissingAtDelivery},
                      UndeliveredCase{"OutOfMemoryInOnFinish", &OutOfMemoryInOnFinish,
                                      Log::kLineResponseLost, ", response lost: out of memory"},
                      UndeliveredCase{"NullNetworkResponse", &NullNetworkResponse},
                      UndeliveredCase{"OutOfMemoryInDelivery", &OutOfMemoryInDelivery,
                                      Log::kLineDeliveryFailed,
                                      ", delivery failed: out of memory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UndeliveredTest, NothingQueuedLeavesTheModelIdle) {
  transport.Add(kUnparsable);
  Send(model, PageParams("A"));
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  // Until the main thread has run, the model is still requesting.
  EXPECT_TRUE(model->IsRequesting());
  UtilTZ::Async::MainThread::RunPending();

  EXPECT_FALSE(model->IsRequesting());
  EXPECT_TRUE(callback.events.empty());
  ASSERT_EQ(logger.LinesAt(Log::kLineParseFailed).size(), 1u);
  // Nothing was queued: no "No HasTaskPending" line either.
  EXPECT_TRUE(logger.LinesAt(Log::kLineNoTaskPending).empty());
  Send(model, PageParams("B"));
}

// A response whose delivery never runs: Dispatch refuses it (no main thread
// is attached when OnFinish ends) or Detach destroys it unrun. There is no
// main thread to recover on then; once one is attached again the model finds
// nothing on its way and recovers at the next Request.
struct LostCase {
  const char* name;
  void (*lose)();
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

void DispatchRefused() {
  UtilTZ::Async::MainThread::Detach();
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  UtilTZ::Async::MainThread::Attach();
  EXPECT_EQ(UtilTZ::Async::MainThread::PendingCount(), 0u);
}

void DeliveryDroppedByDetach() {
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  EXPECT_EQ(UtilTZ::Async::MainThread::PendingCount(), 1u);
  UtilTZ::Async::MainThread::Detach();
  UtilTZ::Async::MainThread::Attach();
}

void RecoveryDroppedByDetach() {
  tzplatform::testing::SetRootDataMissing(false);
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());  // the body does not parse
  UtilTZ::Async::MainThread::Detach();
  UtilTZ::Async::MainThread::Attach();
}

class LostDeliveryTest : public UndeliveredTest, public ::testing::WithParamInterface<LostCase> {
 protected:
  void Lose() {
    if (std::string(GetParam().name) == "RecoveryDroppedByDetach") transport.Add(kUnparsable);
    GetParam().lose();
  }
};

TEST_P(LostDeliveryTest, NothingQueuedTheNextAskGoesOutAtOnce) {
  Send(model, PageParams("A"));
  Lose();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(model->IsRequesting());
  const int b = Send(model, PageParams("B"));
  Exchange();
  EXPECT_EQ(callback.events, (Events{ResponseEvent(b)}));
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A", "B"}));
  // Only the lines of the flow: no "No HasTaskPending".
  EXPECT_TRUE(logger.LinesAt(Log::kLineNoTaskPending).empty());
}

TEST_P(LostDeliveryTest, TheOldestQueuedAskGoesFirst) {
  Send(model, PageParams("A"));
  int queued = 0;
  EXPECT_EQ(model->Request(&queued, PageParams("B"), false, false), RequestModelResult::Pending);
  Lose();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(model->IsRequesting());
  EXPECT_TRUE(model->HasTaskPending());

  // The new ask waits behind B, which is sent now and reported.
  int c = 0;
  EXPECT_EQ(model->Request(&c, PageParams("C"), false, false), RequestModelResult::Pending);
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(model->IsRequesting());
  ASSERT_EQ(callback.events.size(), 1u);
  const int b = callback.events[0].requestId;
  EXPECT_EQ(callback.events[0], StartedEvent(b));
  Exchange();
  Exchange();
  ASSERT_EQ(callback.events.size(), 4u);
  EXPECT_EQ(callback.events[1], ResponseEvent(b));
  EXPECT_EQ(callback.events[2].kind, CallbackEvent::PendingStarted);
  EXPECT_EQ(callback.events[3], ResponseEvent(callback.events[2].requestId));
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(model->IsRequesting());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LostDeliveryTest,
    ::testing::Values(LostCase{"DispatchRefused", &DispatchRefused},
                      LostCase{"DeliveryDroppedByDetach", &DeliveryDroppedByDetach},
                      LostCase{"RecoveryDroppedByDetach", &RecoveryDroppedByDetach}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tzmodeltest
