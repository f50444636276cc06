// The page model: construction, the request side and the pending queue, the
// keep-alive reference and the recovery of responses that are not delivered.
// OnFinish and the main-thread delivery are in PageResponseHandling.cpp, the
// page store in PageStore.cpp.
#include "Model/PageServiceGetPageModel.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "Model/FailureLog.h"
#include "Model/HostCallIntoModel.h"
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

// Who holds the model besides the host, and whether the host is being
// called. Every change of `own` happens under `mutex` together with the
// change of the count it stands for, and so does every Release, so that the
// count less `own` is the number of the host's references whenever the
// mutex is free. A call of the host's callback begins under the mutex only
// while the host holds a reference; the host's last Release, under the same
// mutex, marks the host gone and, from another thread, waits for a call
// that has begun. So no call begins after that Release has returned.
//
// A call of the host's into the model counts among the model's own
// references (`inCalls` of `own`), but not as something of the model's on
// its way: it ends with the call, it delivers nothing.
struct PageServiceGetPageModel::KeepAliveBook {
  std::mutex mutex;
  std::condition_variable hostCallEnded;
  std::int32_t own = 0;       // references held by the model itself
  std::int32_t inCalls = 0;   // ... of them, by the host's calls into the model
  bool hostReleased = false;  // the host holds none and never will again
  bool exchangeOpen = false;  // handed to the request manager, OnFinish not yet begun
  bool ending = false;        // the last reference went: the object is being destroyed
  int hostCalls = 0;          // calls of the callback under way (nested on one thread)
  std::thread::id hostCallThread;
};

PageServiceGetPageModel::HostCallIntoModel::HostCallIntoModel(PageServiceGetPageModel* model)
    : model_(model) {
  KeepAliveBook& book = *model_->m_keepAliveBook;
  {
    std::lock_guard<std::mutex> hold(book.mutex);
    model_->UnknownObjectImpl::AddRef();
    ++book.own;
    ++book.inCalls;
    if (book.hostCalls > 0 && book.hostCallThread == std::this_thread::get_id()) {
      pausedHostCalls_ = book.hostCalls;
      book.hostCalls = 0;
      book.hostCallThread = std::thread::id();
    }
  }
  if (pausedHostCalls_ > 0) book.hostCallEnded.notify_all();
}

PageServiceGetPageModel::HostCallIntoModel::~HostCallIntoModel() {
  if (pausedHostCalls_ > 0) {
    // Back in the callback's own code; the calls of the host that this call
    // made are over.
    KeepAliveBook& book = *model_->m_keepAliveBook;
    std::lock_guard<std::mutex> hold(book.mutex);
    book.hostCalls = pausedHostCalls_;
    book.hostCallThread = std::this_thread::get_id();
  }
  model_->GiveUpReference(Reference::HostCall);
}

// Runs on the main thread in place of a delivery that will not come.
struct PageServiceGetPageModel::UndeliveredRecovery {
  std::shared_ptr<PageServiceGetPageModel> keepAlive;

  void operator()() const noexcept { keepAlive->RecoverFromUndeliveredResponse(); }
};

PageServiceGetPageModel::PageServiceGetPageModel()
    : m_callback(nullptr),
      m_requesting(false),
      m_requestedTotalPageCount(0),
      m_keepAliveBook(std::make_shared<KeepAliveBook>()) {}

// The last Release has taken the model out of the request manager already,
// before any part of the object was destroyed; this Remove finds nothing
// left and keeps the rule that a callback ends removed.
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
  const HostCallIntoModel call(this);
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
  SendRequest(requestId, data, needOffLine, requestFlag);
  m_requesting = true;
  return RequestModelResult::Success;
}

void PageServiceGetPageModel::SendRequest(int* requestId, const TZDataPtr& data, bool needOffLine,
                                          bool requestFlag) {
  ATL::CComPtr<PageTask> task;
  task.Attach(new PageTask());
  task->m_needOffLine = needOffLine;
  task->SetRequest(BuildPageRequest(data));
  task->SetCommand(kGetPageCommand);
  task->SetServiceName(kPageServiceName);
  task->m_requestFlag = requestFlag;

  // The request manager writes the id and keeps a reference to the task
  // until OnFinish has returned; OnFinish never runs inside this call, so
  // the caller sets the requesting state afterwards, in time.
  {
    std::lock_guard<std::mutex> hold(m_keepAliveBook->mutex);
    m_keepAliveBook->exchangeOpen = true;
  }
  m_requestManager.Request(task, this, requestId);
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

void PageServiceGetPageModel::StartFrontPendingTask() noexcept {
  AssertOnMainThread();
  try {
    if (m_pendingRequests.empty()) {
      LogFormatW(Base::TZLogLevel_Warning, PageModelLog::kLineNoTaskPending,
                 PageModelLog::kStartFrontPendingTask, L"No HasTaskPending");
      return;
    }
    // Nothing queued goes out for a host that has let go.
    if (!HostHoldsReference()) return;
    int requestId = 0;
    if (m_requesting) {
      // The host has sent a request of its own (from inside OnResponse): the
      // oldest ask goes to the back of the queue, and the host hears id 0.
      m_pendingRequests.push_back(m_pendingRequests.front());
      m_pendingRequests.pop_front();
    } else {
      // The ask leaves the queue once it went out: one that cannot be sent
      // for lack of memory stays the oldest, for the next delivery.
      const PendingRequest& next = m_pendingRequests.front();
      SendRequest(&requestId, next.data, next.needOffLine, next.requestFlag);
      m_requesting = true;
      m_pendingRequests.pop_front();
    }
    NotifyPendingRequestStarted(requestId);
  } catch (...) {
    LogFailure(PageModelLog::kLinePendingTaskNotSent, PageModelLog::kStartFrontPendingTask,
               "pending task not sent: {}", CurrentExceptionText());
  }
}

template <typename Call>
void PageServiceGetPageModel::CallHost(int requestId, const char* function, const Call& call) {
  if (m_callback == nullptr || !EnterHostCall()) return;
  std::exception_ptr failure;
  try {
    call(m_callback);
  } catch (...) {
    failure = std::current_exception();
  }
  LeaveHostCall();
  // Logged once the host's call no longer counts: a last Release on another
  // thread waits for the host's own code only, never for the model's log
  // line (whose sink may be waiting for that Release).
  if (failure) LogCallbackFailure(failure, requestId, function);
}

void PageServiceGetPageModel::LogCallbackFailure(const std::exception_ptr& failure, int requestId,
                                                 const char* function) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    LogFailure(PageModelLog::kLineCallbackFailed, function, "requestId={}, callback failed: {}",
               requestId, CurrentExceptionText());
  }
}

void PageServiceGetPageModel::NotifyResponse(ITZDataModelResponse* response, int requestId) {
  CallHost(requestId, PageModelLog::kOnFinishMainThreadCallback,
           [response](ITZDataModelCallback* callback) { callback->OnResponse(response); });
}

void PageServiceGetPageModel::NotifyPendingRequestStarted(int requestId) {
  CallHost(requestId, PageModelLog::kStartFrontPendingTask,
           [requestId](ITZDataModelCallback* callback) {
             callback->OnPendingRequestStarted(requestId);
           });
}

bool PageServiceGetPageModel::EnterHostCall() {
  KeepAliveBook& book = *m_keepAliveBook;
  std::lock_guard<std::mutex> hold(book.mutex);
  if (!HostHoldsReferenceLocked()) return false;
  if (book.hostCalls++ == 0) book.hostCallThread = std::this_thread::get_id();
  return true;
}

void PageServiceGetPageModel::LeaveHostCall() {
  KeepAliveBook& book = *m_keepAliveBook;
  {
    std::lock_guard<std::mutex> hold(book.mutex);
    if (--book.hostCalls == 0) book.hostCallThread = std::thread::id();
  }
  book.hostCallEnded.notify_all();
}

ULONG PageServiceGetPageModel::AddRef() { return UnknownObjectImpl::AddRef(); }

ULONG PageServiceGetPageModel::Release() { return GiveUpReference(Reference::Host); }

ULONG PageServiceGetPageModel::GiveUpReference(Reference reference) {
  // The copy keeps the mutex alive until it is unlocked, although another
  // thread may end the model the moment it is.
  const std::shared_ptr<KeepAliveBook> book = m_keepAliveBook;
  std::int32_t left = 0;
  {
    std::unique_lock<std::mutex> hold(book->mutex);
    if (reference != Reference::Host) --book->own;
    if (reference == Reference::HostCall) --book->inCalls;
    left = DropReference();
    // A reference taken and dropped while the object is being destroyed (a
    // derived destructor's CComPtr of itself) ends nothing a second time.
    if (book->ending) return static_cast<ULONG>(left);
    if (!book->hostReleased && left - book->own <= 0) {
      // The host's last reference. A call of its callback that has begun on
      // another thread (the main thread) ends before this Release returns;
      // one on this thread is this Release's own caller.
      book->hostReleased = true;
      const std::thread::id self = std::this_thread::get_id();
      book->hostCallEnded.wait(
          hold, [&] { return book->hostCalls == 0 || book->hostCallThread == self; });
    }
    if (left == 0) book->ending = true;
  }
  if (left != 0) return static_cast<ULONG>(left);
  // Out of the request manager before any part of the object goes, so that
  // no OnFinish, not even a derived class's, meets a half-destroyed object.
  try {
    m_requestManager.Remove(this);
  } catch (...) {
    // It could still call the model: better kept than called after its end.
    return 0;
  }
  delete this;
  return 0;
}

PageServiceGetPageModel::KeepAlive PageServiceGetPageModel::WrapOwnReference() {
  // Should the control block fail to allocate, shared_ptr calls the deleter.
  return KeepAlive(this,
                   [](PageServiceGetPageModel* model) { model->GiveUpReference(Reference::Own); });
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
    // At 0 the last Release is taking the model out of the request manager
    // and waits for this OnFinish to return.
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
  // The host's calls into the model (this one among them) deliver nothing.
  return !m_keepAliveBook->exchangeOpen && m_keepAliveBook->own == m_keepAliveBook->inCalls;
}

void PageServiceGetPageModel::DispatchRecovery() noexcept {
  try {
    KeepAlive keepAlive = MakeKeepAliveRefForHost();
    if (keepAlive) Async::MainThread::Dispatch(UndeliveredRecovery{std::move(keepAlive)});
  } catch (...) {
    // Nothing of the model's is on its way then: ResponseWasLost says so on
    // the main thread, which recovers at the next Request.
  }
}

void PageServiceGetPageModel::RecoverFromUndeliveredResponse() noexcept {
  // The host hears nothing of the lost response; the model only returns to a
  // state in which asks are sent again, and sends the oldest queued one
  // (unless the host has let go).
  AssertOnMainThread();
  m_requesting = false;
  if (!m_pendingRequests.empty()) StartFrontPendingTask();
}

}  // namespace Model
}  // namespace UtilTZ
