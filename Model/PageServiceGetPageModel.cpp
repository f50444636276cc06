// The page model: construction, the request side and the pending queue, the
// keep-alive reference and the recovery of responses that are not delivered.
// OnFinish and the main-thread delivery are in PageResponseHandling.cpp, the
// page store in PageStore.cpp.
#include "Model/PageServiceGetPageModel.h"

#include <utility>

#include "Model/AdapterText.h"
#include "Model/PBMeesageTZRequestTask.h"
#include "Model/PageModelLog.h"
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

void FillStringMapFromChild(google::protobuf::Map<std::string, std::string>* target,
                            const TZDataPtr& data, const char* key) {
  TZDataPtr child;
  data->GetChild(key, &child.Visitor());
  FillStringMap(target, child);
}

// The PageRequest for one parameter tree. Missing entries leave their field
// at its default; extra_data is never sent.
std::shared_ptr<pb::PageRequest> BuildPageRequest(const TZDataPtr& data) {
  auto request = std::make_shared<pb::PageRequest>();
  FillStringMapFromChild(request->mutable_page_params(), data, "page_params");
  FillStringMapFromChild(request->mutable_page_context(), data, "page_context");
  int hasCache = 0;
  data->GetInt32("has_cache", &hasCache);
  request->set_has_cache(hasCache);
  TZStringAdapterProxy styleVersion;
  data->GetString("style_version", &styleVersion);
  request->set_style_version(AdapterToUtf8(styleVersion));
  FillStringMapFromChild(request->mutable_request_context(), data, "request_context");
  return request;
}

}  // namespace

// Runs on the main thread in place of a delivery that will not come.
struct PageServiceGetPageModel::UndeliveredRecovery {
  std::shared_ptr<PageServiceGetPageModel> keepAlive;

  void operator()() const { keepAlive->RecoverFromUndeliveredResponse(); }
};

PageServiceGetPageModel::PageServiceGetPageModel()
    : m_callback(nullptr), m_requesting(false), m_requestedTotalPageCount(0) {}

PageServiceGetPageModel::~PageServiceGetPageModel() { m_requestManager.Remove(this); }

void PageServiceGetPageModel::SetCallback(ITZDataModelCallback* callback) { m_callback = callback; }

ITZDataModelCallback* PageServiceGetPageModel::GetCallback() const { return m_callback; }

void PageServiceGetPageModel::SetPageId(const std::wstring& pageId) { m_pageId = pageId; }

RequestModelResult PageServiceGetPageModel::Request(int* requestId, TZDataPtr data,
                                                    bool needOffLine, bool requestFlag) {
  if (!data) return RequestModelResult::InvalidData;
  if (m_requesting) {
    m_pendingRequests.push_back(PendingRequest{data, needOffLine, requestFlag});
    return RequestModelResult::Pending;
  }

  ATL::CComPtr<PageTask> task;
  task.Attach(new PageTask());
  task->m_needOffLine = needOffLine;
  task->SetRequest(BuildPageRequest(data));
  task->SetCommand(kGetPageCommand);
  task->SetServiceName(kPageServiceName);
  task->m_requestFlag = requestFlag;

  // The request manager writes the id and keeps references to the task and
  // to this model until OnFinish has returned; OnFinish never runs inside
  // this call, so setting the state afterwards is in time.
  m_requestManager.Request(task, this, requestId);
  m_requesting = true;
  return RequestModelResult::Success;
}

TZDataPtr PageServiceGetPageModel::GetCachePageContextValue() const {
  std::lock_guard<std::recursive_mutex> hold(m_cacheMutex);
  return m_cachedPageContext;
}

bool PageServiceGetPageModel::HasTaskPending() const { return !m_pendingRequests.empty(); }

bool PageServiceGetPageModel::IsRequesting() const { return m_requesting; }

int PageServiceGetPageModel::GetPageIndex() const { return 0; }

int PageServiceGetPageModel::GetRequestedTotalPageCount() const {
  return m_requestedTotalPageCount.load();
}

void PageServiceGetPageModel::StartFrontPendingTask() {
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

std::shared_ptr<PageServiceGetPageModel> PageServiceGetPageModel::MakeKeepAliveRef() {
  AddRef();
  // Should the control block fail to allocate, shared_ptr calls the deleter.
  return std::shared_ptr<PageServiceGetPageModel>(
      this, [](PageServiceGetPageModel* model) { model->Release(); });
}

void PageServiceGetPageModel::DispatchRecovery() {
  Async::MainThread::Dispatch(UndeliveredRecovery{MakeKeepAliveRef()});
}

void PageServiceGetPageModel::RecoverFromUndeliveredResponse() {
  // The host hears nothing of the lost response; the model only returns to a
  // state in which asks are sent again, and sends the oldest queued one.
  m_requesting = false;
  StartFrontPendingTask();
}

}  // namespace Model
}  // namespace UtilTZ
