// The request manager: interfaces of a request to send and of its callback,
// and TZRequestManagerProxy, which sends tasks and reports their exchanges.
//
// Contract of TZRequestManagerProxy::Request(task, callback, &id):
//   - writes a fresh positive request id through `id` before it returns;
//   - keeps a reference to the task until the callback's OnFinish for that
//     task has returned (or until Remove drops the exchange);
//   - holds NO reference to the callback: the callback must stay valid until
//     its own Remove call has returned, and calls Remove before it ends;
//   - calls callback->OnFinish exactly once for every accepted task that Remove
//     did not drop, never inside Request, on the request manager's own thread;
//     failed exchanges too (a non-zero result code, an empty body);
//   - a null task or callback is not accepted: nothing is written or queued.
//
// Contract of TZRequestManagerProxy::Remove(callback):
//   - drops the callback's exchanges that have not reached OnFinish: their
//     tasks are released and no OnFinish is made for them (an exchange whose
//     transport is already running is dropped when the transport returns);
//   - when Remove returns, no OnFinish for that callback is running or will
//     start: called from another thread, it waits for a running OnFinish of
//     that callback to return; called on the request manager's thread (from
//     inside that callback's own OnFinish, or from a transport) it does not
//     wait, since what runs there is its own caller;
//   - Remove waits for nothing else (not for a transport, not for another
//     callback's OnFinish), so it needs no lock that an OnFinish might take
//     unless that OnFinish is the callback's own;
//   - Remove cannot fail: it allocates nothing and throws nothing.
//
// Failures: an exception that escapes the transport fails that exchange with
// kTransportErrorResultCode; one that escapes a task's getters fails it with
// kBadTaskResultCode; one that escapes OnFinish is dropped. Each is logged at
// TZLogLevel_Error through the channel logger and the worker goes on with the
// next exchange.
//
// What an exchange does is the transport's business: a host or test installs
// one with SetTransport. With none installed every exchange fails with
// kNoTransportResultCode and an empty body.
//
// Thread-safety: every function may be called from any thread. Exchanges run
// one at a time, in the order the tasks were accepted, on one thread of the
// request manager.
#ifndef TZ_PLATFORM_DATA_REQUEST_MANAGER_H_
#define TZ_PLATFORM_DATA_REQUEST_MANAGER_H_

#include <functional>
#include <string>

#include "platform/atl/bstr.h"
#include "platform/atl/unknown.h"
#include "platform/channel/buffer.h"

namespace UtilTZ {
namespace Network {

// {CE1FB948-9977-4065-94F4-52052ED3A845}
inline constexpr IID IID_ITZRequestTask = {
    0xCE1FB948, 0x9977, 0x4065, {0x94, 0xF4, 0x52, 0x05, 0x2E, 0xD3, 0xA8, 0x45}};
// {3E8BBBB9-CEAE-4AC3-AB08-7CC0237E6685}
inline constexpr IID IID_ITZRequestCallback = {
    0x3E8BBBB9, 0xCEAE, 0x4AC3, {0xAB, 0x08, 0x7C, 0xC0, 0x23, 0x7E, 0x66, 0x85}};
// {5D2C7A18-3E4F-4B9A-8C61-0F1E2D3C4B5A}
inline constexpr IID IID_ITZNetworkResponse = {
    0x5D2C7A18, 0x3E4F, 0x4B9A, {0x8C, 0x61, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A}};

class ITZRequestTask : public IUnknown {
 public:
  virtual void STDMETHODCALLTYPE GetRequestType(int* type) = 0;
  virtual void STDMETHODCALLTYPE GetCommand(BSTR* command) = 0;
  virtual void STDMETHODCALLTYPE GetServiceName(BSTR* serviceName) = 0;
  virtual void STDMETHODCALLTYPE GetBodySize(int* size) = 0;
  virtual bool STDMETHODCALLTYPE SerializeBody(void* buffer, int size) = 0;
  virtual bool STDMETHODCALLTYPE IsNeedOffLine() = 0;
  virtual bool STDMETHODCALLTYPE GetRequestFlag() = 0;
  virtual void STDMETHODCALLTYPE GetExtraParam(BSTR* extraParam) = 0;
  virtual bool STDMETHODCALLTYPE GetOptionA() = 0;
  virtual bool STDMETHODCALLTYPE GetOptionB() = 0;
};

class ITZNetworkResponse : public IUnknown {
 public:
  // Each getter writes its out-value (a task and a buffer with a new
  // reference); a null out-pointer is answered with E_POINTER.
  virtual HRESULT STDMETHODCALLTYPE GetRequestTask(ITZRequestTask** task) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRequestId(int* requestId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultCode(int* resultCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBody(Base::IBuffer** body) = 0;
};

class ITZRequestCallback : public IUnknown {
 public:
  virtual void STDMETHODCALLTYPE OnFinish(ITZNetworkResponse* response) = 0;
};

// Result codes the request manager itself reports.
constexpr int kNoTransportResultCode = -1;     // no transport installed
constexpr int kTransportErrorResultCode = -2;  // the transport threw
constexpr int kBadTaskResultCode = -3;         // the task gave no body

// What a transport is given of one task, read on the request manager's thread.
struct TransportRequest {
  int requestId = 0;
  int requestType = 0;
  std::wstring command;
  std::wstring serviceName;
  std::string body;
  bool needOffLine = false;
  bool requestFlag = false;
  bool optionA = false;
  bool optionB = false;
};

struct TransportResponse {
  int resultCode = 0;
  std::string body;
};

using Transport = std::function<TransportResponse(const TransportRequest&)>;

// Installs the transport used by later exchanges; an empty function removes
// it. The transport runs on the request manager's thread.
void SetTransport(Transport transport);

class TZRequestManagerProxy {
 public:
  void Request(ITZRequestTask* task, ITZRequestCallback* callback, int* requestId);
  void Remove(ITZRequestCallback* callback);
};

}  // namespace Network
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_REQUEST_MANAGER_H_
