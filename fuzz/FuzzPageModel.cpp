// Fuzz target: arbitrary bytes as the body of a finished exchange, handed to
// a real PageServiceGetPageModel through OnFinish.
//
// Each input runs against a fresh page store: the body is delivered for an
// online request, then for an offline one (so the merge meets modules that
// are already stored), the main thread runs each delivery (or the recovery
// of an undelivered response), and RemoveOfflineModule clears the offline
// ones. Besides the sanitizers, the target checks what the merge rules
// promise for a body that parses: the page holds each distinct module id
// once, online, in the order of first appearance; and after the model and
// the store are gone no node or string is left alive.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Model/ITZDataModelCallback.h"
#include "Model/PBMeesageTZRequestTask.h"
#include "Model/PageServiceGetPageModel.h"
#include "platform/atl/ccomptr.h"
#include "platform/channel/buffer.h"
#include "platform/channel/main_thread.h"
#include "platform/data/data_manager.h"
#include "platform/data/request_manager.h"
#include "platform/data/testing.h"
#include "service/page_rpc.pb.h"
#include "tests/support/FakeNetworkResponse.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using PageTask = UtilTZ::Network::PBMeesageTZRequestTask<pb::PageRequest>;
using UtilTZ::Model::PageServiceGetPageModel;

constexpr char kPageId[] = "fuzz_page";

// Reads every delivered page result object, as a host would.
class ReadingCallback final : public UtilTZ::Model::ITZDataModelCallback {
 public:
  void OnResponse(UtilTZ::Model::ITZDataModelResponse* response) override {
    ++responses;
    tzfuzz::WalkTree(response->GetData());
  }
  void OnPendingRequestStarted(int) override {}

  int responses = 0;
};

ATL::CComPtr<PageTask> MakePageTask(bool needOffLine) {
  auto request = std::make_shared<pb::PageRequest>();
  (*request->mutable_page_params())["page_id"] = kPageId;
  ATL::CComPtr<PageTask> task;
  task.Attach(new PageTask());
  task->m_needOffLine = needOffLine;
  task->SetRequest(request);
  return task;
}

void Deliver(PageServiceGetPageModel* model, bool needOffLine, int requestId, const uint8_t* data,
             size_t size) {
  const ATL::CComPtr<PageTask> task = MakePageTask(needOffLine);
  ATL::CComPtr<UtilTZ::Base::IBuffer> body;
  body.Attach(UtilTZ::Base::CreateBuffer(data, size));
  tztest::FakeNetworkResponse response(task, body, requestId);
  model->OnFinish(&response);
  UtilTZ::Async::MainThread::RunPending();
  tzfuzz::Require(UtilTZ::Async::MainThread::PendingCount() == 0,
                  "one delivery per response, and nothing left queued");
  tzfuzz::Require(!model->IsRequesting(), "the model stops requesting after each response");
}

// The distinct module ids of `message`, in order of first appearance.
std::vector<std::string> DistinctModuleIds(const pb::PageResponse& message) {
  std::vector<std::string> ids;
  for (const pb::Module& module : message.modules()) {
    const std::string id = tzfuzz::StoredText(module.id());
    bool seen = false;
    for (const std::string& known : ids) seen = seen || known == id;
    if (!seen) ids.push_back(id);
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UtilTZ::Async::MainThread::Attach();
  tzfuzz::QuietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tzplatform::testing::ResetRootData();
  const tzfuzz::LiveCounts before;

  pb::PageResponse message;
  const bool parses = message.ParseFromArray(data, static_cast<int>(size));
  {
    ReadingCallback callback;
    ATL::CComPtr<PageServiceGetPageModel> model;
    model.Attach(new PageServiceGetPageModel());
    model->SetCallback(&callback);
    model->SetPageId(L"fuzz_page");

    Deliver(model, false, 1, data, size);
    Deliver(model, true, 2, data, size);
    tzfuzz::Require(callback.responses == (parses ? 2 : 0),
                    "a body that parses is delivered, one that does not is not");
    model->RemoveOfflineModule();

    const tzfuzz::StoredModules stored = tzfuzz::StoredModuleIds(kPageId);
    tzfuzz::Require(!stored.anyOffline, "RemoveOfflineModule leaves no offline module");
    if (parses) {
      tzfuzz::Require(stored.ids == DistinctModuleIds(message),
                      "the page holds each module id once, in order of first appearance");
    } else {
      tzfuzz::Require(stored.ids.empty(), "a body that does not parse stores nothing");
    }
    tzfuzz::WalkTree(model->GetCachePageContextValue());
    model->SetCallback(nullptr);
  }
  UtilTZ::Async::MainThread::RunPending();
  tzplatform::testing::ResetRootData();
  before.Check("after the model and the page store are gone");
  return 0;
}
