// The host's last Release at every point of every path: wherever the model
// writes a log line, hands an ask to the request manager or calls the host,
// on the host's own Request, OnFinish, the delivery and the recovery, the
// Release is made on the thread at that point, on another thread that this
// one joins, and on a free thread.
//
// The points are not listed here: a first run of each path counts them as
// they happen (every line the logger is given, every hand-over, every call
// of the callback), so a line or a call that the model gains joins the
// table by itself. Then each point is run again with the Release in each
// of the three ways. Each cell says what the Release does:
//   - on the same thread it returns at once;
//   - on a joined thread it returns at once, but for the one documented
//     wait: inside a call of the callback it waits until the callback's code
//     has returned (the callback must not join it, so this cell checks that
//     it has not returned while the callback runs);
//   - on a free thread it returns whenever; it never returns while the main
//     thread runs the host's code.
// In every cell no call of the callback begins after the Release returned,
// the host frees its callback the moment the Release returns, and the model
// ends with nothing left in the request manager. The sanitizer builds see
// any use of a freed model or callback.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using UtilTZ::Async::MainThread;

enum class PointKind { LogLine, HandOver, HostCall };
const char* const kKindNames[] = {"log line", "hand-over", "host call"};
const char* KindName(PointKind kind) { return kKindNames[static_cast<int>(kind)]; }

struct Point {
  PointKind kind;
  std::string what;
  bool mainThread;
};

enum class Mode { SameThread, JoinedThread, FreeThread };
const char* const kModeNames[] = {"same thread", "joined thread", "free thread"};
const char* ModeName(Mode mode) { return kModeNames[static_cast<int>(mode)]; }

// A joined Release that has not returned by then is waiting for something.
constexpr auto kStuck = std::chrono::seconds(10);
// How long a joined Release inside a callback is given to (wrongly) return.
constexpr auto kWaitProbe = std::chrono::milliseconds(20);

class ReleaseRun;

// The host: its callback records what it saw in the run, calls the point of
// each call, and may throw or ask again from inside OnResponse.
class TableHost final : public UtilTZ::Model::ITZDataModelCallback {
 public:
  explicit TableHost(ReleaseRun* run) : run_(run) {}
  void OnResponse(UtilTZ::Model::ITZDataModelResponse*) override;
  void OnPendingRequestStarted(int) override;

 private:
  ReleaseRun* run_;
};

// What a path does, with the hooks of one run.
struct PathOptions {
  bool hostThrows = false;         // both callbacks throw after their point
  bool askInsideResponse = false;  // the first OnResponse asks for page "N"
};

// One run of a path, with the Release at point `releaseAt` (none when -1,
// then the host lets go at the end). The logger of the run.
class ReleaseRun final : public UtilTZ::Base::ILogger {
 public:
  ReleaseRun(int releaseAt, Mode mode, PathOptions options)
      : releaseAt_(releaseAt), mode_(mode), options_(options) {
    model_ = new WatchedModel(&life_);
    host_ = new TableHost(this);
    model_->SetCallback(host_);
    UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
    UtilTZ::Base::SetLogger(this);
    tzplatform::testing::SetHandOverHook([this] { OnPoint(PointKind::HandOver, "hand-over"); });
  }

  ~ReleaseRun() {
    tzplatform::testing::SetHandOverHook(nullptr);
    UtilTZ::Base::SetLogger(nullptr);
  }

  void Write(const char*, int, const char*, const char* text) override {
    OnPoint(PointKind::LogLine, text);
  }
  void WriteW(const char*, int, const char*, const wchar_t* text) override {
    OnPoint(PointKind::LogLine, UtilTZ::Base::Utf16ToUtf8(text));
  }

  // The host's steps: each call of the model only while the host holds it.
  void Ask(const std::string& page) {
    if (handedOff_) return;
    int id = 0;
    model_->Request(&id, PageParams(page), false, false);
  }
  static void Exchange() {
    tzplatform::testing::RunNextExchange();
    MainThread::RunPending();
  }

  // Ends the run: the host lets go if it has not, every thread of the run
  // is joined, and what is left of the model runs out.
  void Finish() {
    if (!handedOff_) {
      handedOff_ = true;
      ReleaseHere();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    for (;;) {
      const bool exchanged = tzplatform::testing::RunNextExchange();
      if (!exchanged && MainThread::RunPending() == 0) break;
    }
  }

  // Called by the host's callbacks, on the main thread.
  void HostCall(const char* name) {
    ++calls_;
    if (releaseReturned_) ++callsAfterRelease_;
    ++hostCode_;
    OnPoint(PointKind::HostCall, name);  // may free the host
    if (options_.askInsideResponse && std::string(name) == "OnResponse" && !askedInside_) {
      askedInside_ = true;
      // Not the host's own code while the model runs it.
      --hostCode_;
      Ask("N");
      ++hostCode_;
    }
    --hostCode_;
    if (options_.hostThrows) throw std::runtime_error("the host failed");
  }

  std::vector<Point> Points() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return points_;
  }

  // The cell's findings.
  bool reached() const { return reached_; }
  bool destroyed() const { return life_.destroyed; }
  int calls() const { return calls_; }
  int callsAfterRelease() const { return callsAfterRelease_; }
  int returnedDuringHostCode() const { return returnedDuringHostCode_; }
  bool stuck() const { return stuck_; }
  bool returnedInsideTheCallback() const { return returnedInsideTheCallback_; }

 private:
  void OnPoint(PointKind kind, std::string what) {
    int index = 0;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      index = static_cast<int>(points_.size());
      points_.push_back(Point{kind, std::move(what), MainThread::IsMainThread()});
    }
    if (index != releaseAt_) return;
    reached_ = true;
    handedOff_ = true;
    LetGo(kind);
  }

  void LetGo(PointKind kind) {
    switch (mode_) {
      case Mode::SameThread:
        ReleaseHere();
        return;
      case Mode::FreeThread:
        threads_.emplace_back([this] { ReleaseHere(); });
        return;
      case Mode::JoinedThread:
        break;
    }
    auto returned = std::make_shared<Flag>();
    std::thread other([this, returned] {
      ReleaseHere();
      returned->Set();
    });
    if (kind == PointKind::HostCall) {
      // The one wait: it returns once this callback has returned, so it is
      // joined afterwards.
      returnedInsideTheCallback_ = returned->WaitFor(kWaitProbe);
      threads_.push_back(std::move(other));
      return;
    }
    if (returned->WaitFor(kStuck)) {
      other.join();
    } else {
      stuck_ = true;  // joined at the end, once the main thread has gone on
      threads_.push_back(std::move(other));
    }
  }

  // The host's last Release, and its callback freed the moment it returns.
  void ReleaseHere() {
    model_->Release();
    releaseReturned_ = true;
    if (!MainThread::IsMainThread() && hostCode_ > 0) ++returnedDuringHostCode_;
    delete host_;
    host_ = nullptr;
  }

  struct Flag {
    std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
    void Set() {
      std::lock_guard<std::mutex> hold(mutex);
      set = true;
      cv.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds limit) {
      std::unique_lock<std::mutex> hold(mutex);
      return cv.wait_for(hold, limit, [this] { return set; });
    }
  };

  const int releaseAt_;
  const Mode mode_;
  const PathOptions options_;
  LifeRecord life_;
  PageServiceGetPageModel* model_ = nullptr;
  TableHost* host_ = nullptr;

  mutable std::mutex mutex_;
  std::vector<Point> points_;
  std::vector<std::thread> threads_;  // the test's thread only

  std::atomic<bool> handedOff_{false};  // the host gave its reference to the Release
  std::atomic<bool> reached_{false};
  std::atomic<bool> releaseReturned_{false};
  std::atomic<int> hostCode_{0};  // the main thread runs the host's own code
  std::atomic<int> calls_{0};
  std::atomic<int> callsAfterRelease_{0};
  std::atomic<int> returnedDuringHostCode_{0};
  bool askedInside_ = false;
  bool stuck_ = false;
  bool returnedInsideTheCallback_ = false;
};

void TableHost::OnResponse(UtilTZ::Model::ITZDataModelResponse*) { run_->HostCall("OnResponse"); }
void TableHost::OnPendingRequestStarted(int) { run_->HostCall("OnPendingRequestStarted"); }

const std::string kUnparsable(11, '\xff');

// ---------------------------------------------------------------- the paths

struct PathCase {
  const char* name;
  PathOptions options;
  // The replies the transport gives, in order.
  std::vector<std::string> replies;
  void (*run)(ReleaseRun& run);
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

std::string Page(const std::string& module) {
  return ResponseWithModules({module}).SerializeAsString();
}

// A sent, B queued; A is delivered and B goes out, then B is delivered.
void DeliverTwo(ReleaseRun& run) {
  run.Ask("A");
  run.Ask("B");
  ReleaseRun::Exchange();
  ReleaseRun::Exchange();
}

// A's delivery finds no page store: the delivery recovers and B goes out.
void RootMissingAtDelivery(ReleaseRun& run) {
  run.Ask("A");
  run.Ask("B");
  tzplatform::testing::RunNextExchange();
  tzplatform::testing::SetRootDataMissing(true);
  MainThread::RunPending();
  tzplatform::testing::SetRootDataMissing(false);
  ReleaseRun::Exchange();
}

// A's delivery never reaches a main thread; the host's next ask, C, sends B
// first from inside Request and reports it there, and C is queued.
void RequestAfterALostDelivery(ReleaseRun& run) {
  run.Ask("A");
  run.Ask("B");
  MainThread::Detach();
  tzplatform::testing::RunNextExchange();
  MainThread::Attach();
  run.Ask("C");
  ReleaseRun::Exchange();
  ReleaseRun::Exchange();
}

// The first OnResponse asks for "N", which goes out at once; the queued B
// goes to the back and is reported with 0, then N and B are delivered.
void AskInsideResponse(ReleaseRun& run) {
  run.Ask("A");
  run.Ask("B");
  ReleaseRun::Exchange();
  ReleaseRun::Exchange();
  ReleaseRun::Exchange();
}

const PathCase kPaths[] = {
    {"Delivery", {}, {Page("a"), Page("b")}, DeliverTwo},
    {"DeliveryWithAFailingCallback", {true, false}, {Page("a"), Page("b")}, DeliverTwo},
    {"RecoveryOfAnUnparsableBody", {}, {kUnparsable, Page("b")}, DeliverTwo},
    {"RecoveryOfAMissingPageStore", {}, {Page("a"), Page("b")}, RootMissingAtDelivery},
    {"RequestAfterALostDelivery", {}, {Page("a"), Page("b"), Page("c")}, RequestAfterALostDelivery},
    {"RequestInsideOnResponse",
     {false, true},
     {Page("a"), Page("n"), Page("b")},
     AskInsideResponse},
};

class ReleasePointTableTest : public ModelTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  // One run from a clean platform: a fresh store, the path's replies.
  void RunPath(ReleaseRun& run) {
    transport.Clear();
    tzplatform::testing::ResetRootData();
    for (const std::string& reply : GetParam().replies) transport.Add(reply);
    GetParam().run(run);
    run.Finish();
  }
};

TEST_P(ReleasePointTableTest, NoCallAfterTheReleaseAndNoWaitButTheOne) {
  std::vector<Point> points;
  {
    ReleaseRun count(-1, Mode::SameThread, GetParam().options);
    RunPath(count);
    points = count.Points();
    ASSERT_TRUE(count.destroyed());
    ASSERT_GT(count.calls(), 0) << "the path calls the host";
  }
  ASSERT_FALSE(points.empty());

  for (int at = 0; at < static_cast<int>(points.size()); ++at) {
    for (Mode mode : {Mode::SameThread, Mode::JoinedThread, Mode::FreeThread}) {
      const Point& point = points[at];
      SCOPED_TRACE(::testing::Message()
                   << "point " << at << ": " << KindName(point.kind) << " \"" << point.what
                   << "\" on the " << (point.mainThread ? "main" : "request manager's")
                   << " thread, Release on a " << ModeName(mode));
      ReleaseRun run(at, mode, GetParam().options);
      RunPath(run);

      ASSERT_TRUE(run.reached());
      EXPECT_EQ(run.callsAfterRelease(), 0) << "a call of the host began after its Release";
      EXPECT_EQ(run.returnedDuringHostCode(), 0) << "the Release returned inside the host's code";
      if (mode == Mode::JoinedThread) {
        if (point.kind == PointKind::HostCall) {
          EXPECT_FALSE(run.returnedInsideTheCallback())
              << "the Release returned while the callback ran";
        } else {
          EXPECT_FALSE(run.stuck()) << "the Release waited for the thread that joins it";
        }
      }
      EXPECT_TRUE(run.destroyed());
      EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReleasePointTableTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tzmodeltest
