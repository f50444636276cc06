// Uses the installed library through its public headers: asks a page model
// for a page that a transport answers with an empty body (an empty
// PageResponse), and calls the exported mark-label helper. Prints one line
// per check and returns non-zero when one fails.
#include <chrono>
#include <cstdio>
#include <string>

#include "Convert/MarkLabelHelpers.h"
#include "Model/PageServiceGetPageModel.h"
#include "platform/atl/ccombstr.h"
#include "platform/channel/main_thread.h"
#include "platform/channel/text_conversion.h"
#include "platform/data/data_ptr.h"
#include "platform/data/json.h"
#include "platform/data/request_manager.h"
#include "platform/data/string_adapter.h"

namespace {

// Check adds to this count and main turns it into the exit status, so a failed check does not stop
// the later ones.
int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

class Callback : public UtilTZ::Model::ITZDataModelCallback {
 public:
  void OnResponse(UtilTZ::Model::ITZDataModelResponse* response) override {
    ++responses;
    // The CComBSTR frees the name when it goes out of scope. The length is passed with the
    // pointer, so the conversion does not depend on finding a terminator.
    ATL::CComBSTR name;
    response->GetModelName(&name);
    modelName = UtilTZ::Base::Utf16ToUtf8(name.m_str, name.Length());
    page = response->GetData();
  }
  void OnPendingRequestStarted(int) override {}

  int responses = 0;
  std::string modelName;
  UtilTZ::Data::TZDataPtr page;
};

}  // namespace

int main() {
  using UtilTZ::Model::RequestModelResult;

  UtilTZ::Async::MainThread::Attach();
  UtilTZ::Network::SetTransport([](const UtilTZ::Network::TransportRequest&) {
    // A protobuf message of zero bytes is valid and has its fields at their defaults, so this
    // reply counts as an empty page and not as a failed parse.
    return UtilTZ::Network::TransportResponse{0, std::string()};
  });

  Callback callback;
  auto* model = new UtilTZ::Model::PageServiceGetPageModel();
  model->SetCallback(&callback);

  int requestId = 0;
  Check(model->Request(&requestId, UtilTZ::Data::TZDataPtr(), false, false) ==
            RequestModelResult::InvalidData,
        "Request with an empty handle returns 1");

  UtilTZ::Data::TZDataPtr params = UtilTZ::Data::TZObjectDataGenerator::New();
  UtilTZ::Data::TZDataPtr pageParams = UtilTZ::Data::TZObjectDataGenerator::New();
  // The temporary returned by New lives until the end of this statement, which keeps its raw
  // pointer usable for the length of the call.
  pageParams->SetString("page_id", UtilTZ::Data::TZStringAdapterProxy::New("consumer").p);
  params->SetChild("page_params", pageParams.Visitor());
  Check(model->Request(&requestId, params, false, false) == RequestModelResult::Success &&
            requestId > 0,
        "Request is sent and gets a request id");

  // Main-thread work has to be run while waiting, because the response is delivered on this
  // thread; the time limit turns a lost response into a failed check.
  UtilTZ::Async::MainThread::RunUntil([&] { return callback.responses == 1; },
                                      std::chrono::seconds(30));
  Check(callback.responses == 1, "OnResponse is called once");
  Check(callback.modelName == "PageServiceModel", "the model name is PageServiceModel");
  // Starts as true, so the check below passes just when GetBool has written false.
  bool hasNextPage = true;
  if (callback.page) callback.page->GetBool("has_next_page", &hasNextPage);
  Check(callback.page && !hasNextPage, "the page result object of an empty page");
  std::printf("page result: %s\n", UtilTZ::Data::ToJson(callback.page).c_str());

  const UtilTZ::Model::MarkLabelData split =
      UtilTZ::Model::SplitMarkLabelList(UtilTZ::Data::TZDataPtr());
  Check(!split.topLeft && !split.topRight && !split.bottomLeft && !split.bottomRight,
        "SplitMarkLabelList of an empty handle gives four empty corners");

  // The callback is a local of main, so the model lets go of it first; Release then gives back the
  // reference that came with new.
  model->SetCallback(nullptr);
  model->Release();
  UtilTZ::Network::SetTransport(UtilTZ::Network::Transport());
  UtilTZ::Async::MainThread::Detach();
  return failures == 0 ? 0 : 1;
}
