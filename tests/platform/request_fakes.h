// Test support for request manager tests: a task that describes itself from
// a config, a callback that records every OnFinish, and a Send helper that
// marks the calling thread as being inside Request.
//
// Both objects book their references in a tztest::Ledger, so tests can see
// what the request manager still holds.
#ifndef TZ_TESTS_PLATFORM_REQUEST_FAKES_H_
#define TZ_TESTS_PLATFORM_REQUEST_FAKES_H_

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atl/bstr.h"
#include "platform/atl/ccomptr.h"
#include "platform/channel/buffer.h"
#include "platform/data/request_manager.h"
#include "platform/data/testing/exchange_controls.h"
#include "tests/platform/counted_object.h"

namespace tztest {

using UtilTZ::Network::ITZNetworkResponse;
using UtilTZ::Network::ITZRequestCallback;
using UtilTZ::Network::ITZRequestTask;

// How deep the current thread is inside TZRequestManagerProxy::Request
// (through Send).
inline thread_local int t_requestDepth = 0;

// Sends through the request manager; returns what Request wrote through its
// id pointer (`preset` when nothing was written).
inline int Send(ITZRequestTask* task, ITZRequestCallback* callback, int preset = -99) {
  int id = preset;
  ++t_requestDepth;
  UtilTZ::Network::TZRequestManagerProxy().Request(task, callback, &id);
  --t_requestDepth;
  return id;
}

struct TaskConfig {
  int type = 1;
  std::wstring command = L"/page/get";
  std::wstring service = L"PageService";
  std::string body;
  bool needOffLine = false;
  bool requestFlag = false;
  int bodySize = -2;  // -2: the size of `body`; other values are reported as given
  bool serializes = true;
};

class FakeTask final : public Counted<ITZRequestTask> {
 public:
  explicit FakeTask(TaskConfig config = TaskConfig())
      : Counted<ITZRequestTask>(UtilTZ::Network::IID_ITZRequestTask), config_(std::move(config)) {}

  void STDMETHODCALLTYPE GetRequestType(int* type) override { *type = config_.type; }
  void STDMETHODCALLTYPE GetCommand(BSTR* command) override {
    *command = SysAllocStringLen(config_.command.data(), static_cast<UINT>(config_.command.size()));
  }
  void STDMETHODCALLTYPE GetServiceName(BSTR* service) override {
    *service = SysAllocStringLen(config_.service.data(), static_cast<UINT>(config_.service.size()));
  }
  void STDMETHODCALLTYPE GetBodySize(int* size) override {
    *size = config_.bodySize == -2 ? static_cast<int>(config_.body.size()) : config_.bodySize;
  }
  bool STDMETHODCALLTYPE SerializeBody(void* buffer, int size) override {
    if (!config_.serializes || size != static_cast<int>(config_.body.size())) return false;
    if (size > 0) std::memcpy(buffer, config_.body.data(), config_.body.size());
    return true;
  }
  bool STDMETHODCALLTYPE IsNeedOffLine() override { return config_.needOffLine; }
  bool STDMETHODCALLTYPE GetRequestFlag() override { return config_.requestFlag; }
  void STDMETHODCALLTYPE GetExtraParam(BSTR* extra) override { *extra = nullptr; }
  bool STDMETHODCALLTYPE GetOptionA() override { return false; }
  bool STDMETHODCALLTYPE GetOptionB() override { return false; }

 private:
  TaskConfig config_;
};

// What one OnFinish saw.
struct Finished {
  int requestId = 0;
  int resultCode = 0;
  std::string body;
  ITZRequestTask* task = nullptr;  // identity only
  std::thread::id thread;
  bool insideRequest = false;  // the delivering thread was inside Request
  int callbackHeld = 0;        // references to the callback during OnFinish
};

class RecordingCallback final : public Counted<ITZRequestCallback> {
 public:
  using Hook = std::function<void(RecordingCallback*, ITZNetworkResponse*)>;

  explicit RecordingCallback(Hook hook = Hook())
      : Counted<ITZRequestCallback>(UtilTZ::Network::IID_ITZRequestCallback),
        hook_(std::move(hook)) {}
  // A callback ends its exchanges before it ends, as the request manager,
  // which holds no reference to it, requires.
  ~RecordingCallback() override { UtilTZ::Network::TZRequestManagerProxy().Remove(this); }

  void STDMETHODCALLTYPE OnFinish(ITZNetworkResponse* response) override {
    Finished f;
    response->GetRequestId(&f.requestId);
    response->GetResultCode(&f.resultCode);
    UtilTZ::Base::TZBufferProxy body;
    response->GetBody(&body.InnerBuffer());
    f.body.assign(reinterpret_cast<const char*>(body.GetData()), body.Length());
    ATL::CComPtr<ITZRequestTask> task;
    response->GetRequestTask(&task);
    f.task = task.p;
    f.thread = std::this_thread::get_id();
    f.insideRequest = t_requestDepth > 0;
    f.callbackHeld = ledger()->Held();
    if (hook_) hook_(this, response);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      finished_.push_back(f);
    }
    changed_.notify_all();
  }

  std::vector<Finished> Calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return finished_;
  }

  // Waits until at least `count` calls were recorded; the timeout is a
  // safety net only.
  bool WaitForCalls(std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(30),
                             [&] { return finished_.size() >= count; });
  }

 private:
  Hook hook_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Finished> finished_;
};

// Owning handles made from a new object's creation reference.
inline ATL::CComPtr<FakeTask> NewTask(TaskConfig config = TaskConfig()) {
  ATL::CComPtr<FakeTask> task;
  task.Attach(new FakeTask(std::move(config)));
  return task;
}

inline ATL::CComPtr<RecordingCallback> NewCallback(RecordingCallback::Hook hook = {}) {
  ATL::CComPtr<RecordingCallback> callback;
  callback.Attach(new RecordingCallback(std::move(hook)));
  return callback;
}

// Fixture: exchanges run only when a test asks (RunNextExchange), with no
// transport; afterwards every waiting exchange is finished and the request
// manager is back in automatic mode.
class ManualExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UtilTZ::Network::SetTransport({});
    tzplatform::testing::SetManualExchanges(true);
  }
  void TearDown() override {
    while (tzplatform::testing::RunNextExchange()) {
    }
    tzplatform::testing::SetManualExchanges(false);
    tzplatform::testing::WaitForIdleExchanges();
    UtilTZ::Network::SetTransport({});
  }
};

}  // namespace tztest

#endif  // TZ_TESTS_PLATFORM_REQUEST_FAKES_H_
