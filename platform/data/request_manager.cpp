#include "platform/data/request_manager.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/atl/ccomptr.h"
#include "platform/atl/ref_counted.h"
#include "platform/channel/logger.h"
#include "platform/data/testing/exchange_controls.h"

namespace UtilTZ {
namespace Network {

namespace {

using ATL::CComPtr;

// The finished exchange handed to OnFinish.
class NetworkResponse final : public ATL::RefCounted<NetworkResponse, ITZNetworkResponse,
                                                     ATL::DeleteObject, IID_ITZNetworkResponse> {
 public:
  NetworkResponse(ITZRequestTask* task, int requestId, int resultCode, const std::string& body)
      : task_(task), requestId_(requestId), resultCode_(resultCode) {
    body_.Attach(Base::CreateBuffer(body.data(), body.size()));
  }

  HRESULT STDMETHODCALLTYPE GetRequestTask(ITZRequestTask** task) override {
    if (task == nullptr) return E_POINTER;
    if (task_.p != nullptr) task_.p->AddRef();
    *task = task_.p;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRequestId(int* requestId) override {
    if (requestId == nullptr) return E_POINTER;
    *requestId = requestId_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResultCode(int* resultCode) override {
    if (resultCode == nullptr) return E_POINTER;
    *resultCode = resultCode_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBody(Base::IBuffer** body) override {
    if (body == nullptr) return E_POINTER;
    body_.p->AddRef();
    *body = body_.p;
    return S_OK;
  }

 private:
  friend ATL::DeleteObject;
  ~NetworkResponse() = default;

  CComPtr<ITZRequestTask> task_;
  int requestId_;
  int resultCode_;
  CComPtr<Base::IBuffer> body_;
};

struct Exchange {
  unsigned long long serial = 0;
  int requestId = 0;
  CComPtr<ITZRequestTask> task;
  // Identity only: the request manager holds no reference to the callback.
  ITZRequestCallback* callback = nullptr;
};

std::wstring TakeBstr(BSTR text) {
  std::wstring out;
  if (text != nullptr) out.assign(text, SysStringLen(text));
  SysFreeString(text);
  return out;
}

// Reads everything a transport needs from the task. False when the task
// gives no body.
bool ReadTask(ITZRequestTask* task, TransportRequest* request) {
  task->GetRequestType(&request->requestType);
  BSTR command = nullptr;
  task->GetCommand(&command);
  request->command = TakeBstr(command);
  BSTR service = nullptr;
  task->GetServiceName(&service);
  request->serviceName = TakeBstr(service);
  request->needOffLine = task->IsNeedOffLine();
  request->requestFlag = task->GetRequestFlag();
  request->optionA = task->GetOptionA();
  request->optionB = task->GetOptionB();
  int size = -1;
  task->GetBodySize(&size);
  if (size < 0) return false;
  request->body.resize(static_cast<std::size_t>(size));
  return task->SerializeBody(size == 0 ? nullptr : &request->body[0], size) || size == 0;
}

void LogError(const char* function, const char* what, int requestId) {
  if (Base::GetGlobalLogLevel() > Base::TZLogLevel_Error) return;
  const std::string text = std::string(what) + " (requestId=" + std::to_string(requestId) + ")";
  Base::GetLogger()->Write(__FILE__, __LINE__, function, text.c_str());
}

// The text of the exception being handled, for the log.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

class RequestManager {
 public:
  int Accept(ITZRequestTask* task, ITZRequestCallback* callback) {
    Exchange exchange;
    exchange.task = task;
    exchange.callback = callback;
    std::lock_guard<std::mutex> hold(mutex_);
    exchange.serial = ++accepted_;
    exchange.requestId = NextId();
    const int id = exchange.requestId;
    waiting_.push_back(std::move(exchange));
    StartWorker();
    changed_.notify_all();
    return id;
  }

  void Remove(ITZRequestCallback* callback) {
    // Released after the lock is dropped. Taken out by splicing, so that
    // Remove allocates nothing and cannot fail: a callback calls it as it ends.
    std::list<Exchange> dropped;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      TakeExchangesOf(callback, &waiting_, &dropped);
      TakeExchangesOf(callback, &granted_, &dropped);
      if (running_.callback == callback) {
        // Not yet in OnFinish: the worker drops it when the transport returns.
        if (!running_.finishing) running_.cancelled = true;
        // In OnFinish on another thread: wait for it. On the worker's own
        // thread the running OnFinish is this call's caller.
        if (std::this_thread::get_id() != workerId_) {
          changed_.wait(hold, [&] { return running_.callback != callback || !running_.finishing; });
        }
      }
    }
    changed_.notify_all();
  }

  void SetTransport(Transport transport) {
    std::lock_guard<std::mutex> hold(mutex_);
    transport_ = std::make_shared<Transport>(std::move(transport));
  }

  void SetManual(bool manual) {
    std::lock_guard<std::mutex> hold(mutex_);
    manual_ = manual;
    changed_.notify_all();
  }

  bool RunNext() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (std::this_thread::get_id() == workerId_ || waiting_.empty()) return false;
    const unsigned long long serial = waiting_.front().serial;
    granted_.splice(granted_.end(), waiting_, waiting_.begin());
    changed_.notify_all();
    // Ends when the worker finished it or Remove took it out of granted_.
    changed_.wait(hold, [&] { return !IsGranted(serial) && running_.serial != serial; });
    return true;
  }

  std::size_t Waiting() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waiting_.size();
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (std::this_thread::get_id() == workerId_) return;
    changed_.wait(hold, [&] {
      return (waiting_.empty() || manual_) && granted_.empty() && running_.serial == 0;
    });
  }

 private:
  // What the worker is doing, under mutex_; serial 0 when it is idle.
  struct Running {
    unsigned long long serial = 0;
    ITZRequestCallback* callback = nullptr;
    bool finishing = false;  // OnFinish has been called and not yet returned
    bool cancelled = false;  // Remove came during the transport
  };

  static void TakeExchangesOf(ITZRequestCallback* callback, std::list<Exchange>* from,
                              std::list<Exchange>* to) {
    for (auto it = from->begin(); it != from->end();) {
      const auto next = std::next(it);
      if (it->callback == callback) to->splice(to->end(), *from, it);
      it = next;
    }
  }

  bool IsGranted(unsigned long long serial) const {
    for (const Exchange& e : granted_) {
      if (e.serial == serial) return true;
    }
    return false;
  }

  int NextId() {
    if (nextId_ <= 0) nextId_ = 1;  // wrapped: ids stay positive
    return nextId_++;
  }

  void StartWorker() {
    if (started_) return;
    started_ = true;
    std::thread worker([this] { Run(); });
    workerId_ = worker.get_id();
    worker.detach();  // the manager lives as long as the process
  }

  void Run() {
    for (;;) {
      Exchange exchange;
      std::shared_ptr<Transport> transport;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return !granted_.empty() || (!manual_ && !waiting_.empty()); });
        std::list<Exchange>& from = !granted_.empty() ? granted_ : waiting_;
        exchange = std::move(from.front());
        from.pop_front();
        transport = transport_;
        running_ = Running{exchange.serial, exchange.callback, false, false};
      }
      TransportResponse response = RunTransport(exchange, transport.get());
      transport.reset();  // a transport removed with SetTransport goes with its last exchange
      bool call = false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        call = !running_.cancelled;
        running_.finishing = call;
      }
      if (call) Finish(exchange, response);
      // The task is released after OnFinish returned and outside the lock.
      exchange = Exchange();
      {
        std::lock_guard<std::mutex> hold(mutex_);
        running_ = Running();
      }
      changed_.notify_all();
    }
  }

  // Runs the transport for one exchange; every exception stays here.
  static TransportResponse RunTransport(const Exchange& exchange, Transport* transport) {
    TransportRequest request;
    request.requestId = exchange.requestId;
    TransportResponse response;
    bool readable = false;
    try {
      readable = ReadTask(exchange.task.p, &request);
    } catch (...) {
      LogError("RequestManager::RunTransport", ("task failed: " + CurrentExceptionText()).c_str(),
               exchange.requestId);
    }
    if (!readable) {
      response.resultCode = kBadTaskResultCode;
    } else if (transport == nullptr || !*transport) {
      response.resultCode = kNoTransportResultCode;
    } else {
      try {
        response = (*transport)(request);
      } catch (...) {
        LogError("RequestManager::RunTransport",
                 ("transport failed: " + CurrentExceptionText()).c_str(), exchange.requestId);
        response = TransportResponse{kTransportErrorResultCode, std::string()};
      }
    }
    return response;
  }

  // Calls OnFinish; the callback may end inside (its Remove does not wait
  // for itself), so nothing here touches it afterwards.
  static void Finish(const Exchange& exchange, const TransportResponse& response) {
    try {
      CComPtr<ITZNetworkResponse> finished;
      finished.Attach(new NetworkResponse(exchange.task.p, exchange.requestId, response.resultCode,
                                          response.body));
      exchange.callback->OnFinish(finished.p);
    } catch (...) {
      LogError("RequestManager::Finish", ("OnFinish failed: " + CurrentExceptionText()).c_str(),
               exchange.requestId);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Exchange> waiting_;
  std::list<Exchange> granted_;  // manual mode: asked for by RunNextExchange
  Running running_;
  std::shared_ptr<Transport> transport_;
  int nextId_ = 1;
  bool started_ = false;
  bool manual_ = false;
  unsigned long long accepted_ = 0;
  std::thread::id workerId_;
};

// The test control's hook of the hand-over, if any.
struct HandOverHook {
  std::mutex mutex;
  std::function<void()> hook;
};

HandOverHook& TheHandOverHook() {
  static HandOverHook* hook = new HandOverHook;
  return *hook;
}

void RunHandOverHook() {
  HandOverHook& h = TheHandOverHook();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(h.mutex);
    if (!h.hook) return;
    hook = h.hook;
  }
  hook();
}

RequestManager& Manager() {
  // Never destroyed: its thread runs until the process ends.
  static RequestManager* manager = new RequestManager;
  return *manager;
}

}  // namespace

void SetTransport(Transport transport) { Manager().SetTransport(std::move(transport)); }

void TZRequestManagerProxy::Request(ITZRequestTask* task, ITZRequestCallback* callback,
                                    int* requestId) {
  if (task == nullptr || callback == nullptr) return;
  const int id = Manager().Accept(task, callback);
  if (requestId != nullptr) *requestId = id;
  RunHandOverHook();
}

void TZRequestManagerProxy::Remove(ITZRequestCallback* callback) {
  if (callback != nullptr) Manager().Remove(callback);
}

}  // namespace Network
}  // namespace UtilTZ

namespace tzplatform {
namespace testing {

void SetManualExchanges(bool manual) { UtilTZ::Network::Manager().SetManual(manual); }
bool RunNextExchange() { return UtilTZ::Network::Manager().RunNext(); }
std::size_t WaitingExchangeCount() { return UtilTZ::Network::Manager().Waiting(); }
void WaitForIdleExchanges() { UtilTZ::Network::Manager().WaitIdle(); }

void SetHandOverHook(std::function<void()> hook) {
  UtilTZ::Network::HandOverHook& h = UtilTZ::Network::TheHandOverHook();
  std::lock_guard<std::mutex> hold(h.mutex);
  h.hook = std::move(hook);
}

}  // namespace testing
}  // namespace tzplatform
