// Stress: in each of thousands of rounds a host asks three times (one sent,
// two queued) and another thread makes its last Release at a random moment
// while the request manager's thread answers (some bodies do not parse, so
// that recoveries send the queued asks too) and the main thread runs the
// deliveries; the host frees its callback the moment Release returns. The
// models are of a derived class whose own members its asks and its
// destructor use.
// Checked: no call of the callback begins after the Release returned, none
// is still running when it returns, and every model ends with nothing left
// in the request manager. The sanitizer builds run this test too (ASan sees
// any call that reaches the freed callback).
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using UtilTZ::Async::MainThread;

constexpr int kRounds = 3000;

// What one round's host saw; outlives the callback.
struct RoundRecord {
  std::atomic<bool> releaseReturned{false};
  std::atomic<bool> inCall{false};
  std::atomic<int> callsAfterRelease{0};
  std::atomic<int> releasesDuringACall{0};  // Release returned while a call ran
  std::atomic<int> calls{0};
};

class StressHost final : public UtilTZ::Model::ITZDataModelCallback {
 public:
  explicit StressHost(RoundRecord* record) : record_(record) {}

  void OnResponse(UtilTZ::Model::ITZDataModelResponse* response) override {
    Enter();
    (void)response->GetData();
    // A little work, so that Releases land inside calls too.
    for (volatile int spin = 0; spin < 20000; spin = spin + 1) {
    }
    Leave();
  }
  void OnPendingRequestStarted(int) override {
    Enter();
    Leave();
  }

 private:
  void Enter() {
    ++record_->calls;
    if (record_->releaseReturned) ++record_->callsAfterRelease;
    record_->inCall = true;
  }
  void Leave() {
    record_->inCall = false;
    if (record_->releaseReturned) ++record_->releasesDuringACall;
  }

  RoundRecord* record_;
};

// Answers at once; a page id starting with "x" gets a body that does not
// parse.
UtilTZ::Network::TransportResponse Answer(const UtilTZ::Network::TransportRequest& request) {
  pb::PageRequest ask;
  UtilTZ::Network::TransportResponse reply;
  if (ask.ParseFromString(request.body) && ask.page_params().at("page_id")[0] == 'x') {
    reply.body.assign(9, '\xff');
  } else {
    reply.body = ResponseWithModules({"m"}).SerializeAsString();
  }
  return reply;
}

TEST(HostReleaseStressTest, NoCallAfterALastReleaseFromAnotherThreadAtRandomMoments) {
  MainThread::Attach();
  tzplatform::testing::ResetRootData();
  UtilTZ::Network::SetTransport(&Answer);
  tzplatform::testing::SetManualExchanges(false);

  std::mt19937 random(20270101);
  int callsBeforeRelease = 0;
  int releasesInsideACall = 0;
  for (int round = 0; round < kRounds; ++round) {
    RoundRecord seen;
    LifeRecord life;
    auto* model = new ProbeModel(&life);
    auto* host = new StressHost(&seen);
    model->SetCallback(host);
    const std::string pages = round % 3 == 1 ? "xyz" : "abc";
    for (int ask = 0; ask < 3; ++ask) {
      int id = 0;
      model->Ask(&id, PageParams(pages.substr(ask, 1)), pages.substr(ask, 1), ask == 2);
    }
    const std::uint32_t delay = random() % 60000;
    std::atomic<bool> done{false};
    bool releasedInsideACall = false;
    std::thread releaser([&] {
      for (volatile std::uint32_t spin = 0; spin < delay; spin = spin + 1) {
      }
      releasedInsideACall = seen.inCall.load();
      model->Release();
      seen.releaseReturned = true;
      delete host;
      done = true;
    });
    // The main thread delivers until the Release is done and the model gone.
    while (!done || !life.destroyed) {
      if (MainThread::RunPending() == 0) std::this_thread::yield();
    }
    releaser.join();
    EXPECT_EQ(life.askedBeforeTheEnd.load(), 3u) << "round " << round;
    EXPECT_EQ(seen.callsAfterRelease.load(), 0) << "round " << round;
    EXPECT_EQ(seen.releasesDuringACall.load(), 0) << "round " << round;
    callsBeforeRelease += seen.calls.load();
    if (releasedInsideACall) ++releasesInsideACall;
  }
  tzplatform::testing::WaitForIdleExchanges();
  while (MainThread::RunPending() > 0) {
  }
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
  // How often the random moment fell before, between and inside the calls.
  ::testing::Test::RecordProperty("calls_before_release", callsBeforeRelease);
  ::testing::Test::RecordProperty("releases_inside_a_call", releasesInsideACall);

  UtilTZ::Network::SetTransport(UtilTZ::Network::Transport());
  tzplatform::testing::SetManualExchanges(false);
  MainThread::Detach();
  tzplatform::testing::ResetRootData();
}

}  // namespace
}  // namespace tzmodeltest
