// tz_host: a small host of the TZDataModel library, to run it end to end.
//
// It makes its thread the main thread, installs a transport that answers
// the request manager from response files, creates a PageServiceGetPageModel
// with a callback, sends the asks that its options describe, runs the main
// thread until every ask has been answered, and prints what it received.
// Options and exit codes: HostOptions.cpp (tz_host --help).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "DataTreeHelpers.h"
#include "FileTransport.h"
#include "HostCallback.h"
#include "HostEvents.h"
#include "HostOptions.h"
#include "HostReport.h"
#include "Model/PageServiceGetPageModel.h"
#include "platform/channel/logger.h"
#include "platform/channel/main_thread.h"
#include "platform/data/json.h"

#ifndef TZ_HOST_SAMPLE_BODY
#error "the build names the bundled sample body with TZ_HOST_SAMPLE_BODY"
#endif

namespace tzhost {
namespace {

enum ExitCode : int {
  kExitOk = 0,
  kExitNotDelivered = 1,
  kExitBadOption = 2,
  kExitBadFile = 3,
};

void Fail(const std::string& message) { std::fprintf(stderr, "tz_host: %s\n", message.c_str()); }

// The file that answers requests for `pageId`, by the options' precedence:
// --response-for, then --response-dir, then --response / --sample.
bool BodyFileFor(const HostOptions& options, const std::string& pageId, std::string* file,
                 std::string* error) {
  auto named = options.responseFor.find(pageId);
  if (named != options.responseFor.end()) {
    *file = named->second;
    return true;
  }
  if (!options.responseDir.empty()) {
    // The page id becomes a file name: keep it inside the directory.
    if (pageId.empty() || pageId == "." || pageId == ".." ||
        pageId.find('/') != std::string::npos || pageId.find('\0') != std::string::npos) {
      *error = "page id \"" + pageId + "\" cannot name a file in " + options.responseDir;
      return false;
    }
    *file = options.responseDir + "/" + pageId + ".binpb";
    return true;
  }
  if (!options.responseFile.empty()) {
    *file = options.responseFile;
    return true;
  }
  if (options.useSample) {
    *file = TZ_HOST_SAMPLE_BODY;
    return true;
  }
  *error = "no response file for page id \"" + pageId + "\"";
  return false;
}

// Runs the main thread until the model has nothing in flight and nothing
// queued. An answer that the model cannot deliver (a body that does not
// parse) also ends its requesting state, so this does not wait for the
// timeout then.
bool WaitUntilSettled(UtilTZ::Model::PageServiceGetPageModel* model, int timeoutMs) {
  return UtilTZ::Async::MainThread::RunUntil(
      [model] { return !model->IsRequesting() && !model->HasTaskPending(); },
      std::chrono::milliseconds(timeoutMs));
}

// Owns the model's first reference and the process-wide set-up; undoes both
// on every way out of the run.
class HostSession {
 public:
  explicit HostSession(const FileTransport& transport) {
    UtilTZ::Async::MainThread::Attach();
    UtilTZ::Network::SetTransport(transport.AsTransport());
    model_ = new UtilTZ::Model::PageServiceGetPageModel();
  }
  ~HostSession() {
    // No callback may reach the host's callback object after the run.
    model_->SetCallback(nullptr);
    model_->Release();
    UtilTZ::Network::SetTransport(UtilTZ::Network::Transport());
    // Drops deliveries that were never run, releasing what they hold.
    UtilTZ::Async::MainThread::Detach();
  }
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  UtilTZ::Model::PageServiceGetPageModel* model() const { return model_; }

 private:
  UtilTZ::Model::PageServiceGetPageModel* model_ = nullptr;
};

// Every exchange served with a body, and every ask answered with a response.
bool CheckAnswers(const FileTransport& transport, const HostCallback& callback,
                  std::size_t asksAccepted, bool settled, int timeoutMs) {
  bool ok = true;
  const std::vector<ServedExchange> served = transport.Served();
  for (const ServedExchange& exchange : served) {
    if (!exchange.error.empty()) {
      Fail("request " + std::to_string(exchange.requestId) + ": " + exchange.error);
      ok = false;
    }
  }
  if (!settled) {
    Fail("no answer to every ask within " + std::to_string(timeoutMs) + " ms (" +
         std::to_string(callback.Responses().size()) + " of " + std::to_string(asksAccepted) +
         " delivered)");
    return false;
  }
  // The model has stopped requesting: an exchange without a response was
  // dropped by the model.
  for (const ServedExchange& exchange : served) {
    bool delivered = false;
    for (const DeliveredResponse& response : callback.Responses()) {
      delivered = delivered || response.requestId == exchange.requestId;
    }
    if (!delivered && exchange.error.empty()) {
      Fail("request " + std::to_string(exchange.requestId) + " was answered with " + exchange.file +
           " but no response was delivered: the model delivers nothing for a body that does "
           "not parse as a com.velmora.tavlio.protocol.pb.PageResponse (it logs \"prase "
           "failed\" at level 4)");
      ok = false;
    }
  }
  return ok;
}

int Run(const HostOptions& options) {
  if (options.logLevelSet) {
    UtilTZ::Base::SetGlobalLogLevel(static_cast<UtilTZ::Base::TZLogLevel>(options.logLevel));
  }

  auto events = std::make_shared<HostEvents>();
  FileTransport transport(events);
  std::string file, error;
  if (!BodyFileFor(options, options.pageId, &file, &error)) {
    Fail(error);
    return kExitBadFile;
  }
  if (!transport.LoadBody(options.pageId, file, &error)) {
    Fail(error);
    return kExitBadFile;
  }

  // Declared before the session, so that it outlives the model's use of it.
  HostCallback callback(events);
  HostSession session(transport);
  UtilTZ::Model::PageServiceGetPageModel* model = session.model();
  model->SetCallback(&callback);

  HostRun run;
  run.pageId = options.pageId;
  run.parameters = BuildRequestParameters(options);
  run.needOffLine = options.needOffLine;
  run.requestFlag = options.requestFlag;
  run.callback = &callback;

  std::size_t accepted = 0;
  for (int i = 0; i < options.count; ++i) {
    AskResult ask;
    ask.result = static_cast<int>(
        model->Request(&ask.requestId, run.parameters, options.needOffLine, options.requestFlag));
    if (ask.result == 0 || ask.result == 2) ++accepted;
    run.asks.push_back(ask);
  }

  const bool settled = WaitUntilSettled(model, options.timeoutMs);
  if (!CheckAnswers(transport, callback, accepted, settled, options.timeoutMs)) {
    return kExitNotDelivered;
  }

  run.cachedPageContext = model->GetCachePageContextValue();
  run.requestedTotalPageCount = model->GetRequestedTotalPageCount();
  run.pageStore = CloneOf(PageStoreObject(options.pageId));
  if (options.removeOffline) {
    model->SetPageId(UtilTZ::Base::Utf8ToUtf16(options.pageId.c_str(), options.pageId.size()));
    model->RemoveOfflineModule();
    run.removedOffline = true;
    run.pageStoreAfterRemove = CloneOf(PageStoreObject(options.pageId));
  }

  if (!options.jsonOnly) {
    for (const std::string& line : SummaryLines(run, events->Lines())) {
      std::printf("%s\n", line.c_str());
    }
    std::printf("\n");
  }
  std::printf("%s\n", UtilTZ::Data::ToJson(BuildReport(run), 2).c_str());
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace
}  // namespace tzhost

int main(int argc, char** argv) {
  tzhost::HostOptions options;
  std::string error;
  if (!tzhost::ParseHostOptions(argc, argv, &options, &error)) {
    tzhost::Fail(error);
    return tzhost::kExitBadOption;
  }
  if (options.help) {
    std::printf("%s", tzhost::HostUsage().c_str());
    return tzhost::kExitOk;
  }
  return tzhost::Run(options);
}
