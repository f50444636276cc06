#include "platform/data/request_manager.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/atl/ccomptr.h"

namespace UtilTZ {
namespace Network {

namespace {

using ATL::CComPtr;

// The finished exchange handed to OnFinish.
class NetworkResponse final : public ITZNetworkResponse {
 public:
  NetworkResponse(ITZRequestTask* task, int requestId, int resultCode, const std::string& body)
      : task_(task), requestId_(requestId), resultCode_(resultCode) {
    body_.Attach(Base::CreateBuffer(body.data(), body.size()));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITZNetworkResponse) {
      *object = static_cast<ITZNetworkResponse*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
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
  ~NetworkResponse() = default;

  std::atomic<ULONG> refs_{1};
  CComPtr<ITZRequestTask> task_;
  int requestId_;
  int resultCode_;
  CComPtr<Base::IBuffer> body_;
};

struct Exchange {
  unsigned long long serial = 0;
  int requestId = 0;
  CComPtr<ITZRequestTask> task;
  CComPtr<ITZRequestCallback> callback;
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
  int size = -1;
  task->GetBodySize(&size);
  if (size < 0) return false;
  request->body.resize(static_cast<std::size_t>(size));
  return task->SerializeBody(size == 0 ? nullptr : &request->body[0], size) || size == 0;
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
    std::vector<Exchange> dropped;  // released after the lock is dropped
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->callback.p == callback) {
          dropped.push_back(std::move(*it));
          it = waiting_.erase(it);
        } else {
          ++it;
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
    granted_.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
    changed_.notify_all();
    changed_.wait(hold, [&] { return finishedSerial_ >= serial; });
    return true;
  }

  std::size_t Waiting() {
    std::lock_guard<std::mutex> hold(mutex_);
    return waiting_.size();
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (std::this_thread::get_id() == workerId_) return;
    changed_.wait(hold,
                  [&] { return (waiting_.empty() || manual_) && granted_.empty() && busy_ == 0; });
  }

 private:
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
        std::deque<Exchange>& from = !granted_.empty() ? granted_ : waiting_;
        exchange = std::move(from.front());
        from.pop_front();
        transport = transport_;
        ++busy_;
      }
      Perform(exchange, transport.get());
      const unsigned long long serial = exchange.serial;
      // The task and the callback are released here, after OnFinish returned
      // and outside the lock: the last reference may destroy the callback.
      // So is this thread's share of the transport, so that a transport
      // removed with SetTransport is gone once the exchange is reported done.
      exchange = Exchange();
      transport.reset();
      {
        std::lock_guard<std::mutex> hold(mutex_);
        --busy_;
        finishedSerial_ = serial;
      }
      changed_.notify_all();
    }
  }

  static void Perform(const Exchange& exchange, Transport* transport) {
    TransportRequest request;
    request.requestId = exchange.requestId;
    TransportResponse response;
    if (!ReadTask(exchange.task.p, &request)) {
      response.resultCode = kBadTaskResultCode;
    } else if (transport == nullptr || !*transport) {
      response.resultCode = kNoTransportResultCode;
    } else {
      try {
        response = (*transport)(request);
      } catch (...) {
        response = TransportResponse{kTransportErrorResultCode, std::string()};
      }
    }
    CComPtr<ITZNetworkResponse> finished;
    finished.Attach(new NetworkResponse(exchange.task.p, exchange.requestId, response.resultCode,
                                        response.body));
    exchange.callback.p->OnFinish(finished.p);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Exchange> waiting_;
  std::deque<Exchange> granted_;  // manual mode: asked for by RunNextExchange
  std::shared_ptr<Transport> transport_;
  int nextId_ = 1;
  bool started_ = false;
  bool manual_ = false;
  unsigned long long accepted_ = 0;
  unsigned long long busy_ = 0;
  unsigned long long finishedSerial_ = 0;
  std::thread::id workerId_;
};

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

}  // namespace testing
}  // namespace tzplatform
