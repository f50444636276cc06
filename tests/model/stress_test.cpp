// Stress: two models ask for the same page over and over while the request
// manager's thread answers thousands of exchanges (some with bodies that do
// not parse), the host reads the page-context caches, calls
// RemoveOfflineModule and watches the page store; a third model and then one
// of the two are released while their responses are still on the way.
// Afterwards every ask of the model kept has been answered exactly once with
// its own response, a released model's host heard nothing after its
// Release (not even of a delivery on its way), the page store holds what
// the merge rules say, and no
// node, string or model is left behind. The sanitizer builds run this test too.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Model/DataLockGuard.h"
#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using UtilTZ::Async::MainThread;

constexpr char kPageId[] = "stress";
constexpr int kAsksPerModel = 1500;
constexpr int kAsksOfReleasedModel = 12;
// A bound for waits on the other thread, far above what the test needs; it
// only keeps a broken build from hanging.
constexpr std::chrono::seconds kPatience(120);

// The plan of ask number `seq`, known to the host and the transport alike.
bool IsOffline(int seq) { return seq % 3 == 0; }
bool BodyParses(int seq) { return seq % 29 != 7; }

// Modules of an online answer come from "m0".."m23"; an offline answer
// carries "off0".."off7" and one id of the online pool, so that offline
// modules are both replaced by online ones and removed.
std::vector<std::string> ModuleIds(int seq) {
  if (IsOffline(seq)) {
    return {"off" + std::to_string(seq % 8), "m" + std::to_string(seq % 24)};
  }
  return {"m" + std::to_string(seq * 7 % 24), "m" + std::to_string((seq * 7 + 5) % 24)};
}

// The reply to one exchange: parsed from what the model sent, so that the
// transport needs no state of its own.
UtilTZ::Network::TransportResponse Answer(const UtilTZ::Network::TransportRequest& request) {
  pb::PageRequest ask;
  UtilTZ::Network::TransportResponse reply;
  if (!ask.ParseFromString(request.body)) {
    reply.resultCode = 400;
    return reply;
  }
  const int seq = std::stoi(ask.page_params().at("seq"));
  if (!BodyParses(seq)) {
    reply.body.assign(9, '\xff');
    return reply;
  }
  pb::PageResponse page;
  page.set_has_next_page(true);
  (*page.mutable_page_context())["page_index"] = std::to_string(seq);
  (*page.mutable_page_context())["model"] = ask.page_params().at("model");
  (*page.mutable_page_context())["offline"] = request.needOffLine ? "1" : "0";
  for (const std::string& id : ModuleIds(seq)) {
    pb::Module* module = page.add_modules();
    module->set_id(id);
    module->add_sections()->set_section_id(id + "_section");
  }
  reply.body = page.SerializeAsString();
  return reply;
}

TZDataPtr AskTree(const std::string& model, int seq) {
  TZDataPtr tree = NewObject();
  tree->SetChild(
      "page_params",
      StringObject({{"page_id", kPageId}, {"model", model}, {"seq", std::to_string(seq)}})
          .Visitor());
  return tree;
}

// The host's side of one model: sends asks, keeps track of which ask each
// request id belongs to, and checks every callback against its ask.
class Host final : public UtilTZ::Model::ITZDataModelCallback {
 public:
  explicit Host(std::string name) : name_(std::move(name)) {}

  void Send(PageServiceGetPageModel* model, int seq) {
    int id = 0;
    const RequestModelResult result =
        model->Request(&id, AskTree(name_, seq), IsOffline(seq), false);
    if (result == RequestModelResult::Success) {
      ASSERT_TRUE(seqById_.emplace(id, seq).second) << "request id " << id << " given twice";
    } else {
      ASSERT_EQ(result, RequestModelResult::Pending);
      queued_.push_back(seq);
    }
    asked_.push_back(seq);
  }

  void OnResponse(UtilTZ::Model::ITZDataModelResponse* response) override {
    if (released_) ++responsesAfterRelease_;
    const auto found = seqById_.find(response->GetRequestId());
    ASSERT_NE(found, seqById_.end()) << name_ << ": response to an unknown request id";
    const int seq = found->second;
    EXPECT_TRUE(answered_.insert(seq).second) << name_ << ": ask " << seq << " answered twice";
    EXPECT_TRUE(BodyParses(seq)) << name_ << ": ask " << seq << " delivered an unparsable body";
    EXPECT_EQ(response->IsNeedOffLine(), IsOffline(seq));
    const TZDataPtr context = ChildOf(response->GetData(), "page_context");
    ASSERT_TRUE(context);
    EXPECT_EQ(StringOf(context, "page_index"), std::to_string(seq));
    EXPECT_EQ(StringOf(context, "model"), name_);
  }

  void OnPendingRequestStarted(int requestId) override {
    EXPECT_FALSE(released_) << name_ << ": a queued ask was sent after the release";
    ASSERT_FALSE(queued_.empty()) << name_ << ": a queued ask started that was never queued";
    // The host never asks from inside OnResponse, so each queued ask is sent.
    EXPECT_GT(requestId, 0);
    EXPECT_TRUE(seqById_.emplace(requestId, queued_.front()).second);
    queued_.pop_front();
  }

  // The asks this host sent whose bodies parse: each must have its response.
  std::set<int> ParsableAsks() const {
    std::set<int> asks;
    for (int seq : asked_) {
      if (BodyParses(seq)) asks.insert(seq);
    }
    return asks;
  }

  // The cache holds the page context of one of this model's online answers.
  void CheckCache(const PageServiceGetPageModel* model) const {
    const TZDataPtr cached = model->GetCachePageContextValue();
    if (!cached) return;
    EXPECT_EQ(StringOf(cached, "model"), name_);
    EXPECT_EQ(StringOf(cached, "offline"), "0");
  }

  // The host lets go of its model: from now on nothing may reach it.
  void Released() { released_ = true; }
  int ResponsesAfterRelease() const { return responsesAfterRelease_; }

  std::size_t QueuedCount() const { return queued_.size(); }
  const std::set<int>& Answered() const { return answered_; }

 private:
  std::string name_;
  std::map<int, int> seqById_;
  std::deque<int> queued_;
  std::vector<int> asked_;
  std::set<int> answered_;
  bool released_ = false;
  int responsesAfterRelease_ = 0;
};

class DroppingLogger final : public UtilTZ::Base::ILogger {
 public:
  void Write(const char*, int, const char*, const char*) override {}
  void WriteW(const char*, int, const char*, const wchar_t*) override {}
};

// Automatic exchanges on the request manager's own thread, the test thread
// as the main thread, and every log line formatted (on both threads).
class ModelStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainThread::Attach();
    tzplatform::testing::SetManualExchanges(false);
    tzplatform::testing::ResetRootData();
    UtilTZ::Base::SetLogger(&logger_);
    UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Trace);
    UtilTZ::Network::SetTransport(&Answer);
    nodesBefore_ = tzplatform::testing::LiveNodeCount();
    stringsBefore_ = tzplatform::testing::LiveStringCount();
  }

  void TearDown() override {
    // Should the test have stopped early, what is still on the way ends
    // here, while the hosts still exist.
    do {
      tzplatform::testing::WaitForIdleExchanges();
    } while (MainThread::RunPending() > 0 || tzplatform::testing::WaitingExchangeCount() > 0);
    UtilTZ::Network::SetTransport(UtilTZ::Network::Transport());
    UtilTZ::Base::SetLogger(nullptr);
    UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Warning);
    MainThread::Detach();
    tzplatform::testing::ResetRootData();
  }

  // Runs main-thread work until something arrives or a short while passes.
  static void Pump() {
    const std::size_t ran = MainThread::RunPending();
    if (ran == 0) {
      MainThread::RunUntil([] { return MainThread::PendingCount() > 0; },
                           std::chrono::milliseconds(5));
    }
  }

  // Walks the shared module array under its lock, as the merge and the
  // removal do: at no moment may one id be stored twice.
  static void CheckNoIdStoredTwice() {
    const TZDataPtr array = StoredModules(kPageId);
    if (!array) return;
    UtilTZ::Model::DataLockGuard lock(array);
    std::vector<StoredModule> modules = StoredModuleList(kPageId);
    std::set<std::string> ids;
    for (const StoredModule& m : modules) {
      EXPECT_TRUE(ids.insert(m.id).second) << "module " << m.id << " stored twice";
    }
  }

  Host hostA{"A"}, hostB{"B"}, hostC{"C"};
  std::size_t nodesBefore_ = 0;
  std::size_t stringsBefore_ = 0;

 private:
  DroppingLogger logger_;
};

TEST_F(ModelStressTest, ThousandsOfResponsesForOnePageFromTwoModels) {
  ModelPtr modelA = NewModel();
  // Models B and C are released while exchanges run.
  PageServiceGetPageModel* modelB = new PageServiceGetPageModel();
  modelA->SetCallback(&hostA);
  modelB->SetCallback(&hostB);
  modelA->SetPageId(L"stress");
  modelB->SetPageId(L"stress");

  int nextSeq = 0;
  auto send = [&](Host& host, PageServiceGetPageModel* model) { host.Send(model, nextSeq++); };

  // A burst first, so that the queue of model A is long for a while.
  for (int i = 0; i < 40; ++i) send(hostA, modelA);
  int sentA = 40, sentB = 0;
  bool releasedC = false;
  for (int round = 0; sentA < kAsksPerModel || sentB < kAsksPerModel; ++round) {
    // At most a few asks wait in each queue; the deliveries send them.
    while (sentA < kAsksPerModel && hostA.QueuedCount() < 3) {
      send(hostA, modelA);
      ++sentA;
    }
    while (sentB < kAsksPerModel && hostB.QueuedCount() < 3) {
      send(hostB, modelB);
      ++sentB;
    }
    if (!releasedC && sentB >= kAsksPerModel / 2) {
      // Model C: asks sent and queued, then the host lets go of it at once.
      PageServiceGetPageModel* modelC = new PageServiceGetPageModel();
      modelC->SetCallback(&hostC);
      for (int i = 0; i < kAsksOfReleasedModel; ++i) send(hostC, modelC);
      hostC.Released();
      modelC->Release();
      releasedC = true;
    }
    hostA.CheckCache(modelA);
    hostB.CheckCache(modelB);
    if (round % 8 == 0) {
      PageServiceGetPageModel* remover = round % 16 == 0 ? modelA.p : modelB;
      remover->RemoveOfflineModule();
    }
    if (round % 64 == 0) CheckNoIdStoredTwice();
    Pump();
  }
  // Model B goes while its last asks are still on the way.
  hostB.Released();
  modelB->Release();

  ASSERT_TRUE(MainThread::RunUntil(
      [&] { return !modelA->IsRequesting() && !modelA->HasTaskPending(); }, kPatience));
  // What the released models still had on its way ends too.
  do {
    tzplatform::testing::WaitForIdleExchanges();
  } while (MainThread::RunPending() > 0 || tzplatform::testing::WaitingExchangeCount() > 0);

  // Every ask of model A whose body parses was answered once with its own
  // response. The released models answered only asks that parse, and their
  // hosts heard nothing after letting go.
  EXPECT_EQ(hostA.Answered(), hostA.ParsableAsks());
  EXPECT_EQ(hostA.QueuedCount(), 0u);
  for (const Host* released : {&hostB, &hostC}) {
    const std::set<int> parsable = released->ParsableAsks();
    EXPECT_TRUE(std::includes(parsable.begin(), parsable.end(), released->Answered().begin(),
                              released->Answered().end()));
    EXPECT_EQ(released->ResponsesAfterRelease(), 0);
  }
  EXPECT_GE(hostB.Answered().size(), static_cast<std::size_t>(kAsksPerModel / 2));

  // The last cached context is an online answer of model A, and the page
  // count was read from it.
  {
    const TZDataPtr cached = modelA->GetCachePageContextValue();
    ASSERT_TRUE(cached);
    hostA.CheckCache(modelA);
    EXPECT_EQ(std::to_string(modelA->GetRequestedTotalPageCount()), StringOf(cached, "page_index"));
  }

  // An id that came online at least once stays, online, exactly once; after a
  // last RemoveOfflineModule no offline module is left, whatever the order
  // of merges and removals was.
  modelA->RemoveOfflineModule();
  std::set<std::string> expectedIds;
  // Online ids come from the answers of model A (which cover the whole
  // online pool) and from the answers of the released models.
  std::set<int> merged = hostA.Answered();
  merged.insert(hostB.Answered().begin(), hostB.Answered().end());
  merged.insert(hostC.Answered().begin(), hostC.Answered().end());
  for (int seq : merged) {
    if (IsOffline(seq)) continue;
    for (const std::string& id : ModuleIds(seq)) expectedIds.insert(id);
  }
  std::vector<StoredModule> expected;
  for (const std::string& id : expectedIds) expected.push_back(StoredModule{id, false});
  std::vector<StoredModule> stored = StoredModuleList(kPageId);
  std::sort(stored.begin(), stored.end(),
            [](const StoredModule& a, const StoredModule& b) { return a.id < b.id; });
  EXPECT_EQ(stored, expected);

  // Nothing outlives the models and the page store.
  modelA.Release();
  tzplatform::testing::WaitForIdleExchanges();
  MainThread::RunPending();
  tzplatform::testing::ResetRootData();
  EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodesBefore_);
  EXPECT_EQ(tzplatform::testing::LiveStringCount(), stringsBefore_);
}

}  // namespace
}  // namespace tzmodeltest
