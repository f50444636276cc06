// Remove ends every call to a callback: waiting exchanges go unreported, an
// exchange whose transport runs is dropped when it returns, a running
// OnFinish on another thread is waited for, and one on the request
// manager's own thread (the caller itself) is not. Exceptions that escape a
// transport, a task or OnFinish are logged and the worker goes on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/channel/logger.h"
#include "platform/data/request_manager.h"
#include "tests/platform/request_fakes.h"

namespace {

using tzplatform::testing::RunNextExchange;
using tzplatform::testing::SetManualExchanges;
using tzplatform::testing::WaitForIdleExchanges;
using tzplatform::testing::WaitingExchangeCount;
using tztest::Ledger;
using tztest::NewCallback;
using tztest::NewTask;
using tztest::RecordingCallback;
using tztest::Send;
using UtilTZ::Network::ITZNetworkResponse;
using UtilTZ::Network::SetTransport;
using UtilTZ::Network::TransportRequest;
using UtilTZ::Network::TransportResponse;
using UtilTZ::Network::TZRequestManagerProxy;

// A one-shot signal between two threads.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct ErrorLine {
  std::string function;
  std::string text;
};

class ErrorLogger final : public UtilTZ::Base::ILogger {
 public:
  void Write(const char*, int, const char* function, const char* text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(ErrorLine{function, text});
  }
  void WriteW(const char*, int, const char* function, const wchar_t*) override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(ErrorLine{function, "<wide>"});
  }
  std::vector<ErrorLine> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<ErrorLine> lines_;
};

class RequestRemove : public tztest::ManualExchangeTest {};

TEST_F(RequestRemove, FromAnotherThreadWaitsForTheRunningOnFinishOfThatCallback) {
  Latch inFinish, mayReturn;
  std::atomic<bool> finishReturned{false};
  auto callback = NewCallback([&](RecordingCallback*, ITZNetworkResponse*) {
    inFinish.Open();
    mayReturn.Wait();
    finishReturned = true;
  });
  auto task = NewTask();
  Send(task, callback);
  auto later = NewTask();
  Send(later, callback);
  std::thread runner([] { RunNextExchange(); });
  ASSERT_TRUE(inFinish.Wait());

  std::atomic<bool> removeReturned{false};
  std::thread remover([&] {
    TZRequestManagerProxy().Remove(callback);
    // Nothing of the callback runs once Remove has returned.
    EXPECT_TRUE(finishReturned);
    removeReturned = true;
  });
  // Remove drops the waiting exchange at once but does not return while
  // OnFinish runs.
  for (int i = 0; i < 200 && WaitingExchangeCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(WaitingExchangeCount(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(removeReturned);
  mayReturn.Open();
  remover.join();
  runner.join();
  EXPECT_TRUE(removeReturned);
  EXPECT_EQ(callback->Calls().size(), 1u);
}

TEST_F(RequestRemove, DoesNotWaitForAnotherCallbacksOnFinish) {
  Latch inFinish, mayReturn;
  auto busy = NewCallback([&](RecordingCallback*, ITZNetworkResponse*) {
    inFinish.Open();
    mayReturn.Wait();
  });
  auto idle = NewCallback();
  auto task = NewTask();
  Send(task, busy);
  Send(task, idle);
  std::thread runner([] { RunNextExchange(); });
  ASSERT_TRUE(inFinish.Wait());
  TZRequestManagerProxy().Remove(idle);  // returns while `busy` still runs
  EXPECT_FALSE(mayReturn.IsOpen());
  EXPECT_EQ(WaitingExchangeCount(), 0u);
  mayReturn.Open();
  runner.join();
  EXPECT_TRUE(idle->Calls().empty());
}

// Remove during the transport, from the transport itself (the request
// manager's thread) or from another thread: the exchange ends unreported and
// its task is released.
TEST_F(RequestRemove, DuringTheTransportDropsTheExchangeWhenTheTransportReturns) {
  for (const bool fromWorker : {true, false}) {
    SCOPED_TRACE(fromWorker ? "from the transport" : "from another thread");
    auto callback = NewCallback();
    Latch inTransport, mayReturn;
    SetTransport([&](const TransportRequest&) {
      if (fromWorker) {
        TZRequestManagerProxy().Remove(callback);
      } else {
        inTransport.Open();
        mayReturn.Wait();
      }
      return TransportResponse{0, "body"};
    });
    std::shared_ptr<Ledger> taskLedger;
    {
      auto task = NewTask();
      taskLedger = task->ledger();
      Send(task, callback);
    }
    std::thread runner([] { EXPECT_TRUE(RunNextExchange()); });
    if (!fromWorker) {
      ASSERT_TRUE(inTransport.Wait());
      TZRequestManagerProxy().Remove(callback);  // does not wait for the transport
      mayReturn.Open();
    }
    runner.join();
    EXPECT_TRUE(callback->Calls().empty());
    EXPECT_TRUE(taskLedger->destroyed);
    SetTransport({});
  }
}

TEST_F(RequestRemove, OfAnExchangeGrantedToRunNextExchangeEndsThatCall) {
  // While the worker is busy, a second RunNextExchange hands the next
  // exchange over and waits; Remove takes it back, and that call returns.
  auto callback = NewCallback();
  auto task = NewTask();
  Latch blocked, mayReturn;
  auto blocker = NewCallback([&](RecordingCallback*, ITZNetworkResponse*) {
    blocked.Open();
    mayReturn.Wait();
  });
  auto blockerTask = NewTask();
  Send(blockerTask, blocker);
  Send(task, callback);
  std::thread first([] { RunNextExchange(); });
  ASSERT_TRUE(blocked.Wait());
  std::thread second([] { RunNextExchange(); });
  for (int i = 0; i < 200 && WaitingExchangeCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TZRequestManagerProxy().Remove(callback);
  second.join();  // returns although its exchange never ran
  mayReturn.Open();
  first.join();
  EXPECT_TRUE(callback->Calls().empty());
  EXPECT_EQ(blocker->Calls().size(), 1u);
}

// A callback whose last reference goes inside its own OnFinish ends there:
// its destructor's Remove does not wait for itself, and the request manager
// never touches it again.
class SelfEndingCallback final : public tztest::Counted<UtilTZ::Network::ITZRequestCallback> {
 public:
  SelfEndingCallback() : Counted(UtilTZ::Network::IID_ITZRequestCallback) {}
  ~SelfEndingCallback() override { TZRequestManagerProxy().Remove(this); }
  void STDMETHODCALLTYPE OnFinish(ITZNetworkResponse*) override {
    Release();  // the creator's reference, handed over; the last thing done here
  }
};

TEST_F(RequestRemove, CallbackThatEndsInsideItsOwnOnFinish) {
  auto* callback = new SelfEndingCallback();
  const std::shared_ptr<Ledger> ledger = callback->ledger();
  auto task = NewTask();
  Send(task, callback);
  Send(task, callback);
  EXPECT_TRUE(RunNextExchange());
  EXPECT_TRUE(ledger->destroyed);
  // Its second exchange went with it.
  EXPECT_EQ(WaitingExchangeCount(), 0u);
  EXPECT_FALSE(RunNextExchange());
}

class RequestFailures : public tztest::ManualExchangeTest {
 protected:
  void SetUp() override {
    ManualExchangeTest::SetUp();
    UtilTZ::Base::SetLogger(&logger);
  }
  void TearDown() override {
    ManualExchangeTest::TearDown();
    UtilTZ::Base::SetLogger(nullptr);
  }
  ErrorLogger logger;
};

TEST_F(RequestFailures, ExceptionFromOnFinishIsLoggedAndTheWorkerGoesOn) {
  auto throwing = NewCallback(
      [](RecordingCallback*, ITZNetworkResponse*) { throw std::runtime_error("host failed"); });
  auto next = NewCallback();
  auto task = NewTask();
  Send(task, throwing);
  const int id = Send(task, next);
  EXPECT_TRUE(RunNextExchange());
  EXPECT_TRUE(RunNextExchange());
  ASSERT_EQ(next->Calls().size(), 1u);
  EXPECT_EQ(next->Calls()[0].requestId, id);

  // The same in automatic mode, with something that is no std::exception.
  auto odd = NewCallback([](RecordingCallback*, ITZNetworkResponse*) { throw 42; });
  SetManualExchanges(false);
  Send(task, odd);
  Send(task, next);
  ASSERT_TRUE(next->WaitForCalls(2));
  WaitForIdleExchanges();

  const std::vector<ErrorLine> lines = logger.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("host failed"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[1].text.find("unknown exception"), std::string::npos) << lines[1].text;
}

TEST_F(RequestFailures, ExceptionFromTheTransportOrTheTaskIsLoggedAndReportedAsAFailure) {
  SetTransport([](const TransportRequest&) -> TransportResponse {
    throw std::runtime_error("connection reset");
  });
  auto callback = NewCallback();
  auto task = NewTask();
  Send(task, callback);
  EXPECT_TRUE(RunNextExchange());
  SetTransport({});

  class ThrowingTask final : public tztest::Counted<UtilTZ::Network::ITZRequestTask> {
   public:
    ThrowingTask() : Counted(UtilTZ::Network::IID_ITZRequestTask) {}
    void STDMETHODCALLTYPE GetRequestType(int*) override { throw std::bad_alloc(); }
    void STDMETHODCALLTYPE GetCommand(BSTR*) override {}
    void STDMETHODCALLTYPE GetServiceName(BSTR*) override {}
    void STDMETHODCALLTYPE GetBodySize(int*) override {}
    bool STDMETHODCALLTYPE SerializeBody(void*, int) override { return false; }
    bool STDMETHODCALLTYPE IsNeedOffLine() override { return false; }
    bool STDMETHODCALLTYPE GetRequestFlag() override { return false; }
    void STDMETHODCALLTYPE GetExtraParam(BSTR*) override {}
    bool STDMETHODCALLTYPE GetOptionA() override { return false; }
    bool STDMETHODCALLTYPE GetOptionB() override { return false; }
  };
  ATL::CComPtr<ThrowingTask> throwing;
  throwing.Attach(new ThrowingTask());
  Send(throwing, callback);
  EXPECT_TRUE(RunNextExchange());

  const auto calls = callback->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].resultCode, UtilTZ::Network::kTransportErrorResultCode);
  EXPECT_EQ(calls[1].resultCode, UtilTZ::Network::kBadTaskResultCode);
  const std::vector<ErrorLine> lines = logger.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("connection reset"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[1].text.find("task failed"), std::string::npos) << lines[1].text;
}

TEST_F(RequestFailures, NothingIsLoggedBelowTheErrorLevel) {
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Fatal);
  auto throwing = NewCallback(
      [](RecordingCallback*, ITZNetworkResponse*) { throw std::runtime_error("quiet"); });
  auto task = NewTask();
  Send(task, throwing);
  EXPECT_TRUE(RunNextExchange());
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Warning);
  EXPECT_TRUE(logger.Lines().empty());
}

}  // namespace
