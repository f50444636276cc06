// UtilTZ::Model::PageServiceGetPageModel: the page model that the host uses
// to ask for pages.
//
// The host makes a model with `new` (it owns that first reference and gives
// it up with Release; the model is never deleted directly), sets a callback
// and calls Request with a data tree of request parameters:
//   "page_params", "page_context", "request_context": objects of strings;
//   "has_cache": int32; "style_version": string. Missing keys are allowed.
// Request returns
//   - InvalidData when the handle is empty (nothing happens);
//   - Pending while a request is in flight: the ask is queued (no limit) and
//     sent, oldest first, one per delivered response;
//   - Success otherwise: one PageService.getPage call went to the request
//     manager, which wrote its request id through `requestId`.
//   A queued ask keeps a copy of what its tree held when it was asked, so
//   the host may change or reuse the tree at once.
// Each response is parsed and converted on the request manager's thread: the
// modules are merged into the shared page store (one object per page id
// under the data manager's root, with an array "modules"), the page context
// is cached (not for needOffLine requests) and "page_index" of the cache sets
// GetRequestedTotalPageCount. The page result object then reaches the host on
// the main thread through ITZDataModelCallback::OnResponse, after which the
// oldest queued ask is sent and reported with OnPendingRequestStarted.
// A response that cannot be delivered (its body does not parse, its result
// object cannot be made, the page store is missing, a null network response,
// memory running out on the way) calls no OnResponse, but the model still
// stops requesting on the main thread and sends its oldest queued ask. When
// even that cannot reach the main thread (no main thread attached, or Detach
// dropped the delivery), IsRequesting turns false and the next Request on
// the main thread sends at once, or sends the oldest queued ask first (and
// reports it with OnPendingRequestStarted) and queues the new one.
// RemoveOfflineModule takes the modules of offline requests out of the page
// named by SetPageId, in one pass, the others left in their order; a
// "modules" that is not an array is no module array, for it and for the
// merge (which logs its fatal line). When memory runs out it throws
// std::bad_alloc with the array as it was.
//
// Failures: no exception leaves OnFinish or a function that the model runs
// on the main thread. A response that cannot be handled for lack of memory
// is a lost response as above, with one level-4 log line; its modules reach
// the page store all together or not at all, and one lost before its
// modules were stored leaves the cached page context and the page count as
// they were. A queued ask that cannot be
// sent for lack of memory stays the oldest in the queue and goes out after
// the next response. An exception of the host's callback is logged and
// ends that call only. Request is the host's own call: what it throws (out
// of memory while the request is built) reaches the host, and changes
// nothing.
//
// Lifetime, the one rule for the host: once the host's last Release has
// returned, on whatever thread, the model makes no further call of the
// callback (OnResponse and OnPendingRequestStarted, a delivery already on
// its way included) and sends no queued ask (they are dropped unreported),
// so the host may free its callback at once. A Release inside a callback,
// on any path that leads there (a delivery, a recovery, the host's own
// Request), is safe: the model holds itself across each of its calls of the
// host and ends only after its part of the call is over.
//
// The one wait: a last Release made on another thread while the main thread
// runs the callback's own code returns after that code has returned (so a
// callback must not wait for a thread that makes the last Release). Nothing
// else is waited for: not the model's log lines (none is written while the
// host's code runs), not a queued ask being handed over, not a call that the
// callback makes into the model (Request, RemoveOfflineModule), during which
// the callback does not count as running; a Release on the main thread,
// inside a callback or not, never waits. An ask that was being handed to the
// request manager at the moment of the Release may still reach it; the
// model's end takes it out again.
//
// The model itself may outlive the host's Release until its own references
// go: the end of a running OnFinish (then it ends on the request manager's
// thread), a delivery or recovery on its way (on the main thread), or a call
// of the host's that is still inside the model. The request manager holds
// no reference to the model: the last Release first removes the model from
// it, which drops the exchange that waits and waits for an OnFinish of the
// model that has just begun (one that runs holds a reference of its own, so
// the host's Release never waits for the conversion or the page store's
// lock), and only then destroys the object.
//
// Derived classes: a class derived from the model may add members and
// functions of its own and may be released at any moment too; it is whole
// whenever the request manager or the main thread runs the model's code.
// AddRef, Release and OnFinish are final: an override of OnFinish would run
// before the model holds itself and after it has let go, with nothing to
// keep the object, and an override of Release could not tell the host's
// last reference. A reference that a derived class takes of itself (a
// CComPtr<T> of this) is one of the host's references: the host has let go
// when the last reference other than the model's own goes. A derived
// destructor may take and drop such a reference: once destruction has
// begun, no Release ends the object a second time.
//
// Threads: Request, SetCallback, GetCallback, SetPageId, HasTaskPending,
// IsRequesting and RemoveOfflineModule are for the main thread (the thread
// of UtilTZ::Async::MainThread); the callback is called on the main thread
// only; GetCachePageContextValue and GetRequestedTotalPageCount may be called
// from any thread; OnFinish is the request manager's; AddRef and Release come
// from any thread (references are counted atomically). Debug builds stop a
// main-thread call made on another thread while a main thread is attached.
#ifndef TZ_MODEL_PAGE_SERVICE_GET_PAGE_MODEL_H_
#define TZ_MODEL_PAGE_SERVICE_GET_PAGE_MODEL_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Model/Export.h"
#include "Model/ITZDataModelCallback.h"
#include "Model/RequestInterfaceIds.h"
#include "Model/UnknownObjectImpl.h"
#include "platform/data/data_ptr.h"
#include "platform/data/request_manager.h"

namespace UtilTZ {
namespace Base {

extern template class TZDATAMODEL_API UnknownObjectImpl<Network::ITZRequestCallback>;

}  // namespace Base

namespace Model {

enum class RequestModelResult : int {
  Success = 0,      // a request task went to the request manager
  InvalidData = 1,  // the parameter handle was empty; nothing was done
  Pending = 2,      // a request was in flight; the ask was queued
};

// One queued ask: the arguments of the Request call that queued it.
struct PendingRequest {
  UtilTZ::Data::TZDataPtr data;
  bool needOffLine = false;
  bool requestFlag = false;
};

class TZDATAMODEL_API PageServiceGetPageModel
    : public UtilTZ::Base::UnknownObjectImpl<UtilTZ::Network::ITZRequestCallback> {
 public:
  PageServiceGetPageModel();

  ULONG STDMETHODCALLTYPE AddRef() final;
  // The last reference removes the model from the request manager, then
  // destroys it; the host's last one ends the calls of the callback.
  ULONG STDMETHODCALLTYPE Release() final;

  // The request manager's report of a finished exchange. Never throws.
  void STDMETHODCALLTYPE OnFinish(UtilTZ::Network::ITZNetworkResponse* response) final;

  // Not owned; null means no callbacks.
  void SetCallback(ITZDataModelCallback* callback);
  ITZDataModelCallback* GetCallback() const;

  // The page whose offline modules RemoveOfflineModule takes out.
  void SetPageId(const std::wstring& pageId);

  // `requestId` is written by the request manager on Success only.
  RequestModelResult Request(int* requestId, UtilTZ::Data::TZDataPtr data, bool needOffLine,
                             bool requestFlag);

  // A copy of the handle of the cached page context (empty until one is cached).
  UtilTZ::Data::TZDataPtr GetCachePageContextValue() const;
  bool HasTaskPending() const;
  bool IsRequesting() const;
  // Always 0.
  int GetPageIndex() const;
  // From "page_index" of the cached page context; 0 until a response sets it.
  int GetRequestedTotalPageCount() const;

  void RemoveOfflineModule();

 protected:
  ~PageServiceGetPageModel() override;

 private:
  struct OnFinishMainThreadCallback;
  struct UndeliveredRecovery;
  struct KeepAliveBook;
  class HostCallIntoModel;
  using KeepAlive = std::shared_ptr<PageServiceGetPageModel>;

  // OnFinish's work; true when the delivery was handed to the main thread
  // (or is owed to nobody, the host having let go). Writes the request id
  // as soon as it is read. Its steps: read the exchange, parse, convert
  // (ConvertPageResponse), cache and count, merge (AddModulesToPageModules),
  // dispatch.
  bool HandleResponse(UtilTZ::Network::ITZNetworkResponse* response, int* requestId);
  // Caches the page context (not for needOffLine) and reads "page_index".
  void CacheAndCount(const UtilTZ::Data::TZDataPtr& cacheCopy, bool needOffLine);
  void UpdateRequestedTotalPageCount();
  // Hands the delivery to the main thread, unless the host has let go.
  void DispatchDelivery(int requestId, int resultCode, const UtilTZ::Data::TZDataPtr& result,
                        bool needOffLine);
  // Builds the PageRequest of an ask and hands it to the request manager.
  // Throws (out of memory) with nothing changed.
  void SendRequest(int* requestId, const UtilTZ::Data::TZDataPtr& data, bool needOffLine,
                   bool requestFlag);

  // Gives up one reference, a keep-alive pointer's or another; the last
  // one ends the model, unless its destruction has begun already.
  enum class Reference { Host, Own, HostCall };
  ULONG GiveUpReference(Reference reference);
  // A reference of the model's own, dropped by the pointer's deleter. The
  // caller holds a reference already.
  KeepAlive MakeKeepAliveRef();
  // The same, but only while the host holds a reference; empty otherwise.
  KeepAlive MakeKeepAliveRefForHost();
  // OnFinish's own reference, taken only while the count is above 0: empty
  // once destruction has begun. Also ends the exchange in flight.
  KeepAlive BeginFinish();
  KeepAlive WrapOwnReference();
  bool HostHoldsReferenceLocked() const;
  // Whether a reference of the host's is left (the count less the model's
  // own); once none is left, none comes back.
  bool HostHoldsReference() const;
  // Main thread: requesting, yet no exchange, OnFinish or dispatched
  // function of the model is left that would end it.
  bool ResponseWasLost() const;

  // Every call of the host's callback goes through these: the call begins
  // only while the host holds a reference, and the host's last Release on
  // another thread waits for a call that has begun. Neither throws: what
  // the callback throws is logged.
  void NotifyResponse(ITZDataModelResponse* response, int requestId);
  void NotifyPendingRequestStarted(int requestId);
  template <typename Call>
  void CallHost(int requestId, const char* function, const Call& call);
  static void LogCallbackFailure(const std::exception_ptr& failure, int requestId,
                                 const char* function) noexcept;
  bool EnterHostCall();
  void LeaveHostCall();

  // For a response that will not be delivered: has the main thread run
  // RecoverFromUndeliveredResponse, unless the host has let go. Never
  // throws: when it cannot dispatch, the main thread finds the response
  // lost at the next Request.
  void DispatchRecovery() noexcept;
  // Main thread: stops requesting and, while the host holds the model,
  // sends the oldest queued ask.
  void RecoverFromUndeliveredResponse() noexcept;
  // Main thread: sends the oldest queued ask and reports it; never throws.
  void StartFrontPendingTask() noexcept;

  bool AddModulesToPageModules(const std::string& pageId,
                               const std::vector<UtilTZ::Data::TZDataPtr>& modules,
                               bool needOffLine);
  bool AddModulesToPageModules(UtilTZ::Data::TZDataPtr module, UtilTZ::Data::TZDataPtr modules,
                               bool needOffLine);

  // Main thread only (the host's calls, the deliveries and the recovery),
  // without a lock; debug builds check the thread.
  ITZDataModelCallback* m_callback;
  bool m_requesting;
  std::deque<PendingRequest> m_pendingRequests;
  std::wstring m_pageId;
  // Request hands tasks to it on the main thread; the destructor, on
  // whichever thread releases the last reference, removes the model.
  UtilTZ::Network::TZRequestManagerProxy m_requestManager;

  // Written by OnFinish on the request manager's thread, read from any
  // thread: under m_cacheMutex. A plain mutex: the holder makes one copy or
  // one assignment of the handle and calls nothing that could take it again.
  mutable std::mutex m_cacheMutex;
  UtilTZ::Data::TZDataPtr m_cachedPageContext;

  // Written by OnFinish, read from any thread.
  std::atomic<std::int32_t> m_requestedTotalPageCount;

  // Any thread, under the book's own mutex: the model's own references, the
  // exchange in flight and the host's calls. A block of its own, which a
  // thread giving up a reference keeps alive until it has let go of the
  // mutex.
  std::shared_ptr<KeepAliveBook> m_keepAliveBook;
};

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_PAGE_SERVICE_GET_PAGE_MODEL_H_
