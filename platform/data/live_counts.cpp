// Live counts of nodes and string adapters, kept per thread: every node and
// string made or freed counts, and a process-wide atomic counter would cost
// a locked read-modify-write of one shared cache line each time (a few
// percent of building a page). Each thread adds to counters of its own with
// plain relaxed loads and stores (inline, in the header); here a thread's
// counters are registered at its first count and handed back at its end
// (a pthread key's destructor, see live_counts.h), and a reader sums them
// under the registry's lock, with what ended threads left behind.
#include "platform/data/live_counts.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

namespace UtilTZ {
namespace Data {
namespace internal {

namespace {

// The registry: blocks of running threads, and the blocks and totals that
// ended threads handed back. Never destroyed, as threads may count until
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

// The ended threads' total for a thread's counter.
std::int64_t& Retired(Registry& registry, Counter counter) {
  return counter == &ThreadCounts::nodes ? registry.retiredNodes : registry.retiredStrings;
}

// The thread handed its block back (or never could have one): it counts
// into the totals.
__thread bool t_countsEnded = false;

// The destructor of the key set at a thread's first count: hands the block
// back, after every thread_local destructor of the thread.
void EndThread(void*) {
  t_countsEnded = true;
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

pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_endKey;
bool g_keyMade = false;
char g_keyValue;  // any non-null value makes the destructor run

void MakeEndKey() { g_keyMade = pthread_key_create(&g_endKey, &EndThread) == 0; }

// A block for the calling thread, with its end hooked; null when there is
// no key or no memory (the next count tries again).
ThreadCounts* Register(Registry& registry) {
  pthread_once(&g_keyOnce, &MakeEndKey);
  if (!g_keyMade) return nullptr;
  ThreadCounts* block = registry.spare;
  if (block != nullptr) {
    registry.spare = block->next;
  } else {
    block = new (std::nothrow) ThreadCounts;
    if (block == nullptr) return nullptr;
  }
  if (pthread_setspecific(g_endKey, &g_keyValue) != 0) {
    block->next = registry.spare;
    registry.spare = block;
    return nullptr;
  }
  block->next = registry.active;
  registry.active = block;
  return block;
}

}  // namespace

__thread ThreadCounts* t_liveCounts = nullptr;

void CountWithoutBlock(Counter counter, int delta) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  if (!t_countsEnded) {
    ThreadCounts* const block = Register(registry);
    if (block != nullptr) {
      t_liveCounts = block;
      AddToOwnCounter(block->*counter, delta);
      return;
    }
  }
  Retired(registry, counter) += delta;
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

std::size_t CountBlocksInUse() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  std::size_t blocks = 0;
  for (const ThreadCounts* block = registry.active; block != nullptr; block = block->next) ++blocks;
  return blocks;
}

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ
