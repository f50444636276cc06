// Live counts of nodes and string adapters, kept per thread: every node and
// string made or freed counts, and a process-wide atomic counter would cost
// a locked read-modify-write of one shared cache line each time (a few
// percent of building a page). Each thread adds to counters of its own with
// plain relaxed loads and stores (inline, in the header); here a thread's
// counters are registered at its first count and handed back at its exit,
// and a reader sums them under the registry's lock, with what exited
// threads left behind.
#include "platform/data/live_counts.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace UtilTZ {
namespace Data {
namespace internal {

namespace {

// The registry: blocks of running threads, and the blocks and totals that
// exited threads handed back. Never destroyed, as threads may count until
// the process ends.
struct Registry {
  std::mutex mutex;
  ThreadCounts* active = nullptr;
  ThreadCounts* spare = nullptr;
  std::int64_t retiredNodes = 0;
  std::int64_t retiredStrings = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void Unlink(ThreadCounts** list, ThreadCounts* block) {
  for (ThreadCounts** at = list; *at != nullptr; at = &(*at)->next) {
    if (*at == block) {
      *at = block->next;
      return;
    }
  }
}

// Hands the thread's block back when the thread exits.
struct ExitHook {
  ~ExitHook() {
    ThreadCounts* const block = t_liveCounts;
    if (block == nullptr) return;
    t_liveCounts = nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    registry.retiredNodes += block->nodes.load(std::memory_order_relaxed);
    registry.retiredStrings += block->strings.load(std::memory_order_relaxed);
    block->nodes.store(0, std::memory_order_relaxed);
    block->strings.store(0, std::memory_order_relaxed);
    Unlink(&registry.active, block);
    block->next = registry.spare;
    registry.spare = block;
  }
};

thread_local ExitHook t_exitHook;

}  // namespace

__thread ThreadCounts* t_liveCounts = nullptr;

ThreadCounts* RegisterThreadCounts() {
  (void)&t_exitHook;  // makes this thread's hook, which runs at its exit
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  ThreadCounts* block = registry.spare;
  if (block != nullptr) {
    registry.spare = block->next;
  } else {
    block = new ThreadCounts;
  }
  block->next = registry.active;
  registry.active = block;
  t_liveCounts = block;
  return block;
}

namespace {

template <typename Field>
std::size_t Sum(Field field, std::int64_t Registry::*retired) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  std::int64_t total = registry.*retired;
  for (const ThreadCounts* block = registry.active; block != nullptr; block = block->next) {
    total += (block->*field).load(std::memory_order_relaxed);
  }
  return static_cast<std::size_t>(total);
}

}  // namespace

std::size_t LiveNodes() { return Sum(&ThreadCounts::nodes, &Registry::retiredNodes); }
std::size_t LiveStrings() { return Sum(&ThreadCounts::strings, &Registry::retiredStrings); }

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ
