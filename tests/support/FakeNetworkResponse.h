// A finished exchange for driving OnFinish directly: it hands out one task
// and one body buffer, each with a new reference per call, with fixed
// request id and result code.
//
// The object lives on the caller's stack: its own count is kept but never
// deletes it. Thread-safety: one thread at a time.
#ifndef TZ_TESTS_SUPPORT_FAKE_NETWORK_RESPONSE_H_
#define TZ_TESTS_SUPPORT_FAKE_NETWORK_RESPONSE_H_

#include <atomic>

#include "platform/channel/buffer.h"
#include "platform/data/request_manager.h"

namespace tztest {

class FakeNetworkResponse final : public UtilTZ::Network::ITZNetworkResponse {
 public:
  // Borrows `task` and `body`; both must outlive the response.
  FakeNetworkResponse(UtilTZ::Network::ITZRequestTask* task, UtilTZ::Base::IBuffer* body,
                      int requestId)
      : task_(task), body_(body), requestId_(requestId) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, UtilTZ::Network::IID_ITZNetworkResponse)) {
      *object = static_cast<UtilTZ::Network::ITZNetworkResponse*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  HRESULT STDMETHODCALLTYPE GetRequestTask(UtilTZ::Network::ITZRequestTask** task) override {
    if (task == nullptr) return E_POINTER;
    if (task_ != nullptr) task_->AddRef();
    *task = task_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRequestId(int* requestId) override {
    if (requestId == nullptr) return E_POINTER;
    *requestId = requestId_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResultCode(int* resultCode) override {
    if (resultCode == nullptr) return E_POINTER;
    *resultCode = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBody(UtilTZ::Base::IBuffer** body) override {
    if (body == nullptr) return E_POINTER;
    if (body_ != nullptr) body_->AddRef();
    *body = body_;
    return S_OK;
  }

 private:
  UtilTZ::Network::ITZRequestTask* task_;
  UtilTZ::Base::IBuffer* body_;
  int requestId_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace tztest

#endif  // TZ_TESTS_SUPPORT_FAKE_NETWORK_RESPONSE_H_
