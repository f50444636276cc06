// The page model's response side: OnFinish on the request manager's thread
// (parse, page result object, page-context cache, page count, page store
// merge) and the delivery on the main thread.
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <google/protobuf/arena.h>

#include "Convert/PageConverters.h"
#include "Convert/PayloadConverters.h"
#include "Convert/StringAdapterHelper.h"
#include "Model/AdapterText.h"
#include "Model/PBMeesageTZRequestTask.h"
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
using UtilTZ::Data::TZObjectDataGenerator;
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

// Attaches a converted string map (or other child) only when it was made.
void SetChildIfMade(const TZDataPtr& parent, const char* key, const TZDataPtr& child) {
  if (child) parent->SetChild(key, child.Visitor());
}

// Fills the page result object with the response's page-level fields (all
// but "real_has_next_page", which follows the cache update) and returns the
// converted page context.
TZDataPtr WritePageFields(const pb::PageResponse& message, const TZDataPtr& result) {
  result->SetBool("has_next_page", message.has_next_page());
  TZDataPtr pageContext = ConvertStringMap(message.page_context());
  result->SetChild("page_context", pageContext.Visitor());
  return pageContext;
}

void WriteRemainingFields(const pb::PageResponse& message, const TZDataPtr& result) {
  TZDataPtr styleCheck = TZObjectDataGenerator::New();
  if (styleCheck) {
    styleCheck->SetBool("has_new_style", message.style_collection_check_result().has_new_style());
    result->SetChild("style_collection_check_result", styleCheck.Visitor());
  }
  {
    ATL::CComPtr<UtilTZ::Data::IStringAdapter> reportPageId =
        MakeStringAdapter(message.report_page_id());
    result->SetString("report_page_id", reportPageId.p);
  }
  SetChildIfMade(result, "report_dict", ConvertStringMap(message.report_dict()));
  SetChildIfMade(result, "extra_any_data", ConvertExtraData(message.extra_data()));
  SetChildIfMade(result, "request_context", ConvertStringMap(message.request_context()));
  result->SetBool("has_pre_page", message.has_pre_page());
  SetChildIfMade(result, "pre_page_context", ConvertStringMap(message.pre_page_context()));
}

bool ParsePageResponse(const UtilTZ::Base::TZBufferProxy& body, pb::PageResponse* message) {
  if (body.Length() > static_cast<std::size_t>(INT_MAX)) return false;
  return message->ParseFromArray(body.GetData(), static_cast<int>(body.Length()));
}

}  // namespace

// The delivery of one response on the main thread. It holds the model
// through `keepAlive`, so the model outlives every copy of this object.
struct PageServiceGetPageModel::OnFinishMainThreadCallback {
  std::shared_ptr<PageServiceGetPageModel> keepAlive;
  int requestId;
  int resultCode;
  TZDataPtr data;
  bool needOffLine;

  void operator()() const {
    PageServiceGetPageModel& model = *keepAlive;
    LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineEndMainThreadCallback,
               PageModelLog::kOnFinishMainThreadCallback,
               L"End OnFinish main thread callback requestId={}", requestId);

    TZDataPtr root;
    UtilTZ::Data::GetTZDataManagerModule()->GetRootData(&root.Visitor());
    if (!root) {
      model.RecoverFromUndeliveredResponse();
      return;
    }

    std::shared_ptr<TZDataModelResponse> response;
    try {
      response = MakeResponse();
    } catch (...) {
      // Out of memory before anything reached the host: recover, then let
      // the exception go on to the dispatcher.
      model.RecoverFromUndeliveredResponse();
      throw;
    }

    model.m_requesting = false;
    if (model.m_callback != nullptr) model.m_callback->OnResponse(response.get());
    // A delivery that was on its way when the host let go still calls it once
    // (above), but sends nothing queued for a host that is gone.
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
  // destroy the model under it (nor does the destructor's Remove have to
  // wait for the work below, whatever locks it takes). Without one to take,
  // destruction has begun and Remove waits for this call to return.
  const KeepAlive self = BeginFinish();
  if (!self) return;
  // A host that let go is owed nothing: no merge, no delivery, no ask sent.
  if (!HostHoldsReference()) return;
  if (response == nullptr) {
    // The exchange ended with nothing to deliver.
    DispatchRecovery();
    return;
  }
  bool delivered = false;
  try {
    delivered = HandleResponse(response);
  } catch (...) {
    DispatchRecovery();
    throw;
  }
  if (!delivered) DispatchRecovery();
}

bool PageServiceGetPageModel::HandleResponse(UtilTZ::Network::ITZNetworkResponse* response) {
  ATL::CComPtr<UtilTZ::Network::ITZRequestTask> task;
  response->GetRequestTask(&task);
  int requestId = 0;
  response->GetRequestId(&requestId);
  LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineBeginOnFinish, PageModelLog::kOnFinish,
             L"Begin OnFinish requestId={}", requestId);
  const auto start = std::chrono::steady_clock::now();

  // Travels to the host unexamined.
  int resultCode = 0;
  response->GetResultCode(&resultCode);

  // This model hands the request manager page tasks only.
  std::string pageId;
  bool needOffLine = false;
  if (task) {
    auto* pageTask = static_cast<PageTask*>(task.p);
    const std::shared_ptr<pb::PageRequest> request = pageTask->GetRequest();
    if (request) {
      const auto found = request->page_params().find("page_id");
      if (found != request->page_params().end()) pageId = found->second;
    }
    needOffLine = pageTask->IsNeedOffLine();
  }

  UtilTZ::Base::TZBufferProxy body;
  response->GetBody(&body.InnerBuffer());
  // The parse makes tens of thousands of small objects (messages, map
  // entries, Any payload bytes); on an arena they come out of a few large
  // blocks and all go at once when OnFinish returns, which takes a third off
  // the parse and makes freeing the message nearly free. The converted trees
  // keep nothing of the message.
  google::protobuf::Arena arena;
  pb::PageResponse* const message =
      google::protobuf::Arena::CreateMessage<pb::PageResponse>(&arena);
  if (!ParsePageResponse(body, message)) {
    LogFormatA(Base::TZLogLevel_Error, PageModelLog::kLineParseFailed, PageModelLog::kOnFinish,
               "requestId={}, prase failed", requestId);
    return false;
  }

  TZDataPtr result = TZObjectDataGenerator::New();
  if (!result) return false;

  const TZDataPtr pageContext = WritePageFields(*message, result);
  // The cache keeps a node of its own: what the host does to the result
  // object's "page_context" must not reach it.
  TZDataPtr cacheCopy;
  if (pageContext) pageContext->Clone(&cacheCopy.Visitor());

  std::vector<TZDataPtr> modules;
  modules.reserve(static_cast<std::size_t>(message->modules_size()));
  for (const pb::Module& module : message->modules()) modules.push_back(ConvertModule(module));

  WriteRemainingFields(*message, result);
  LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineBeforeCache, PageModelLog::kOnFinish,
             L"Before cache requestId={} spend={}", requestId, MicrosecondsSince(start));

  if (!needOffLine) {
    std::lock_guard<std::recursive_mutex> hold(m_cacheMutex);
    m_cachedPageContext = cacheCopy;
  }
  UpdateRequestedTotalPageCount();

  unsigned contextEntries = 0;
  if (pageContext) pageContext->GetCount(&contextEntries);
  const bool hasModules = message->modules_size() > 0;
  result->SetBool("real_has_next_page",
                  message->has_next_page() && hasModules && contextEntries > 0);

  if (hasModules) AddModulesToPageModules(pageId, modules, needOffLine);
  LogFormatW(Base::TZLogLevel_Info, PageModelLog::kLineEndOnFinish, PageModelLog::kOnFinish,
             L"End OnFinish requestId={} spend={}", requestId, MicrosecondsSince(start));

  // Taken together with the test whether the host still holds the model: a
  // delivery dispatched after the host let go would call a callback that
  // may be gone.
  KeepAlive keepAlive = MakeKeepAliveRefForHost();
  if (!keepAlive) return true;
  const std::function<void()> delivery(
      OnFinishMainThreadCallback{std::move(keepAlive), requestId, resultCode, result, needOffLine});
  // A dispatcher without a main thread drops the delivery; the model then
  // finds nothing on its way at the next Request and recovers there.
  Async::MainThread::Dispatch(delivery);
  return true;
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
