// The page model's response side: OnFinish on the request manager's thread
// (parse, page result object, page-context cache, page count, page store
// merge) and the delivery on the main thread.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/lexical_cast.hpp>
#include <google/protobuf/arena.h>

#include "Model/AdapterText.h"
#include "Model/FailureLog.h"
#include "Model/MainThreadCheck.h"
#include "Model/PBMeesageTZRequestTask.h"
#include "Model/PageConversion.h"
#include "Model/PageModelLog.h"
#include "Model/PageServiceGetPageModel.h"
#include "Model/TZDataModelResponse.h"
#include "platform/atl/ccombstr.h"
#include "platform/atl/ccomptr.h"
#include "platform/channel/buffer.h"
#include "platform/channel/main_thread.h"
#include "platform/data/data_manager.h"
#include "platform/data/string_adapter.h"
#include "service/page_rpc.pb.h"

namespace UtilTZ {
namespace Model {

using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;
using PageTask = UtilTZ::Network::PBMeesageTZRequestTask<pb::PageRequest>;

namespace {

constexpr wchar_t kModelName[] = L"PageServiceModel";

std::int64_t MicrosecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::int64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
         1000;
}

// What OnFinish reads of the exchange before the body. It keeps the task's
// reference until OnFinish returns.
struct FinishedExchange {
  ATL::CComPtr<UtilTZ::Network::ITZRequestTask> task;
  int requestId = 0;
  int resultCode = 0;  // travels to the host unexamined
  std::string pageId;
  bool needOffLine = false;
  std::chrono::steady_clock::time_point start;
};

// Reads the task, the request id and the result code into `exchange`; logs
// the beginning and starts the clock of the "spend" lines.
void ReadExchange(UtilTZ::Network::ITZNetworkResponse* response, FinishedExchange* exchange) {
  response->GetRequestTask(&exchange->task);
  response->GetRequestId(&exchange->requestId);
  LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineBeginOnFinish, PageModelLog::kOnFinish,
             L"Begin OnFinish requestId={}", exchange->requestId);
  exchange->start = std::chrono::steady_clock::now();
  response->GetResultCode(&exchange->resultCode);

  // This model hands the request manager page tasks only.
  if (exchange->task) {
    auto* pageTask = static_cast<PageTask*>(exchange->task.p);
    const std::shared_ptr<pb::PageRequest> request = pageTask->GetRequest();
    if (request) {
      const auto found = request->page_params().find("page_id");
      if (found != request->page_params().end()) exchange->pageId = found->second;
    }
    exchange->needOffLine = pageTask->IsNeedOffLine();
  }
}

// Puts the page-context cache and the page count back as they were when it
// was made, when an exception leaves its scope before Keep. A response lost
// before its modules reached the page store (or when they never do) must
// leave them: a host that asks for the next page with the cached context
// would skip the lost page for good. Putting them back (a handle assignment
// under the mutex, an atomic store) cannot fail.
class CacheRollback {
 public:
  CacheRollback(std::mutex& mutex, TZDataPtr& cache, std::atomic<std::int32_t>& count)
      : mutex_(mutex),
        cache_(cache),
        count_(count),
        countBefore_(count.load()),
        exceptions_(std::uncaught_exceptions()) {
    std::lock_guard<std::mutex> hold(mutex_);
    cacheBefore_ = cache_;
  }
  CacheRollback(const CacheRollback&) = delete;
  CacheRollback& operator=(const CacheRollback&) = delete;
  ~CacheRollback() {
    if (kept_ || std::uncaught_exceptions() == exceptions_) return;
    TZDataPtr dropped;  // released after the mutex
    {
      std::lock_guard<std::mutex> hold(mutex_);
      dropped = std::move(cache_);
      cache_ = std::move(cacheBefore_);
    }
    count_.store(countBefore_);
  }

  void Keep() noexcept { kept_ = true; }

 private:
  std::mutex& mutex_;
  TZDataPtr& cache_;
  std::atomic<std::int32_t>& count_;
  TZDataPtr cacheBefore_;
  const std::int32_t countBefore_;
  const int exceptions_;  // in flight when it was made
  bool kept_ = false;
};

// The blocks of the arena that a page is parsed into. With the runtime's
// defaults (256 bytes growing to 8 KB) the message of a 1 MB page, about
// 5 MB, takes some six hundred blocks, each a malloc and a free; from 16 KB
// growing to 64 KB it takes about eighty. 64 KB stays below the C library's
// threshold for giving a block its own mapping, so the blocks come from the
// heap. The arena is gone when OnFinish returns: nothing is held longer.
google::protobuf::ArenaOptions PageArenaOptions() {
  google::protobuf::ArenaOptions options;
  options.start_block_size = 16 * 1024;
  options.max_block_size = 64 * 1024;
  return options;
}

// Parses the body into `arena`; null, after the log line, when it does not
// parse.
pb::PageResponse* ParseBody(const UtilTZ::Base::TZBufferProxy& body, int requestId,
                            google::protobuf::Arena* arena) {
  pb::PageResponse* const message = google::protobuf::Arena::CreateMessage<pb::PageResponse>(arena);
  const bool parsed = body.Length() <= static_cast<std::size_t>(INT_MAX) &&
                      message->ParseFromArray(body.GetData(), static_cast<int>(body.Length()));
  if (parsed) return message;
  LogFormatA(Base::TZLogLevel_Error, PageModelLog::kLineParseFailed, PageModelLog::kOnFinish,
             "requestId={}, prase failed", requestId);
  return nullptr;
}

}  // namespace

// The delivery of one response on the main thread. It holds the model
// through `keepAlive`, so the model outlives every copy of this object.
// Nothing it calls throws out of it: the dispatcher has no catch.
struct PageServiceGetPageModel::OnFinishMainThreadCallback {
  std::shared_ptr<PageServiceGetPageModel> keepAlive;
  int requestId;
  int resultCode;
  TZDataPtr data;
  bool needOffLine;

  void operator()() const noexcept {
    AssertOnMainThread();
    PageServiceGetPageModel& model = *keepAlive;
    bool settled = false;  // the model stopped requesting for this response
    try {
      Deliver(model, &settled);
    } catch (...) {
      LogFailure(PageModelLog::kLineDeliveryFailed, PageModelLog::kOnFinishMainThreadCallback,
                 "requestId={}, delivery failed: {}", requestId, CurrentExceptionText());
      // Before the host heard of it the response is lost; after, only what
      // follows is, and the oldest queued ask still goes out.
      if (!settled) {
        model.RecoverFromUndeliveredResponse();
      } else if (!model.m_pendingRequests.empty()) {
        model.StartFrontPendingTask();
      }
    }
  }

  void Deliver(PageServiceGetPageModel& model, bool* settled) const {
    LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineEndMainThreadCallback,
               PageModelLog::kOnFinishMainThreadCallback,
               L"End OnFinish main thread callback requestId={}", requestId);

    TZDataPtr root;
    UtilTZ::Data::GetTZDataManagerModule()->GetRootData(&root.Visitor());
    if (!root) {
      *settled = true;
      model.RecoverFromUndeliveredResponse();
      return;
    }
    const std::shared_ptr<TZDataModelResponse> response = MakeResponse();
    model.m_requesting = false;
    *settled = true;
    model.NotifyResponse(response.get(), requestId);
    FinishDelivery(model);
  }

  // After OnResponse: the next queued ask, unless the host has let go.
  void FinishDelivery(PageServiceGetPageModel& model) const {
    if (!model.HostHoldsReference()) return;
    const bool pending = model.HasTaskPending();
    LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineHasTaskPending,
               PageModelLog::kOnFinishMainThreadCallback, L"Has task pending={}", pending);
    if (pending) {
      LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineStartPendingTask,
                 PageModelLog::kOnFinishMainThreadCallback, L"Start pending task requestId={}",
                 requestId);
      model.StartFrontPendingTask();
    }
  }

  std::shared_ptr<TZDataModelResponse> MakeResponse() const {
    auto response = std::make_shared<TZDataModelResponse>(requestId, resultCode, data, needOffLine);
    response->SetModelName(ATL::CComBSTR(kModelName));
    return response;
  }
};

void PageServiceGetPageModel::OnFinish(UtilTZ::Network::ITZNetworkResponse* response) {
  // The request manager holds no reference to the model. While OnFinish runs
  // it holds one of its own, so the host's last Release meanwhile does not
  // destroy the model under it (nor does the last Release's Remove have to
  // wait for the work below, whatever locks it takes). Without one to take,
  // the model is ending and its Remove waits for this call to return.
  int requestId = 0;
  try {
    const KeepAlive self = BeginFinish();
    if (!self) return;
    // A host that let go is owed nothing: no merge, no delivery, no ask sent.
    if (!HostHoldsReference()) return;
    bool delivered = false;
    if (response != nullptr) {
      try {
        delivered = HandleResponse(response, &requestId);
      } catch (...) {
        LogFailure(PageModelLog::kLineResponseLost, PageModelLog::kOnFinish,
                   "requestId={}, response lost: {}", requestId, CurrentExceptionText());
      }
    }
    // A null response ends the exchange with nothing to deliver.
    if (!delivered) DispatchRecovery();
  } catch (...) {
    // The model could not book its own reference: nothing of it is on its
    // way, which the main thread finds at the next Request.
    LogFailure(PageModelLog::kLineResponseLost, PageModelLog::kOnFinish,
               "requestId={}, response lost: {}", requestId, CurrentExceptionText());
  }
}

bool PageServiceGetPageModel::HandleResponse(UtilTZ::Network::ITZNetworkResponse* response,
                                             int* requestId) {
  FinishedExchange exchange;
  ReadExchange(response, &exchange);
  *requestId = exchange.requestId;

  UtilTZ::Base::TZBufferProxy body;
  response->GetBody(&body.InnerBuffer());
  // The parse makes tens of thousands of small objects (messages, map
  // entries, Any payload bytes); on an arena they come out of a few large
  // blocks and all go at once when OnFinish returns, which takes a third off
  // the parse and makes freeing the message nearly free. The converted trees
  // keep nothing of the message.
  google::protobuf::Arena arena(PageArenaOptions());
  const pb::PageResponse* const message = ParseBody(body, exchange.requestId, &arena);
  if (message == nullptr) return false;

  const ConvertedPage page = ConvertPageResponse(*message);
  if (!page.result) return false;
  LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineBeforeCache, PageModelLog::kOnFinish,
             L"Before cache requestId={} spend={}", exchange.requestId,
             MicrosecondsSince(exchange.start));

  CacheRollback rollback(m_cacheMutex, m_cachedPageContext, m_requestedTotalPageCount);
  CacheAndCount(page.cacheCopy, exchange.needOffLine);
  WriteRealHasNextPage(*message, page);

  // Once its modules are in the store, a response lost on the way keeps its cache.
  if (message->modules_size() > 0 &&
      AddModulesToPageModules(exchange.pageId, page.modules, exchange.needOffLine)) {
    rollback.Keep();
  }
  LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineEndOnFinish, PageModelLog::kOnFinish,
             L"End OnFinish requestId={} spend={}", exchange.requestId,
             MicrosecondsSince(exchange.start));

  DispatchDelivery(exchange.requestId, exchange.resultCode, page.result, exchange.needOffLine);
  return true;
}

void PageServiceGetPageModel::CacheAndCount(const TZDataPtr& cacheCopy, bool needOffLine) {
  if (!needOffLine) {
    std::lock_guard<std::mutex> hold(m_cacheMutex);
    m_cachedPageContext = cacheCopy;
  }
  UpdateRequestedTotalPageCount();
}

void PageServiceGetPageModel::DispatchDelivery(int requestId, int resultCode,
                                               const TZDataPtr& result, bool needOffLine) {
  // Taken together with the test whether the host still holds the model: a
  // delivery dispatched after the host let go would call a callback that
  // may be gone.
  KeepAlive keepAlive = MakeKeepAliveRefForHost();
  if (!keepAlive) return;
  const std::function<void()> delivery(
      OnFinishMainThreadCallback{std::move(keepAlive), requestId, resultCode, result, needOffLine});
  // A dispatcher without a main thread drops the delivery; the model then
  // finds nothing on its way at the next Request and recovers there.
  Async::MainThread::Dispatch(delivery);
}

void PageServiceGetPageModel::UpdateRequestedTotalPageCount() {
  // Only OnFinish writes the cache, so it reads it here without the lock.
  if (!m_cachedPageContext) return;
  TZStringAdapterProxy pageIndex;
  m_cachedPageContext->GetString("page_index", &pageIndex);
  if (pageIndex.Size() == 0) return;
  try {
    m_requestedTotalPageCount = boost::lexical_cast<int>(AdapterToUtf8(pageIndex));
  } catch (const boost::bad_lexical_cast&) {
    m_requestedTotalPageCount = 0;
  }
}

}  // namespace Model
}  // namespace UtilTZ
