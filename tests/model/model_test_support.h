// Test support for the page model: a fixture that drives the request
// manager and the main thread by hand, a capturing logger, a recording host
// callback, a scripted transport, a model whose destruction can be watched,
// and builders of parameter trees and page responses.
#ifndef TZ_TESTS_MODEL_MODEL_TEST_SUPPORT_H_
#define TZ_TESTS_MODEL_MODEL_TEST_SUPPORT_H_

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Model/ITZDataModelCallback.h"
#include "Model/PageModelLog.h"
#include "Model/PageServiceGetPageModel.h"
#include "platform/atl/bstr.h"
#include "platform/atl/ccombstr.h"
#include "platform/atl/ccomptr.h"
#include "platform/atl/testing/bstr_controls.h"
#include "platform/channel/logger.h"
#include "platform/channel/main_thread.h"
#include "platform/channel/text_conversion.h"
#include "platform/data/data_manager.h"
#include "platform/data/data_ptr.h"
#include "platform/data/request_manager.h"
#include "platform/data/string_adapter.h"
#include "platform/data/testing/data_controls.h"
#include "platform/data/testing/exchange_controls.h"
#include "service/page_rpc.pb.h"
#include "tests/support/tree_access.h"

namespace tzmodeltest {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Model::PageServiceGetPageModel;
using UtilTZ::Model::RequestModelResult;
using tztest::BoolOf;
using tztest::ChildOf;
using tztest::StringOf;
// The model's log lines, named as in its log table (Log::kLineModulesSize).
namespace Log = UtilTZ::Model::PageModelLog;

// ---------------------------------------------------------------- logging

struct LogLine {
  std::string file;
  int line = 0;
  std::string function;
  std::string text;  // UTF-8
  bool wide = false;
};

class CapturingLogger final : public UtilTZ::Base::ILogger {
 public:
  void Write(const char* file, int line, const char* function, const char* text) override {
    Add(LogLine{file, line, function, text, false});
  }
  void WriteW(const char* file, int line, const char* function, const wchar_t* text) override {
    Add(LogLine{file, line, function, UtilTZ::Base::Utf16ToUtf8(text), true});
  }

  std::vector<LogLine> Lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  std::vector<LogLine> LinesAt(int line) const {
    std::vector<LogLine> found;
    for (const LogLine& l : Lines()) {
      if (l.line == line) found.push_back(l);
    }
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
  }

 private:
  void Add(LogLine line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(std::move(line));
  }

  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// ---------------------------------------------------------------- host side

struct CallbackEvent {
  enum Kind { Response, PendingStarted };
  Kind kind = Response;
  int requestId = 0;
  int resultCode = 0;
  bool needOffLine = false;
  TZDataPtr data;
  std::string modelName;  // UTF-8
  bool requestingDuring = false;
};

inline bool operator==(const CallbackEvent& a, const CallbackEvent& b) {
  return a.kind == b.kind && a.requestId == b.requestId;
}

inline CallbackEvent ResponseEvent(int requestId) {
  CallbackEvent e;
  e.requestId = requestId;
  return e;
}
inline CallbackEvent StartedEvent(int requestId) {
  CallbackEvent e;
  e.kind = CallbackEvent::PendingStarted;
  e.requestId = requestId;
  return e;
}

inline void PrintTo(const CallbackEvent& e, std::ostream* os) {
  *os << (e.kind == CallbackEvent::Response ? "OnResponse(" : "OnPendingRequestStarted(")
      << e.requestId << ")";
}

// Records every call, in order; `onResponse` runs inside OnResponse.
class RecordingCallback final : public UtilTZ::Model::ITZDataModelCallback {
 public:
  explicit RecordingCallback(PageServiceGetPageModel* model = nullptr) : model_(model) {}

  void OnResponse(UtilTZ::Model::ITZDataModelResponse* response) override {
    CallbackEvent e;
    e.requestId = response->GetRequestId();
    e.resultCode = response->GetResultCode();
    e.needOffLine = response->IsNeedOffLine();
    e.data = response->GetData();
    ATL::CComBSTR name;  // freed on every way out, as a host's should be
    response->GetModelName(&name);
    if (name.m_str != nullptr) e.modelName = UtilTZ::Base::Utf16ToUtf8(name.m_str, name.Length());
    e.requestingDuring = model_ != nullptr && model_->IsRequesting();
    events.push_back(e);
    if (onResponse) onResponse(response);
  }
  void OnPendingRequestStarted(int requestId) override {
    events.push_back(StartedEvent(requestId));
  }

  std::vector<CallbackEvent> events;
  std::function<void(UtilTZ::Model::ITZDataModelResponse*)> onResponse;

 private:
  PageServiceGetPageModel* model_;
};

// A host callback on the heap whose calls are recorded in a list that
// outlives it, so that a test can free it right after letting go of the
// model. With `releaseInResponse` it lets go (and frees itself) inside
// OnResponse.
class LeavingHost final : public UtilTZ::Model::ITZDataModelCallback {
 public:
  LeavingHost(std::vector<CallbackEvent>* heard, PageServiceGetPageModel* model,
              bool releaseInResponse)
      : heard_(heard), model_(model), releaseInResponse_(releaseInResponse) {}

  void OnResponse(UtilTZ::Model::ITZDataModelResponse* response) override {
    heard_->push_back(ResponseEvent(response->GetRequestId()));
    if (!releaseInResponse_) return;
    model_->Release();
    delete this;  // nothing of the callback is used afterwards
  }
  void OnPendingRequestStarted(int requestId) override {
    heard_->push_back(StartedEvent(requestId));
  }

 private:
  std::vector<CallbackEvent>* heard_;
  PageServiceGetPageModel* model_;
  bool releaseInResponse_;
};

// Runs `action` (once) when a log line with `text` in it is written, on the
// thread that writes it.
class TriggerLogger final : public UtilTZ::Base::ILogger {
 public:
  void Write(const char*, int, const char*, const char* text) override { Check(text); }
  void WriteW(const char*, int, const char*, const wchar_t* text) override {
    Check(UtilTZ::Base::Utf16ToUtf8(text));
  }
  void Arm(std::string text, std::function<void()> action) {
    std::lock_guard<std::mutex> hold(mutex_);
    text_ = std::move(text);
    action_ = std::move(action);
  }

 private:
  void Check(const std::string& line) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!action_ || line.find(text_) == std::string::npos) return;
      action = std::move(action_);
      action_ = nullptr;
    }
    action();
  }
  std::mutex mutex_;
  std::string text_;
  std::function<void()> action_;
};

// ---------------------------------------------------------------- transport

// Answers each exchange with the next scripted reply (an empty body with
// result code 0 when none is left) and keeps what it was sent.
class ScriptedTransport {
 public:
  struct Reply {
    int resultCode = 0;
    std::string body;
  };

  ScriptedTransport() {
    UtilTZ::Network::SetTransport(
        [this](const UtilTZ::Network::TransportRequest& request) { return Serve(request); });
  }
  ~ScriptedTransport() { UtilTZ::Network::SetTransport(UtilTZ::Network::Transport()); }

  void Add(std::string body, int resultCode = 0) {
    std::lock_guard<std::mutex> hold(mutex_);
    replies_.push_back(Reply{resultCode, std::move(body)});
  }
  void Add(const pb::PageResponse& response, int resultCode = 0) {
    Add(response.SerializeAsString(), resultCode);
  }
  // Forgets the replies left and the requests kept.
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    replies_.clear();
    requests_.clear();
  }
  // Runs on the request manager's thread while an exchange is under way.
  void During(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    during_ = std::move(hook);
  }

  std::vector<UtilTZ::Network::TransportRequest> Requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  // The PageRequest of each exchange, parsed from the body sent.
  std::vector<pb::PageRequest> PageRequests() const {
    std::vector<pb::PageRequest> parsed;
    for (const auto& r : Requests()) {
      pb::PageRequest message;
      EXPECT_TRUE(message.ParseFromString(r.body));
      parsed.push_back(message);
    }
    return parsed;
  }
  // The "page_id" of each request sent, in order.
  std::vector<std::string> PageIds() const {
    std::vector<std::string> ids;
    for (const pb::PageRequest& r : PageRequests()) {
      const auto found = r.page_params().find("page_id");
      ids.push_back(found != r.page_params().end() ? found->second : "<none>");
    }
    return ids;
  }

 private:
  UtilTZ::Network::TransportResponse Serve(const UtilTZ::Network::TransportRequest& request) {
    std::function<void()> hook;
    UtilTZ::Network::TransportResponse response;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      requests_.push_back(request);
      if (!replies_.empty()) {
        response.resultCode = replies_.front().resultCode;
        response.body = replies_.front().body;
        replies_.pop_front();
      }
      hook = during_;
    }
    if (hook) hook();
    return response;
  }

  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<UtilTZ::Network::TransportRequest> requests_;
  std::function<void()> during_;
};

// ---------------------------------------------------------------- models

struct LifeRecord {
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyedOnMainThread{false};
  std::atomic<std::size_t> askedBeforeTheEnd{0};  // of a ProbeModel
};

// A model that reports its destruction, and nothing else of its own: safe to
// release at any moment, from any thread.
class WatchedModel : public PageServiceGetPageModel {
 public:
  explicit WatchedModel(LifeRecord* record) : record_(record) {}

 protected:
  ~WatchedModel() override {
    record_->destroyedOnMainThread = UtilTZ::Async::MainThread::IsMainThread();
    record_->destroyed = true;
  }

 private:
  LifeRecord* record_;
};

// A model derived as a host may derive it: members of its own, which its own
// function (Ask, called on the main thread) and its destructor use, and a
// destructor that takes and drops a reference of itself. Like any model it
// may be released at any moment, from any thread.
class ProbeModel : public PageServiceGetPageModel {
 public:
  explicit ProbeModel(LifeRecord* record) : record_(record) {}

  // Request, with the page asked for kept by the derived class.
  RequestModelResult Ask(int* requestId, const TZDataPtr& params, const std::string& page,
                         bool needOffLine) {
    asked_.push_back(page);
    return Request(requestId, params, needOffLine, false);
  }
  const std::vector<std::string>& Asked() const { return asked_; }

 protected:
  ~ProbeModel() override {
    // A reference taken while the object is being destroyed ends nothing.
    ATL::CComPtr<ProbeModel> self(this);
    self.Release();
    record_->destroyedOnMainThread = UtilTZ::Async::MainThread::IsMainThread();
    record_->askedBeforeTheEnd = asked_.size();
    record_->destroyed = true;
  }

 private:
  LifeRecord* record_;
  std::vector<std::string> asked_;
};

using ModelPtr = ATL::CComPtr<PageServiceGetPageModel>;

inline ModelPtr NewModel() {
  ModelPtr model;
  model.Attach(new PageServiceGetPageModel());
  return model;
}

// ---------------------------------------------------------------- trees

inline TZDataPtr NewObject() { return UtilTZ::Data::TZObjectDataGenerator::New(); }

// Wide text keeps embedded NULs in the stored value.
inline void PutString(const TZDataPtr& node, const char* key, const std::wstring& value) {
  UtilTZ::Data::TZStringAdapterProxy text(value.data(), value.size());
  node->SetString(key, text.GetStringAdapter());
}
inline void PutString(const TZDataPtr& node, const char* key, const std::string& utf8) {
  UtilTZ::Data::TZStringAdapterProxy text(utf8.c_str());
  node->SetString(key, text.GetStringAdapter());
}

inline TZDataPtr StringObject(const std::vector<std::pair<std::string, std::string>>& entries) {
  TZDataPtr node = NewObject();
  for (const auto& e : entries) PutString(node, e.first.c_str(), e.second);
  return node;
}

// A parameter tree whose "page_params" holds only "page_id".
inline TZDataPtr PageParams(const std::string& pageId) {
  TZDataPtr tree = NewObject();
  tree->SetChild("page_params", StringObject({{"page_id", pageId}}).Visitor());
  return tree;
}

inline TZDataPtr Root() {
  TZDataPtr root;
  UtilTZ::Data::GetTZDataManagerModule()->GetRootData(&root.Visitor());
  return root;
}

// The module array of a page in the store (empty handle when there is none).
inline TZDataPtr StoredModules(const std::string& pageId) {
  return ChildOf(ChildOf(Root(), pageId.c_str()), "modules");
}

struct StoredModule {
  std::string id;
  bool offline;
  bool operator==(const StoredModule& o) const { return id == o.id && offline == o.offline; }
};

inline void PrintTo(const StoredModule& m, std::ostream* os) {
  *os << m.id << (m.offline ? "(offline)" : "(online)");
}

inline std::vector<StoredModule> StoredModuleList(const std::string& pageId) {
  std::vector<StoredModule> list;
  const TZDataPtr array = StoredModules(pageId);
  if (!array) return list;
  unsigned count = 0;
  array->GetCount(&count);
  for (unsigned i = 0; i < count; ++i) {
    TZDataPtr module;
    array->GetChildAt(i, &module.Visitor());
    list.push_back(StoredModule{StringOf(module, "id"), BoolOf(module, "IsModuleNeedOffLine")});
  }
  return list;
}

inline TZDataPtr StoredModuleAt(const std::string& pageId, unsigned index) {
  TZDataPtr module;
  StoredModules(pageId)->GetChildAt(index, &module.Visitor());
  return module;
}

// ---------------------------------------------------------------- responses

inline pb::PageResponse ResponseWithModules(const std::vector<std::string>& ids) {
  pb::PageResponse response;
  for (const std::string& id : ids) response.add_modules()->set_id(id);
  return response;
}

// ---------------------------------------------------------------- fixture

// Attaches the test thread as the main thread and runs exchanges only when a
// test asks for them; restores the platform's global state afterwards.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UtilTZ::Async::MainThread::Attach();
    tzplatform::testing::SetManualExchanges(true);
    tzplatform::testing::SetRootDataMissing(false);
    tzplatform::testing::ResetRootData();
    UtilTZ::Base::SetLogger(&logger);
  }

  void TearDown() override {
    tzplatform::testing::ClearNodeCreationFailures();
    tzplatform::testing::FailNextBstrAllocations(0);
    tzplatform::testing::SetRootDataMissing(false);
    Drain();
    UtilTZ::Network::SetTransport(UtilTZ::Network::Transport());
    UtilTZ::Base::SetLogger(nullptr);
    UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Warning);
    tzplatform::testing::SetManualExchanges(false);
    UtilTZ::Async::MainThread::Detach();
    tzplatform::testing::ResetRootData();
  }

  // Runs every exchange and main-thread function left, so that no model of
  // this test outlives it.
  static void Drain() {
    for (;;) {
      const bool exchanged = tzplatform::testing::RunNextExchange();
      const std::size_t ran = UtilTZ::Async::MainThread::RunPending();
      if (!exchanged && ran == 0) return;
    }
  }

  // Sends an ask that must go out at once; returns its request id.
  static int Send(PageServiceGetPageModel* model, const TZDataPtr& params, bool needOffLine = false,
                  bool requestFlag = false) {
    int id = 0;
    EXPECT_EQ(model->Request(&id, params, needOffLine, requestFlag), RequestModelResult::Success);
    EXPECT_GT(id, 0);
    return id;
  }

  // Runs the oldest exchange (its OnFinish included), then the main thread.
  static void Exchange() {
    ASSERT_TRUE(tzplatform::testing::RunNextExchange());
    UtilTZ::Async::MainThread::RunPending();
  }

  CapturingLogger logger;
  ScriptedTransport transport;
};

// A model watched for its end, with a LeavingHost as its callback, and a
// TriggerLogger that is given every line of the model.
class LeavingHostTest : public ModelTest {
 protected:
  void SetUpLeavingHost(bool releaseInResponse) {
    UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
    UtilTZ::Base::SetLogger(&trigger);
    model = new WatchedModel(&record);
    host = new LeavingHost(&heard, model, releaseInResponse);
    model->SetCallback(host);
  }

  LifeRecord record;
  std::vector<CallbackEvent> heard;
  std::size_t heardAtRelease = 0;
  PageServiceGetPageModel* model = nullptr;
  LeavingHost* host = nullptr;
  TriggerLogger trigger;
};

}  // namespace tzmodeltest

#endif  // TZ_TESTS_MODEL_MODEL_TEST_SUPPORT_H_
