// The path of a depth-first walk over a data tree (Clone, ToJson), kept in
// a list instead of the call stack, so that a tree of any depth is walked
// in constant stack.
//
// The path holds the nodes from the walk's start down to the node being
// read, each with the position of its next entry and the walk's own data
// for it (the payload). Each node on the path is locked (parent before
// child, as it is entered) and marked as on the walk, so that a node met
// again below itself (a cycle) is refused, while a node met again beside
// itself (a subtree attached in two places) is walked again.
//
// The first kInlineLevels levels live inside the object, deeper ones in a
// heap block that doubles: the trees of a page are a dozen levels deep, so
// only the walk of a deep tree allocates, once per doubling.
//
// Thread-safety: an object for one walk on one thread. Leaving, and the
// destructor, unlock what entering locked, on every way out of the walk.
#ifndef TZ_PLATFORM_DATA_WALK_PATH_H_
#define TZ_PLATFORM_DATA_WALK_PATH_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/data/data_node_impl.h"

namespace UtilTZ {
namespace Data {
namespace internal {

template <typename Payload>
class TZ_DATA_INTERNAL WalkPath {
 public:
  static constexpr std::size_t kInlineLevels = 32;

  struct Level {
    DataNode* node;
    std::uint32_t next;  // the entry to read next
    Payload payload;
  };
  static_assert(std::is_trivially_copyable<Level>::value, "levels move with a copy");

  WalkPath() = default;
  WalkPath(const WalkPath&) = delete;
  WalkPath& operator=(const WalkPath&) = delete;
  ~WalkPath() {
    while (!empty()) Leave();
  }

  bool empty() const { return size_ == 0; }
  // The levels below the walk's start of the node on top.
  std::size_t depth() const { return size_ - 1; }
  Level& top() { return levels_[size_ - 1]; }

  // Puts `node` on top of the path, locked and marked. False when it is on
  // the path already (a cycle): then nothing changed. Throws std::bad_alloc
  // when the path has no room and cannot grow: then nothing changed either.
  bool Enter(DataNode* node, Payload payload) {
    if (size_ == capacity_) Grow();
    if (!node->EnterWalk()) return false;
    levels_[size_++] = Level{node, 0, payload};
    return true;
  }

  // The next entry of the node on top, or null when all are read.
  const Entry* NextEntry() {
    Level& level = top();
    const EntryList& entries = level.node->entries();
    return level.next < entries.size() ? &entries[level.next++] : nullptr;
  }

  // Takes the node on top off the path, unmarked and unlocked.
  void Leave() noexcept { levels_[--size_].node->LeaveWalk(); }

 private:
  void Grow() {
    const std::size_t capacity = capacity_ * 2;
    std::unique_ptr<Level[]> grown(new Level[capacity]);
    std::copy(levels_, levels_ + size_, grown.get());
    heap_ = std::move(grown);
    levels_ = heap_.get();
    capacity_ = capacity;
  }

  Level inline_[kInlineLevels];
  std::unique_ptr<Level[]> heap_;
  Level* levels_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInlineLevels;
};

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_WALK_PATH_H_
