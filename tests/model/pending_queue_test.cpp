// The queue of asks made while a request is in flight: order, one ask per
// delivered response, and what the host is told.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "platform/atl/atl_exception.h"

namespace tzmodeltest {
namespace {

using Events = std::vector<CallbackEvent>;

class PendingQueueTest : public ModelTest {
 protected:
  void Queue(const std::string& pageId, bool needOffLine = false) {
    int id = -1;
    EXPECT_EQ(model->Request(&id, PageParams(pageId), needOffLine, false),
              RequestModelResult::Pending);
    EXPECT_EQ(id, -1);
  }
  // The id of the last exchange the transport saw.
  int LastSentId() const { return transport.Requests().back().requestId; }
  // Runs the oldest exchange and returns its id; the main thread waits.
  int RunExchange() {
    EXPECT_TRUE(tzplatform::testing::RunNextExchange());
    return LastSentId();
  }

  ModelPtr model = NewModel();
  RecordingCallback callback{model};
};

TEST_F(PendingQueueTest, OldestAskGoesOutFirstOnePerDelivery) {
  model->SetCallback(&callback);
  EXPECT_EQ(model->GetCallback(), &callback);
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
  std::vector<std::size_t> pendingLinesSeenInOnResponse;
  callback.onResponse = [&](UtilTZ::Model::ITZDataModelResponse*) {
    pendingLinesSeenInOnResponse.push_back(logger.LinesAt(531).size());
  };
  const int a = Send(model, PageParams("A"));
  Queue("B");
  Queue("C");

  EXPECT_EQ(RunExchange(), a);
  EXPECT_TRUE(callback.events.empty());  // nothing before the main thread runs
  UtilTZ::Async::MainThread::RunPending();
  const int b = RunExchange();
  EXPECT_EQ(callback.events, (Events{ResponseEvent(a), StartedEvent(b)}));
  EXPECT_TRUE(model->HasTaskPending());  // C waits
  EXPECT_TRUE(model->IsRequesting());

  UtilTZ::Async::MainThread::RunPending();
  const int c = RunExchange();
  UtilTZ::Async::MainThread::RunPending();
  EXPECT_EQ(callback.events, (Events{ResponseEvent(a), StartedEvent(b), ResponseEvent(b),
                                     StartedEvent(c), ResponseEvent(c)}));
  EXPECT_FALSE(model->HasTaskPending());
  EXPECT_FALSE(model->IsRequesting());
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A", "B", "C"}));
  // OnResponse comes before the delivery looks at the queue.
  EXPECT_EQ(pendingLinesSeenInOnResponse, (std::vector<std::size_t>{0, 1, 2}));
  const std::vector<LogLine> pending = logger.LinesAt(531);
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].text, "Has task pending=true");
  EXPECT_EQ(pending[2].text, "Has task pending=false");
}

TEST_F(PendingQueueTest, RequestFromInsideOnResponseMovesTheOldestAskToTheBack) {
  model->SetCallback(&callback);
  const int a = Send(model, PageParams("A"));
  Queue("B");
  Queue("C");
  int d = 0;
  callback.onResponse = [&](UtilTZ::Model::ITZDataModelResponse*) {
    callback.onResponse = nullptr;
    EXPECT_EQ(model->Request(&d, PageParams("D"), false, false), RequestModelResult::Success);
  };

  Exchange();
  EXPECT_FALSE(callback.events[0].requestingDuring);
  EXPECT_EQ(callback.events, (Events{ResponseEvent(a), StartedEvent(0)}));

  EXPECT_EQ(RunExchange(), d);
  UtilTZ::Async::MainThread::RunPending();  // D's delivery sends C
  const int c = RunExchange();
  UtilTZ::Async::MainThread::RunPending();  // C's delivery sends B
  const int b = RunExchange();
  UtilTZ::Async::MainThread::RunPending();
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A", "D", "C", "B"}));
  EXPECT_EQ(callback.events,
            (Events{ResponseEvent(a), StartedEvent(0), ResponseEvent(d), StartedEvent(c),
                    ResponseEvent(c), StartedEvent(b), ResponseEvent(b)}));
}

TEST_F(PendingQueueTest, WithoutCallbackAsksStillGoOut) {
  Send(model, PageParams("A"));
  Queue("B");
  Exchange();
  EXPECT_TRUE(model->IsRequesting());
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 1u);
  Exchange();
  EXPECT_FALSE(model->IsRequesting());
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(PendingQueueTest, AskThatCannotBeBuiltLeavesTheQueue) {
  model->SetCallback(&callback);
  const int a = Send(model, PageParams("A"));
  Queue("B");
  Queue("C");
  // The next BSTR made is the queued ask's command.
  callback.onResponse = [](UtilTZ::Model::ITZDataModelResponse*) {
    tzplatform::testing::FailNextBstrAllocations(1);
  };
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  EXPECT_THROW(UtilTZ::Async::MainThread::RunPending(), ATL::CAtlException);
  callback.onResponse = nullptr;

  // B is gone, C still waits, and the model is idle again.
  EXPECT_EQ(callback.events, (Events{ResponseEvent(a)}));
  EXPECT_FALSE(model->IsRequesting());
  EXPECT_TRUE(model->HasTaskPending());
  const int e = Send(model, PageParams("E"));
  EXPECT_EQ(RunExchange(), e);
  UtilTZ::Async::MainThread::RunPending();  // sends C
  const int c = RunExchange();
  UtilTZ::Async::MainThread::RunPending();
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A", "E", "C"}));
  EXPECT_EQ(callback.events,
            (Events{ResponseEvent(a), ResponseEvent(e), StartedEvent(c), ResponseEvent(c)}));
}

}  // namespace
}  // namespace tzmodeltest
