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
// an exception on the way) calls no OnResponse, but the model still stops
// requesting on the main thread and sends its oldest queued ask. When even
// that cannot reach the main thread (no main thread attached, or Detach
// dropped the delivery), IsRequesting turns false and the next Request on
// the main thread sends at once, or sends the oldest queued ask first (and
// reports it with OnPendingRequestStarted) and queues the new one.
// RemoveOfflineModule takes the modules of offline requests out of the page
// named by SetPageId.
//
// Lifetime: the host may release its last reference at any moment and from
// any thread. The request manager holds no reference to the model: the
// destructor removes the model from it, which drops the exchange that waits
// and waits for an OnFinish of the model that has just begun (one that runs
// holds a reference of its own, so the host's Release never waits for the
// conversion or the page store's lock). Once the host's last reference is
// gone:
//   - no OnResponse and no OnPendingRequestStarted reach the callback, no
//     queued ask is sent (they are dropped unreported), and no request of the
//     model is left in the request manager;
//   - except: a delivery already on its way to the main thread (OnFinish had
//     dispatched it) still runs and calls OnResponse exactly once; nothing
//     queued is sent after it. A host that releases the model while a
//     response may be on its way keeps its callback valid until that
//     delivery ran, or calls SetCallback(nullptr) on the main thread before
//     its Release.
// The model itself may outlive the host's Release until its own references
// go: the end of a running OnFinish (then it ends on the request manager's
// thread) or the delivery on its way (on the main thread). A class derived
// from the model is destroyed in part before the model removes itself from
// the request manager, so such an object must not be released while one of
// its exchanges may be finishing.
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

  // The request manager's report of a finished exchange.
  void STDMETHODCALLTYPE OnFinish(UtilTZ::Network::ITZNetworkResponse* response) override;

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
  using KeepAlive = std::shared_ptr<PageServiceGetPageModel>;

  // OnFinish's work; true when the delivery was handed to the main thread
  // (or is owed to nobody, the host having let go). Its steps: read the
  // exchange, parse, convert (ConvertPageResponse), cache and count, merge
  // (AddModulesToPageModules), dispatch.
  bool HandleResponse(UtilTZ::Network::ITZNetworkResponse* response);
  // Caches the page context (not for needOffLine) and reads "page_index".
  void CacheAndCount(const UtilTZ::Data::TZDataPtr& cacheCopy, bool needOffLine);
  void UpdateRequestedTotalPageCount();
  // Hands the delivery to the main thread, unless the host has let go.
  void DispatchDelivery(int requestId, int resultCode, const UtilTZ::Data::TZDataPtr& result,
                        bool needOffLine);
  // A reference of the model's own, dropped by the pointer's deleter. The
  // caller holds a reference already.
  KeepAlive MakeKeepAliveRef();
  // The same, but only while the host holds a reference; empty otherwise.
  KeepAlive MakeKeepAliveRefForHost();
  // OnFinish's own reference, taken only while the count is above 0: empty
  // once destruction has begun. Also ends the exchange in flight.
  KeepAlive BeginFinish();
  KeepAlive WrapOwnReference();
  static void DropKeepAlive(PageServiceGetPageModel* model,
                            const std::shared_ptr<KeepAliveBook>& book);
  bool HostHoldsReferenceLocked() const;
  // Whether a reference of the host's is left (the count less the model's
  // own); once none is left, none comes back.
  bool HostHoldsReference() const;
  // Main thread: requesting, yet no exchange, OnFinish or dispatched
  // function of the model is left that would end it.
  bool ResponseWasLost() const;
  // For a response that will not be delivered: has the main thread run
  // RecoverFromUndeliveredResponse, unless the host has let go.
  void DispatchRecovery();
  // Main thread: stops requesting and, while the host holds the model,
  // sends the oldest queued ask.
  void RecoverFromUndeliveredResponse();
  void StartFrontPendingTask();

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

  // Any thread, under the book's own mutex: the model's own references and
  // the exchange in flight. A block of its own, so that a reference can be
  // given up while the book is held.
  std::shared_ptr<KeepAliveBook> m_keepAliveBook;
};

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_PAGE_SERVICE_GET_PAGE_MODEL_H_
