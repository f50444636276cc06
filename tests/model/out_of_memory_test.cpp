// Memory running out in the platform's calls into the model: OnFinish on a
// plain thread, with no catch around it, and the delivery on the main
// thread, each with the k-th allocation of that thread failing, for every k.
// No exception leaves either call; a response that cannot be handled is a
// lost response (one level-4 line, no OnResponse, the model stops
// requesting), a delivered one is whole, the page store holds all of a
// response's modules or none, a response lost before its modules were
// stored leaves the cached page context and the page count as they were,
// no queued ask is lost, and nothing leaks. Then RemoveOfflineModule, the
// host's own call, with an allocation of the main thread failing.
#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Model/PBMeesageTZRequestTask.h"
#include "platform/channel/buffer.h"
#include "tests/model/model_test_support.h"
#include "tests/platform/failing_allocator.h"
#include "tests/support/fake_network_response.h"
#include "tests/support/page_body_generator.h"
#include "tests/support/tree_json.h"

namespace tzmodeltest {
namespace {

using PageTask = UtilTZ::Network::PBMeesageTZRequestTask<pb::PageRequest>;
using UtilTZ::Async::MainThread;

constexpr char kPageId[] = "oom";
// Far above the allocations of one call; only keeps a broken build from
// sweeping for ever.
constexpr std::size_t kMaxFailurePoints = 200000;

// A real page of about 4 KB, with its distinct module ids.
struct Page {
  std::string body;
  std::vector<std::string> moduleIds;
};

const Page& TestPage() {
  static const Page page = [] {
    Page p;
    const pb::PageResponse message = tzbench::GeneratePage(4096, 7);
    p.body = tzbench::SerializeDeterministic(message);
    for (const pb::Module& module : message.modules()) {
      if (std::find(p.moduleIds.begin(), p.moduleIds.end(), module.id()) == p.moduleIds.end()) {
        p.moduleIds.push_back(module.id());
      }
    }
    return p;
  }();
  return page;
}

// `tree` without the corner copies of mark-label maps: a copy that memory
// did not suffice for is a null corner, as the platform's Clone reports it,
// not a lost response.
nlohmann::json WithoutCorners(nlohmann::json tree) {
  if (tree.is_object()) {
    for (auto it = tree.begin(); it != tree.end(); ++it) {
      if (it.key() == "mark_label_list_map" && it->is_object()) {
        for (const char* corner : {"MarkLabelTopLeft", "MarkLabelTopRight", "MarkLabelBottomLeft",
                                   "MarkLabelBottomRight"}) {
          it->erase(corner);
        }
      }
      *it = WithoutCorners(std::move(*it));
    }
  } else if (tree.is_array()) {
    for (auto& element : tree) element = WithoutCorners(std::move(element));
  }
  return tree;
}

// A finished exchange of a page task for `pageId` with `body`, for calling
// OnFinish by hand.
class HandExchange {
 public:
  HandExchange(const char* pageId, const std::string& body, int requestId)
      : task_(MakeTask(pageId)), body_(MakeBody(body)), response_(task_, body_, requestId) {}

  UtilTZ::Network::ITZNetworkResponse* response() { return &response_; }

 private:
  static ATL::CComPtr<PageTask> MakeTask(const char* pageId) {
    ATL::CComPtr<PageTask> task;
    task.Attach(new PageTask());
    auto request = std::make_shared<pb::PageRequest>();
    (*request->mutable_page_params())["page_id"] = pageId;
    task->SetRequest(request);
    return task;
  }
  static ATL::CComPtr<UtilTZ::Base::IBuffer> MakeBody(const std::string& body) {
    ATL::CComPtr<UtilTZ::Base::IBuffer> buffer;
    buffer.Attach(UtilTZ::Base::CreateBuffer(body.data(), body.size()));
    return buffer;
  }

  ATL::CComPtr<PageTask> task_;
  ATL::CComPtr<UtilTZ::Base::IBuffer> body_;
  tztest::FakeNetworkResponse response_;
};

// The response delivered before the one under test: no modules, and a page
// context of its own with a "page_index" that the test page never has.
constexpr int kPriorPageIndex = 42;

const std::string& PriorBody() {
  static const std::string body = [] {
    pb::PageResponse message;
    (*message.mutable_page_context())["page_index"] = std::to_string(kPriorPageIndex);
    (*message.mutable_page_context())["cursor"] = "prior";
    return message.SerializeAsString();
  }();
  return body;
}

// The cached page context and the page count before the call under test.
struct CacheState {
  TZDataPtr cache;
  int pageCount = 0;
};

CacheState CacheOf(const PageServiceGetPageModel& model) {
  return CacheState{model.GetCachePageContextValue(), model.GetRequestedTotalPageCount()};
}

std::vector<std::string> StoredIds() {
  std::vector<std::string> ids;
  for (const StoredModule& m : StoredModuleList(kPageId)) ids.push_back(m.id);
  return ids;
}

// What one run showed, for the checks that every run must pass.
struct Outcome {
  bool failed = false;  // the allocation failure happened
  bool delivered = false;
  nlohmann::json result;               // the delivered page result object
  nlohmann::json store;                // the page's module array afterwards
  std::vector<std::string> storedIds;  // ids of the page's modules
  std::size_t lostLines = 0;           // "response lost" and "delivery failed"
  nlohmann::json cache;                // the cached page context afterwards
  bool sameCache = false;              // the same node as before the call
  int pageCount = 0;
  int pageCountBefore = 0;
};

class OutOfMemoryTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_FALSE(TestPage().moduleIds.empty());
    nodesBefore = tzplatform::testing::LiveNodeCount();
    stringsBefore = tzplatform::testing::LiveStringCount();
  }

  // Everything of the run is gone: the model, its trees and the store.
  void ExpectNothingLeft(const LifeRecord& life) {
    Drain();
    EXPECT_TRUE(life.destroyed);
    EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
    tzplatform::testing::ResetRootData();
    EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodesBefore);
    EXPECT_EQ(tzplatform::testing::LiveStringCount(), stringsBefore);
    logger.Clear();
  }

  Outcome Observe(const RecordingCallback& callback, bool failed,
                  const PageServiceGetPageModel& model, const CacheState& before) {
    Outcome o;
    o.failed = failed;
    const CacheState after = CacheOf(model);
    o.cache = tztest::TreeJson(after.cache);
    o.sameCache = after.cache == before.cache;
    o.pageCount = after.pageCount;
    o.pageCountBefore = before.pageCount;
    for (const CallbackEvent& e : callback.events) {
      if (e.kind != CallbackEvent::Response) continue;
      o.delivered = true;
      o.result = tztest::TreeJson(e.data);
    }
    o.store = tztest::TreeJson(StoredModules(kPageId));
    o.storedIds = StoredIds();
    o.lostLines = logger.LinesAt(Log::kLineResponseLost).size() +
                  logger.LinesAt(Log::kLineDeliveryFailed).size();
    return o;
  }

  // What every run must show, against the run without a failure.
  static void ExpectSound(const Outcome& o, const Outcome& clean, std::size_t k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " failed");
    if (o.delivered) {
      // Delivered means whole: the same tree and the same store.
      EXPECT_EQ(o.result, clean.result);
      EXPECT_EQ(WithoutCorners(o.store), WithoutCorners(clean.store));
      EXPECT_EQ(o.lostLines, 0u);
    } else {
      // Lost: at most one line tells of it, and the store has all the
      // response's modules (a failure after the merge) or none.
      EXPECT_LE(o.lostLines, 1u);
      EXPECT_TRUE(o.storedIds.empty() || WithoutCorners(o.store) == WithoutCorners(clean.store))
          << o.store.dump();
    }
    if (LostBeforeTheStore(o)) {
      // The cache and the count as they were: a host that asks for the
      // next page with the cached context does not skip the lost one.
      EXPECT_TRUE(o.sameCache) << o.cache.dump();
      EXPECT_EQ(o.pageCount, o.pageCountBefore);
    } else if (o.cache.is_null()) {
      // Memory did not suffice for the cache's copy of the page context:
      // the cache holds what was made, nothing, and the count stays.
      EXPECT_EQ(o.pageCount, o.pageCountBefore);
    } else {
      EXPECT_EQ(o.cache, clean.cache);
      EXPECT_EQ(o.pageCount, clean.pageCount);
    }
  }

  static bool LostBeforeTheStore(const Outcome& o) { return !o.delivered && o.storedIds.empty(); }

  // OnFinish called the way the platform calls it: on a thread of its own,
  // which has no catch above it (an exception out of OnFinish would end the
  // process there; here it is caught only to fail the test readably). With
  // `modulesRefused`, the page's "modules" is not an array, so that the
  // merge stores nothing.
  void SweepOnFinish(bool modulesRefused);

  std::size_t nodesBefore = 0;
  std::size_t stringsBefore = 0;
};

void OutOfMemoryTest::SweepOnFinish(bool modulesRefused) {
  Outcome clean;
  std::size_t lost = 0;
  std::size_t lostBeforeTheStore = 0;
  std::size_t k = 0;
  for (;; ++k) {
    ASSERT_LT(k, kMaxFailurePoints);
    LifeRecord life;
    auto* model = new WatchedModel(&life);
    RecordingCallback callback(model);
    model->SetCallback(&callback);
    // The test stands in for the request manager: its own exchanges go.
    Send(model, PageParams("prior"));
    UtilTZ::Network::TZRequestManagerProxy().Remove(model);
    {
      HandExchange prior("prior", PriorBody(), 6);
      model->OnFinish(prior.response());
      MainThread::RunPending();
    }
    ASSERT_EQ(callback.events.size(), 1u);
    callback.events.clear();
    Send(model, PageParams(kPageId));
    UtilTZ::Network::TZRequestManagerProxy().Remove(model);
    CacheState before = CacheOf(*model);
    ASSERT_EQ(before.pageCount, kPriorPageIndex);

    if (modulesRefused) {
      TZDataPtr page = NewObject();
      PutString(page, "modules", std::string("not an array"));
      Root()->SetChild(kPageId, page.Visitor());
    }
    HandExchange exchange(kPageId, TestPage().body, 7);

    bool failed = false;
    bool escaped = false;
    const bool sweeping = k > 0;
    std::thread platform([&] {
      // Every node and string its own allocation, so that each can fail.
      tzplatform::testing::SetBlockPerSlab(true);
      if (sweeping) tztest::FailAllocation(k - 1);
      try {
        model->OnFinish(exchange.response());
      } catch (...) {
        escaped = true;
      }
      failed = tztest::Disarm();
      tzplatform::testing::SetBlockPerSlab(false);
    });
    platform.join();
    EXPECT_FALSE(escaped) << "allocation " << k - 1 << ": an exception left OnFinish";
    MainThread::RunPending();

    const Outcome o = Observe(callback, failed, *model, before);
    before = CacheState();
    if (!sweeping) {
      ASSERT_TRUE(o.delivered);
      EXPECT_EQ(o.storedIds, modulesRefused ? std::vector<std::string>() : TestPage().moduleIds);
      EXPECT_NE(o.pageCount, kPriorPageIndex);
      clean = o;
    } else {
      ExpectSound(o, clean, k - 1);
      if (!o.delivered) ++lost;
      if (LostBeforeTheStore(o)) ++lostBeforeTheStore;
    }
    // Not requesting any more, and the next ask goes out at once.
    EXPECT_FALSE(model->IsRequesting());
    Send(model, PageParams("next"));
    model->Release();
    callback.events.clear();  // the trees it kept
    ExpectNothingLeft(life);
    if (sweeping && !failed) break;  // a run without a failure: every point was tried
  }
  EXPECT_GT(lost, 0u);
  EXPECT_GT(lostBeforeTheStore, 0u);
  ::testing::Test::RecordProperty("failure_points", static_cast<int>(k - 1));
  ::testing::Test::RecordProperty("responses_lost", static_cast<int>(lost));
}

TEST_F(OutOfMemoryTest, OnFinishOnAPlainThread) { SweepOnFinish(false); }

// Its modules never reach the store: a response lost anywhere leaves the
// cache and the count as they were.
TEST_F(OutOfMemoryTest, OnFinishOnAPlainThreadWithTheModulesRefused) { SweepOnFinish(true); }

// The delivery, with an ask queued behind it, as the main thread's
// dispatcher runs it: no catch above it either. The queued ask is never
// lost: it goes out after this delivery or, when it could not be sent,
// after the next one.
TEST_F(OutOfMemoryTest, DeliveryOnTheMainThread) {
  Outcome clean;
  std::size_t k = 0;
  for (;; ++k) {
    ASSERT_LT(k, kMaxFailurePoints);
    transport.Add(TestPage().body);
    LifeRecord life;
    auto* model = new WatchedModel(&life);
    RecordingCallback callback(model);
    model->SetCallback(&callback);
    Send(model, PageParams(kPageId));
    int queued = 0;
    EXPECT_EQ(model->Request(&queued, PageParams("queued"), false, false),
              RequestModelResult::Pending);
    ASSERT_TRUE(tzplatform::testing::RunNextExchange());
    CacheState before = CacheOf(*model);

    const bool sweeping = k > 0;
    tzplatform::testing::SetBlockPerSlab(true);
    if (sweeping) tztest::FailAllocation(k - 1);
    EXPECT_NO_THROW(MainThread::RunPending());
    const bool failed = tztest::Disarm();
    tzplatform::testing::SetBlockPerSlab(false);

    const Outcome o = Observe(callback, failed, *model, before);
    before = CacheState();
    if (!sweeping) {
      ASSERT_TRUE(o.delivered);
      clean = o;
    } else {
      ExpectSound(o, clean, k - 1);
    }
    // The queued ask went out, or waits as the oldest for the next delivery.
    if (!model->IsRequesting()) {
      EXPECT_TRUE(model->HasTaskPending());
      Send(model, PageParams("next"));
    }
    Drain();
    const std::vector<std::string> sent = transport.PageIds();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "queued"), 1) << "allocation " << k - 1;
    EXPECT_FALSE(model->HasTaskPending());
    model->Release();
    callback.events.clear();
    ExpectNothingLeft(life);
    transport.Clear();
    if (sweeping && !failed) break;
  }
  ::testing::Test::RecordProperty("failure_points", static_cast<int>(k - 1));
}

// RemoveOfflineModule, the host's own call, with the k-th allocation of the
// main thread failing: it passes the exception on having changed nothing,
// or it has removed every offline module.
TEST_F(OutOfMemoryTest, RemoveOfflineModuleChangesAllOrNothing) {
  ModelPtr model = NewModel();
  model->SetPageId(L"removal");
  for (std::size_t k = 0;; ++k) {
    ASSERT_LT(k, kMaxFailurePoints);
    // Offline modules first, as an offline response and then an online one
    // leave them, and one in between.
    TZDataPtr array = UtilTZ::Data::TZArrayDataGenerator::New();
    for (int i = 0; i < 60; ++i) {
      TZDataPtr module = StringObject({{"id", "m" + std::to_string(i)}});
      module->SetBool("IsModuleNeedOffLine", i < 30 || i == 45);
      array->AppendChild(module.Visitor());
    }
    TZDataPtr page = NewObject();
    page->SetChild("modules", array.Visitor());
    Root()->SetChild("removal", page.Visitor());
    const nlohmann::json before = tztest::TreeJson(array);
    nlohmann::json online = nlohmann::json::array();
    for (const nlohmann::json& module : before) {
      if (!module["IsModuleNeedOffLine"].get<bool>()) online.push_back(module);
    }

    bool threw = false;
    tzplatform::testing::SetBlockPerSlab(true);
    tztest::FailAllocation(k);
    try {
      model->RemoveOfflineModule();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool failed = tztest::Disarm();
    tzplatform::testing::SetBlockPerSlab(false);

    const nlohmann::json after = tztest::TreeJson(array);
    if (!failed) {
      EXPECT_FALSE(threw);
      EXPECT_EQ(after, online);
      EXPECT_GT(k, 0u);
      break;
    }
    EXPECT_TRUE(threw) << "allocation " << k;
    EXPECT_EQ(after, before) << "allocation " << k;
  }
}

}  // namespace
}  // namespace tzmodeltest
