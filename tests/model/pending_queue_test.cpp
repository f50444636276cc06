// The queue of asks made while a request is in flight: order, one ask per
// delivered response, and what the host is told.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atl/atl_exception.h"
#include "tests/model/model_test_support.h"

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
    pendingLinesSeenInOnResponse.push_back(logger.LinesAt(Log::kLineHasTaskPending).size());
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
  const std::vector<LogLine> pending = logger.LinesAt(Log::kLineHasTaskPending);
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

// An ask that cannot be built for lack of memory is not lost: it stays the
// oldest in the queue, the delivery ends without an exception, and the ask
// goes out after the next response.
TEST_F(PendingQueueTest, AskThatCannotBeBuiltStaysTheOldest) {
  model->SetCallback(&callback);
  const int a = Send(model, PageParams("A"));
  Queue("B");
  Queue("C");
  // The next BSTR made is the queued ask's command.
  callback.onResponse = [](UtilTZ::Model::ITZDataModelResponse*) {
    tzplatform::testing::FailNextBstrAllocations(1);
  };
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  EXPECT_NO_THROW(UtilTZ::Async::MainThread::RunPending());
  callback.onResponse = nullptr;

  // Nothing was sent or reported, B and C still wait, and the model is idle.
  EXPECT_EQ(callback.events, (Events{ResponseEvent(a)}));
  const std::vector<LogLine> notSent = logger.LinesAt(Log::kLinePendingTaskNotSent);
  ASSERT_EQ(notSent.size(), 1u);
  EXPECT_EQ(notSent[0].text, "pending task not sent: out of memory");
  EXPECT_EQ(notSent[0].function, Log::kStartFrontPendingTask);
  EXPECT_FALSE(model->IsRequesting());
  EXPECT_TRUE(model->HasTaskPending());
  const int e = Send(model, PageParams("E"));
  EXPECT_EQ(RunExchange(), e);
  UtilTZ::Async::MainThread::RunPending();  // sends B
  const int b = RunExchange();
  UtilTZ::Async::MainThread::RunPending();  // sends C
  const int c = RunExchange();
  UtilTZ::Async::MainThread::RunPending();
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A", "E", "B", "C"}));
  EXPECT_EQ(callback.events, (Events{ResponseEvent(a), ResponseEvent(e), StartedEvent(b),
                                     ResponseEvent(b), StartedEvent(c), ResponseEvent(c)}));
}

// A host callback that throws: the exception ends that call only. It is
// logged, and the queue goes on as if the call had returned.
class ThrowingCallback final : public UtilTZ::Model::ITZDataModelCallback {
 public:
  void OnResponse(UtilTZ::Model::ITZDataModelResponse* response) override {
    events.push_back(ResponseEvent(response->GetRequestId()));
    throw std::runtime_error("host failed in OnResponse");
  }
  void OnPendingRequestStarted(int requestId) override {
    events.push_back(StartedEvent(requestId));
    throw 42;
  }
  Events events;
};

TEST_F(PendingQueueTest, ExceptionsOfTheCallbackEndOnlyThatCall) {
  ThrowingCallback host;
  model->SetCallback(&host);
  const int a = Send(model, PageParams("A"));
  Queue("B");
  Queue("C");
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  EXPECT_NO_THROW(UtilTZ::Async::MainThread::RunPending());
  const int b = RunExchange();
  EXPECT_NO_THROW(UtilTZ::Async::MainThread::RunPending());
  const int c = RunExchange();
  EXPECT_NO_THROW(UtilTZ::Async::MainThread::RunPending());

  EXPECT_EQ(host.events, (Events{ResponseEvent(a), StartedEvent(b), ResponseEvent(b),
                                 StartedEvent(c), ResponseEvent(c)}));
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(model->IsRequesting());
  std::vector<std::string> texts;
  for (const LogLine& line : logger.LinesAt(Log::kLineCallbackFailed)) texts.push_back(line.text);
  const std::string ida = std::to_string(a), idb = std::to_string(b), idc = std::to_string(c);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "requestId=" + ida + ", callback failed: host failed in OnResponse",
                       "requestId=" + idb + ", callback failed: unknown exception",
                       "requestId=" + idb + ", callback failed: host failed in OnResponse",
                       "requestId=" + idc + ", callback failed: unknown exception",
                       "requestId=" + idc + ", callback failed: host failed in OnResponse"}));
}

}  // namespace
}  // namespace tzmodeltest
