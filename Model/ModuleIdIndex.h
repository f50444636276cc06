// ModuleIdIndex: where the first module of each "id" sits in a page's module
// array, so that merging a response costs time linear in the response and
// the array instead of their product.
//
// Built from the array by one walk (elements that are empty handles are
// passed over; a module without an "id" entry counts under "no id", which
// is what two proxies without a value compare as); Add records a module
// appended at the end. Only the first position of an id is kept, as only
// the first stored module with an id decides a merge.
//
// The ids are hashed with a key drawn once per process, so that ids chosen
// to collide under a hash known in advance cannot make every lookup walk
// the whole table.
//
// Thread-safety: an index is true only while nobody else changes the array:
// the caller holds the array's Lock from Build to the last Find. One thread.
#ifndef TZ_MODEL_MODULE_ID_INDEX_H_
#define TZ_MODEL_MODULE_ID_INDEX_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {

class ModuleIdIndex {
 public:
  static constexpr std::int64_t kMissing = -1;

  // Indexes the modules of `modules` (an array node, locked by the caller).
  void Build(const UtilTZ::Data::TZDataPtr& modules);

  // The position of the first module with `id` (no id: an empty proxy), or
  // kMissing.
  std::int64_t Find(const UtilTZ::Data::TZStringAdapterProxy& id) const;
  // Records a module with `id` at `position`, unless the id is known.
  void Add(UtilTZ::Data::TZStringAdapterProxy id, unsigned position);

 private:
  struct Stored {
    UtilTZ::Data::TZStringAdapterProxy id;  // keeps the text alive
    unsigned position;
  };

  std::int64_t FindText(std::wstring_view text, std::uint64_t hash) const;
  void Insert(std::uint64_t hash, std::uint32_t stored);
  void Grow();

  std::vector<Stored> stored_;
  std::vector<std::uint64_t> hashes_;  // of stored_[i]'s text
  std::vector<std::uint32_t> slots_;   // stored index + 1; 0 is free
  std::int64_t noId_ = kMissing;
};

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_MODULE_ID_INDEX_H_
