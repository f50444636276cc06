// The page model: construction, the request side and the pending queue, the
// keep-alive reference and the recovery of responses that are not delivered.
// OnFinish and the main-thread delivery are in PageResponseHandling.cpp, the
// page store in PageStore.cpp.
#include "Model/PageServiceGetPageModel.h"

#include <mutex>
#include <utility>

#include "Model/MainThreadCheck.h"
#include "Model/PBMeesageTZRequestTask.h"
#include "Model/PageModelLog.h"
#include "Model/RequestParameters.h"
#include "platform/atl/ccomptr.h"
#include "platform/channel/main_thread.h"
#include "platform/data/string_adapter.h"
#include "service/page_rpc.pb.h"

// The base is exported with the model: the header's extern declaration
// carries the export attribute, this is its one instantiation.
template class UtilTZ::Base::UnknownObjectImpl<UtilTZ::Network::ITZRequestCallback>;

namespace UtilTZ {
namespace Model {

namespace pb = ::com::velmora::tavlio::protocol::pb;

using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;
using PageTask = UtilTZ::Network::PBMeesageTZRequestTask<pb::PageRequest>;

namespace {

constexpr wchar_t kGetPageCommand[] = L"/com.velmora.tavlio.protocol.pb.PageService/getPage";
constexpr wchar_t kPageServiceName[] = L"com.velmora.tavlio.protocol.pb.PageService";

}  // namespace

// Who holds the model besides the host. Every change of `own` happens under
// `mutex` together with the change of the count it stands for, so that the
// count less `own` is the number of the host's references whenever the
// mutex is free. The book outlives the model while a keep-alive's deleter
// still uses it.
struct PageServiceGetPageModel::KeepAliveBook {
  std::mutex mutex;
  std::int32_t own = 0;       // references held by keep-alive pointers
  bool hostReleased = false;  // seen once: the host holds none and never will again
  bool exchangeOpen = false;  // handed to the request manager, OnFinish not yet begun
};

// Runs on the main thread in place of a delivery that will not come.
struct PageServiceGetPageModel::UndeliveredRecovery {
  std::shared_ptr<PageServiceGetPageModel> keepAlive;

  void operator()() const { keepAlive->RecoverFromUndeliveredResponse(); }
};

PageServiceGetPageModel::PageServiceGetPageModel()
    : m_callback(nullptr),
      m_requesting(false),
      m_requestedTotalPageCount(0),
      m_keepAliveBook(std::make_shared<KeepAliveBook>()) {}

// Remove comes first: it drops the exchange that waits and waits for an
// OnFinish that has begun, which then finds the count at 0 and returns at
// once (BeginFinish), so nothing touches the model after this line.
PageServiceGetPageModel::~PageServiceGetPageModel() { m_requestManager.Remove(this); }

void PageServiceGetPageModel::SetCallback(ITZDataModelCallback* callback) {
  AssertOnMainThread();
  m_callback = callback;
}

ITZDataModelCallback* PageServiceGetPageModel::GetCallback() const {
  AssertOnMainThread();
  return m_callback;
}

void PageServiceGetPageModel::SetPageId(const std::wstring& pageId) {
  AssertOnMainThread();
  m_pageId = pageId;
}

RequestModelResult PageServiceGetPageModel::Request(int* requestId, TZDataPtr data,
                                                    bool needOffLine, bool requestFlag) {
  AssertOnMainThread();
  if (!data) return RequestModelResult::InvalidData;
  if (m_requesting && ResponseWasLost()) {
    // The response in flight will never be delivered: leave the requesting
    // state, and let the oldest queued ask go before this one.
    if (!m_pendingRequests.empty()) {
      PendingRequest ask{CopyRequestParameters(data), needOffLine, requestFlag};
      m_requesting = false;
      m_pendingRequests.push_back(std::move(ask));
      StartFrontPendingTask();
      return RequestModelResult::Pending;
    }
    m_requesting = false;
  }
  if (m_requesting) {
    // The queue keeps what the tree holds now: the host may reuse the tree.
    m_pendingRequests.push_back(
        PendingRequest{CopyRequestParameters(data), needOffLine, requestFlag});
    return RequestModelResult::Pending;
  }

  ATL::CComPtr<PageTask> task;
  task.Attach(new PageTask());
  task->m_needOffLine = needOffLine;
  task->SetRequest(BuildPageRequest(data));
  task->SetCommand(kGetPageCommand);
  task->SetServiceName(kPageServiceName);
  task->m_requestFlag = requestFlag;

  // The request manager writes the id and keeps a reference to the task
  // until OnFinish has returned; OnFinish never runs inside this call, so
  // setting the state afterwards is in time.
  {
    std::lock_guard<std::mutex> hold(m_keepAliveBook->mutex);
    m_keepAliveBook->exchangeOpen = true;
  }
  m_requestManager.Request(task, this, requestId);
  m_requesting = true;
  return RequestModelResult::Success;
}

TZDataPtr PageServiceGetPageModel::GetCachePageContextValue() const {
  std::lock_guard<std::mutex> hold(m_cacheMutex);
  return m_cachedPageContext;
}

bool PageServiceGetPageModel::HasTaskPending() const {
  AssertOnMainThread();
  return !m_pendingRequests.empty();
}

bool PageServiceGetPageModel::IsRequesting() const {
  AssertOnMainThread();
  return m_requesting && !ResponseWasLost();
}

int PageServiceGetPageModel::GetPageIndex() const { return 0; }

int PageServiceGetPageModel::GetRequestedTotalPageCount() const {
  return m_requestedTotalPageCount.load();
}

void PageServiceGetPageModel::StartFrontPendingTask() {
  AssertOnMainThread();
  if (m_pendingRequests.empty()) {
    LogFormatW(Base::TZLogLevel_Warning, PageModelLog::kLineNoTaskPending,
               PageModelLog::kStartFrontPendingTask, L"No HasTaskPending");
    return;
  }
  PendingRequest next = std::move(m_pendingRequests.front());
  m_pendingRequests.pop_front();

  // When the host has already sent a request of its own (from inside
  // OnResponse), this queues the ask again at the back and leaves id 0.
  int requestId = 0;
  Request(&requestId, next.data, next.needOffLine, next.requestFlag);
  if (m_callback != nullptr) m_callback->OnPendingRequestStarted(requestId);
}

// Gives up one keep-alive reference. The count goes down under the book's
// mutex while other references remain; the last one is given up after the
// mutex, through Release, which may destroy the model. The deleter's copy of
// the book keeps the mutex alive meanwhile.
void PageServiceGetPageModel::DropKeepAlive(PageServiceGetPageModel* model,
                                            const std::shared_ptr<KeepAliveBook>& book) {
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(book->mutex);
    --book->own;
    last = !model->ReleaseUnlessLast();
    if (last) book->hostReleased = true;
  }
  if (last) model->Release();
}

PageServiceGetPageModel::KeepAlive PageServiceGetPageModel::WrapOwnReference() {
  // Should the control block fail to allocate, shared_ptr calls the deleter.
  std::shared_ptr<KeepAliveBook> book = m_keepAliveBook;
  return KeepAlive(this, [book](PageServiceGetPageModel* model) { DropKeepAlive(model, book); });
}

PageServiceGetPageModel::KeepAlive PageServiceGetPageModel::MakeKeepAliveRef() {
  {
    std::lock_guard<std::mutex> hold(m_keepAliveBook->mutex);
    AddRef();
    ++m_keepAliveBook->own;
  }
  return WrapOwnReference();
}

PageServiceGetPageModel::KeepAlive PageServiceGetPageModel::MakeKeepAliveRefForHost() {
  {
    std::lock_guard<std::mutex> hold(m_keepAliveBook->mutex);
    if (!HostHoldsReferenceLocked()) return KeepAlive();
    AddRef();
    ++m_keepAliveBook->own;
  }
  return WrapOwnReference();
}

PageServiceGetPageModel::KeepAlive PageServiceGetPageModel::BeginFinish() {
  {
    std::lock_guard<std::mutex> hold(m_keepAliveBook->mutex);
    // At 0 the destructor has begun and waits in Remove for this OnFinish.
    if (!TryAddRefUnlessZero()) return KeepAlive();
    ++m_keepAliveBook->own;
    m_keepAliveBook->exchangeOpen = false;
  }
  return WrapOwnReference();
}

bool PageServiceGetPageModel::HostHoldsReferenceLocked() const {
  KeepAliveBook& book = *m_keepAliveBook;
  if (!book.hostReleased && RefCount() - book.own <= 0) book.hostReleased = true;
  return !book.hostReleased;
}

bool PageServiceGetPageModel::HostHoldsReference() const {
  std::lock_guard<std::mutex> hold(m_keepAliveBook->mutex);
  return HostHoldsReferenceLocked();
}

bool PageServiceGetPageModel::ResponseWasLost() const {
  std::lock_guard<std::mutex> hold(m_keepAliveBook->mutex);
  return !m_keepAliveBook->exchangeOpen && m_keepAliveBook->own == 0;
}

void PageServiceGetPageModel::DispatchRecovery() {
  KeepAlive keepAlive = MakeKeepAliveRefForHost();
  if (keepAlive) Async::MainThread::Dispatch(UndeliveredRecovery{std::move(keepAlive)});
}

void PageServiceGetPageModel::RecoverFromUndeliveredResponse() {
  // The host hears nothing of the lost response; the model only returns to a
  // state in which asks are sent again, and sends the oldest queued one.
  AssertOnMainThread();
  m_requesting = false;
  if (m_pendingRequests.empty() || !HostHoldsReference()) return;
  StartFrontPendingTask();
}

}  // namespace Model
}  // namespace UtilTZ
