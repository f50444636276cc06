// Memory running out in the platform's calls into the model: OnFinish on a
// plain thread, with no catch around it, and the delivery on the main
// thread, each with the k-th allocation of that thread failing, for every k.
// No exception leaves either call; a response that cannot be handled is a
// lost response (one level-4 line, no OnResponse, the model stops
// requesting), a delivered one is whole, the page store holds all of a
// response's modules or none, no queued ask is lost, and nothing leaks.
// Then RemoveOfflineModule, the host's own call, with an allocation of the
// main thread failing.
#include <algorithm>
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

  Outcome Observe(const RecordingCallback& callback, bool failed) {
    Outcome o;
    o.failed = failed;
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
  }

  std::size_t nodesBefore = 0;
  std::size_t stringsBefore = 0;
};

// OnFinish called the way the platform calls it: on a thread of its own,
// which has no catch above it (an exception out of OnFinish would end the
// process there; here it is caught only to fail the test readably).
TEST_F(OutOfMemoryTest, OnFinishOnAPlainThread) {
  Outcome clean;
  std::size_t lost = 0;
  std::size_t k = 0;
  for (;; ++k) {
    ASSERT_LT(k, kMaxFailurePoints);
    LifeRecord life;
    auto* model = new WatchedModel(&life);
    RecordingCallback callback(model);
    model->SetCallback(&callback);
    Send(model, PageParams(kPageId));
    // The test stands in for the request manager: its own exchange goes.
    UtilTZ::Network::TZRequestManagerProxy().Remove(model);

    ATL::CComPtr<PageTask> task;
    task.Attach(new PageTask());
    auto request = std::make_shared<pb::PageRequest>();
    (*request->mutable_page_params())["page_id"] = kPageId;
    task->SetRequest(request);
    ATL::CComPtr<UtilTZ::Base::IBuffer> body;
    body.Attach(UtilTZ::Base::CreateBuffer(TestPage().body.data(), TestPage().body.size()));
    tztest::FakeNetworkResponse response(task, body, 7);

    bool failed = false;
    bool escaped = false;
    const bool sweeping = k > 0;
    std::thread platform([&] {
      // Every node and string its own allocation, so that each can fail.
      tzplatform::testing::SetBlockPerSlab(true);
      if (sweeping) tztest::FailAllocation(k - 1);
      try {
        model->OnFinish(&response);
      } catch (...) {
        escaped = true;
      }
      failed = tztest::Disarm();
      tzplatform::testing::SetBlockPerSlab(false);
    });
    platform.join();
    EXPECT_FALSE(escaped) << "allocation " << k - 1 << ": an exception left OnFinish";
    MainThread::RunPending();

    const Outcome o = Observe(callback, failed);
    if (!sweeping) {
      ASSERT_TRUE(o.delivered);
      EXPECT_EQ(o.storedIds, TestPage().moduleIds);
      clean = o;
    } else {
      ExpectSound(o, clean, k - 1);
      if (!o.delivered) ++lost;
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
  ::testing::Test::RecordProperty("failure_points", static_cast<int>(k - 1));
  ::testing::Test::RecordProperty("responses_lost", static_cast<int>(lost));
}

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

    const bool sweeping = k > 0;
    tzplatform::testing::SetBlockPerSlab(true);
    if (sweeping) tztest::FailAllocation(k - 1);
    EXPECT_NO_THROW(MainThread::RunPending());
    const bool failed = tztest::Disarm();
    tzplatform::testing::SetBlockPerSlab(false);

    const Outcome o = Observe(callback, failed);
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
