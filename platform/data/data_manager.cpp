// The shared root, the node generators and the data manager's test controls.
#include "platform/data/data_manager.h"

#include <atomic>
#include <mutex>

#include "platform/atl/ref_counted.h"
#include "platform/data/data_node_impl.h"
#include "platform/data/live_counts.h"
#include "platform/data/testing/data_controls.h"

namespace UtilTZ {
namespace Data {

namespace internal {

namespace {

// The plan for failed creations; `g_plan_active` keeps the common path to
// one relaxed load.
std::atomic<bool> g_plan_active{false};
// Guards the three plan fields below; g_plan_active is also written under it but read without it.
std::mutex g_plan_mutex;
unsigned g_plan_skip = 0;
unsigned g_plan_fail = 0;
tzplatform::testing::NodeFilter g_plan_filter = tzplatform::testing::NodeFilter::Any;

// Uses up one step of the plan for each creation the filter matches, skips first and then
// failures. With skip 2, fail 1 and the Array filter, objects pass uncounted, two arrays succeed,
// the third fails and the plan ends.
bool PlanSaysFail(TZNodeKind kind) {
  if (!g_plan_active.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> hold(g_plan_mutex);
  using tzplatform::testing::NodeFilter;
  const bool counted = g_plan_filter == NodeFilter::Any ||
                       (g_plan_filter == NodeFilter::Object && kind == TZNodeKind::Object) ||
                       (g_plan_filter == NodeFilter::Array && kind == TZNodeKind::Array);
  // The flag was read before the lock, so another thread may have used the last failure since;
  // testing the count again keeps the unsigned decrement below from wrapping.
  if (!counted || g_plan_fail == 0) return false;
  if (g_plan_skip > 0) {
    --g_plan_skip;
    return false;
  }
  if (--g_plan_fail == 0) g_plan_active.store(false);
  return true;
}

}  // namespace

// Returns null for a planned failure, which the generators' New() passes on as an empty handle.
DataNode* MakeNode(TZNodeKind kind) {
  if (PlanSaysFail(kind)) return nullptr;
  return new DataNode(kind);
}

}  // namespace internal

namespace {

class DataManager final : public ITZDataMgr {
 public:
  HRESULT GetRootData(ITZDataVisitor** root) override {
    if (root == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(mutex_);
    if (missing_) return E_FAIL;
    // Made on first use, and directly rather than through MakeNode, so a failure plan neither hits
    // nor counts the root.
    if (!root_) root_.Attach(new internal::DataNode(TZNodeKind::Object));
    // This reference is the caller's; taking it under the lock keeps a concurrent Reset from
    // dropping the root first.
    root_.Visitor()->AddRef();
    ATL::ReplaceOut(root, root_.Visitor());
    return S_OK;
  }

  void Reset() {
    // Declared outside the locked block so the old tree is released after the mutex is free.
    // Callers still holding the old root keep it, while the next GetRootData makes an empty one.
    TZDataPtr old;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      old = std::move(root_);
    }
  }

  void SetMissing(bool missing) {
    std::lock_guard<std::mutex> hold(mutex_);
    // root_ is kept, so clearing the flag brings the same root back.
    missing_ = missing;
  }

 private:
  std::mutex mutex_;
  TZDataPtr root_;
  bool missing_ = false;
};

DataManager& Manager() {
  // Never destroyed: the root may be used by threads still running at exit.
  static DataManager* manager = new DataManager;
  return *manager;
}

}  // namespace

ITZDataMgr* GetTZDataManagerModule() { return &Manager(); }

TZDataPtr TZObjectDataGenerator::New() {
  TZDataPtr made;
  made.Attach(internal::MakeNode(TZNodeKind::Object));
  return made;
}

TZDataPtr TZArrayDataGenerator::New() {
  TZDataPtr made;
  made.Attach(internal::MakeNode(TZNodeKind::Array));
  return made;
}

}  // namespace Data
}  // namespace UtilTZ

namespace tzplatform {
namespace testing {

void FailNodeCreations(unsigned skip, unsigned count, NodeFilter filter) {
  using namespace UtilTZ::Data::internal;
  std::lock_guard<std::mutex> hold(g_plan_mutex);
  g_plan_skip = skip;
  g_plan_fail = count;
  g_plan_filter = filter;
  // Replaces any earlier plan whole; a count of 0 switches planning off.
  g_plan_active.store(count != 0);
}

void ClearNodeCreationFailures() { FailNodeCreations(0, 0); }

// Stays true through the skipped creations, until the last planned failure has happened.
bool NodeCreationFailuresPending() { return UtilTZ::Data::internal::g_plan_active.load(); }

void ResetRootData() { UtilTZ::Data::Manager().Reset(); }
void SetRootDataMissing(bool missing) { UtilTZ::Data::Manager().SetMissing(missing); }

std::size_t LiveNodeCount() { return UtilTZ::Data::internal::LiveNodes(); }
std::size_t LiveStringCount() { return UtilTZ::Data::internal::LiveStrings(); }
std::size_t CountBlocksInUse() { return UtilTZ::Data::internal::CountBlocksInUse(); }

}  // namespace testing
}  // namespace tzplatform
