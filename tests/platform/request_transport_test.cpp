// What an exchange carries: the task's command, service name, body and flags
// to the transport, and the transport's result code and body back to
// OnFinish; exchanges that fail without or inside the transport.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/request_manager.h"
#include "tests/platform/counted_object.h"
#include "tests/platform/request_fakes.h"

namespace {

using tzplatform::testing::RunNextExchange;
using tzplatform::testing::SetManualExchanges;
using tzplatform::testing::WaitForIdleExchanges;
using tztest::Finished;
using tztest::NewCallback;
using tztest::NewTask;
using tztest::RecordingCallback;
using tztest::Send;
using tztest::TaskConfig;
using UtilTZ::Network::ITZNetworkResponse;
using UtilTZ::Network::ITZRequestTask;
using UtilTZ::Network::SetTransport;
using UtilTZ::Network::TransportRequest;
using UtilTZ::Network::TransportResponse;

// The recordings are written by the transport on the request manager's thread and read by the test
// body on its own, so every access to them goes through `mutex_`. The installed lambda holds
// `this`, so it must not be called once the fixture is gone.
class Transport : public tztest::ManualExchangeTest {
 protected:
  // Installs a transport that records what it is given (and on which
  // thread) and answers `response`.
  void Record(TransportResponse response) {
    // `response` is captured by value, so the same answer is given for each exchange until another
    // transport is installed. Earlier recordings stay in place when that happens.
    SetTransport([this, response](const TransportRequest& request) {
      std::lock_guard<std::mutex> hold(mutex_);
      seen_.push_back(request);
      threads_.push_back(std::this_thread::get_id());
      return response;
    });
  }
  // Returns a copy made under the lock, so the caller can inspect it without holding anything
  // while the transport goes on recording.
  std::vector<TransportRequest> Seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> hold(mutex_);
    return threads_;
  }

  // Sends one task and delivers it; returns what OnFinish saw.
  Finished Exchange(const TaskConfig& config, int* id = nullptr) {
    auto task = NewTask(config);
    auto callback = NewCallback();
    const int sent = Send(task, callback);
    if (id != nullptr) *id = sent;
    // The callback's calls are read only after this returns, so OnFinish must have run by then for
    // the count below to be 1.
    EXPECT_TRUE(RunNextExchange());
    const std::vector<Finished> calls = callback->Calls();
    EXPECT_EQ(calls.size(), 1u);
    // Without a call, the failed expectation above is followed by a default `Finished`, not by an
    // index into an empty vector.
    return calls.empty() ? Finished() : calls[0];
  }

 private:
  std::mutex mutex_;
  std::vector<TransportRequest> seen_;
  std::vector<std::thread::id> threads_;
};

// Nothing is installed here, so the test depends on the fixture starting without a transport.
TEST_F(Transport, WithoutTransportEveryExchangeFailsWithItsCodeAndNoBody) {
  TaskConfig config;
  config.body = "payload";
  const Finished f = Exchange(config);
  EXPECT_EQ(f.resultCode, UtilTZ::Network::kNoTransportResultCode);
  // Zero is what the successful cases in this suite answer, so the failure code has to differ from
  // it.
  EXPECT_NE(f.resultCode, 0);
  EXPECT_TRUE(f.body.empty());
}

// `task` is both what is sent and what the transport must see; `response` is both what the
// transport answers and what OnFinish must see.
struct ExchangeCase {
  const char* name;
  TaskConfig task;
  TransportResponse response;
};

// Sets only the fields that travel to the transport; `bodySize` and `serializes` keep their
// defaults, so these tasks do supply their body.
TaskConfig Config(int type, std::wstring command, std::wstring service, std::string body,
                  bool needOffLine, bool requestFlag) {
  TaskConfig config;
  config.type = type;
  config.command = std::move(command);
  config.service = std::move(service);
  config.body = std::move(body);
  config.needOffLine = needOffLine;
  config.requestFlag = requestFlag;
  return config;
}

const std::vector<ExchangeCase>& ExchangeCases() {
  // Bodies with NULs are built with an explicit length, since a plain literal would end at the
  // first NUL: the first binary body is the 5 bytes 00 01 ff 00 80. The "plain" literal is split
  // because a, b and c are hex digits and would otherwise be read as part of the \x03 escape.
  static const std::vector<ExchangeCase> cases = {
      {"plain",
       Config(1, L"/page/get", L"PageService",
              "\x0a\x03"
              "abc",
              false, false),
       {0, "\x08\x01"}},
      {"binary body with NULs",
       Config(2, L"/ad/order", L"AdService", std::string("\0\x01\xff\0\x80", 5), true, false),
       {0, std::string("\0\0\xfe", 3)}},
      {"empty body", Config(3, L"/keep", L"S", std::string(), false, true), {0, std::string()}},
      {"both flags", Config(4, L"/c", L"T", "x", true, true), {0, "y"}},
      {"non-ASCII names",
       Config(5, L"/\u00e9t\u00e9", L"\u670d\u52a1", "b", false, false),
       {0, "z"}},
      {"server error",
       Config(1, L"/page/get", L"PageService", "q", false, false),
       {500, "error text"}},
  };
  return cases;
}

TEST_F(Transport, TransportGetsTheTaskAndOnFinishGetsItsAnswer) {
  for (const ExchangeCase& c : ExchangeCases()) {
    SCOPED_TRACE(c.name);
    Record(c.response);
    // `seen_` is never cleared between cases, so each case is measured against the count before
    // it: the third case starts at 2 and must end at 3.
    const std::size_t before = Seen().size();
    int id = 0;
    const Finished f = Exchange(c.task, &id);

    const std::vector<TransportRequest> seen = Seen();
    // Fatal on mismatch, because `back()` on an empty vector would be undefined.
    ASSERT_EQ(seen.size(), before + 1);
    const TransportRequest& r = seen.back();
    EXPECT_EQ(r.requestId, id);
    EXPECT_EQ(r.requestType, c.task.type);
    EXPECT_EQ(r.command, c.task.command);
    EXPECT_EQ(r.serviceName, c.task.service);
    EXPECT_EQ(r.body, c.task.body);
    EXPECT_EQ(r.needOffLine, c.task.needOffLine);
    EXPECT_EQ(r.requestFlag, c.task.requestFlag);

    // The id returned by Send must reach both ends of the exchange, the transport's request and
    // the finished response.
    EXPECT_EQ(f.requestId, id);
    // A nonzero code from the transport is passed on unchanged together with its body: the "server
    // error" case must arrive as 500 with "error text".
    EXPECT_EQ(f.resultCode, c.response.resultCode);
    EXPECT_EQ(f.body, c.response.body);
    // The transport runs on the request manager's thread, where OnFinish runs.
    EXPECT_EQ(Threads().back(), f.thread);
    // Guards against an exchange that runs inside the test's own call to RunNextExchange.
    EXPECT_NE(f.thread, std::this_thread::get_id());
  }
}

TEST_F(Transport, ThrowingTransportFailsTheExchange) {
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit the transport's signature.
  SetTransport([](const TransportRequest&) -> TransportResponse {
    throw std::runtime_error("connection reset");
  });
  const Finished f = Exchange(TaskConfig());
  EXPECT_EQ(f.resultCode, UtilTZ::Network::kTransportErrorResultCode);
  EXPECT_TRUE(f.body.empty());
}

TEST_F(Transport, TaskThatGivesNoBodyFailsWithoutReachingTheTransport) {
  // The transport would answer 0 with a body, so an exchange that wrongly reached it would show up
  // in the result code, in the body and in `Seen()`.
  Record(TransportResponse{0, "unexpected"});
  // Two ways for a task to give no body: a size below zero, and a refusal to serialize although
  // there are 3 bytes to give.
  TaskConfig negativeSize;
  negativeSize.bodySize = -1;
  TaskConfig refuses;
  refuses.body = "abc";
  refuses.serializes = false;
  for (const TaskConfig& config : {negativeSize, refuses}) {
    const Finished f = Exchange(config);
    EXPECT_EQ(f.resultCode, UtilTZ::Network::kBadTaskResultCode);
    EXPECT_TRUE(f.body.empty());
  }
  EXPECT_TRUE(Seen().empty());
}

TEST_F(Transport, RemovedTransportIsReleasedAndExchangesFailAgain) {
  auto* thing = new tztest::TestThing;
  // Taken while the object is alive, because it is read after the object should have been
  // destroyed.
  const auto ledger = thing->ledger();
  {
    ATL::CComPtr<tztest::ITestThing> held;
    // Attach takes over the reference from `new` without adding one. When this block ends, the
    // lambda's captured copy is the only reference left here, so the object's life follows the
    // transport's.
    held.Attach(thing);
    SetTransport([held](const TransportRequest&) { return TransportResponse{0, "ok"}; });
  }
  EXPECT_EQ(Exchange(TaskConfig()).resultCode, 0);
  // An empty function uninstalls the transport, which must drop the captured reference before the
  // check below.
  SetTransport({});
  // Nothing of the old transport is left in the request manager.
  EXPECT_TRUE(ledger->destroyed);
  EXPECT_EQ(Exchange(TaskConfig()).resultCode, UtilTZ::Network::kNoTransportResultCode);
}

TEST_F(Transport, ResponseAnswersItsGettersAndInterfaces) {
  // The checks run inside the callback, where the response is at hand. A failing ASSERT in here
  // leaves only the lambda; the test body carries on.
  auto callback = NewCallback([](RecordingCallback*, ITZNetworkResponse* response) {
    EXPECT_EQ(response->GetRequestTask(nullptr), E_POINTER);
    EXPECT_EQ(response->GetRequestId(nullptr), E_POINTER);
    EXPECT_EQ(response->GetResultCode(nullptr), E_POINTER);
    EXPECT_EQ(response->GetBody(nullptr), E_POINTER);
    void* same = nullptr;
    EXPECT_EQ(response->QueryInterface(UtilTZ::Network::IID_ITZNetworkResponse, &same), S_OK);
    EXPECT_EQ(same, static_cast<void*>(response));
    // Gives back the reference that the successful QueryInterface added.
    if (same != nullptr) response->Release();
    // Starts as a non-null value so that the check below proves a failed query writes null and
    // does not just leave the variable alone.
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(response->QueryInterface(UtilTZ::Network::IID_ITZRequestTask, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Each getter hands out a new reference.
    ITZRequestTask* task = nullptr;
    ASSERT_EQ(response->GetRequestTask(&task), S_OK);
    ASSERT_NE(task, nullptr);
    task->Release();
  });
  auto task = NewTask();
  Send(task, callback);
  ASSERT_TRUE(RunNextExchange());
  EXPECT_EQ(callback->Calls().size(), 1u);
  // Only this test's own reference may remain; one kept by the manager, the response or the getter
  // would make it more than 1.
  EXPECT_EQ(task->ledger()->Held(), 1);
}

}  // namespace
