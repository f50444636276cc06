// Shared pieces of the fuzz targets.
//
//   QuietLogging()         sends every log line of the model (all levels, so
//                          that every message is formatted) to a logger that
//                          drops it, and silences the protobuf runtime's
//                          messages.
//   LiveCounts             the process's live nodes and strings; Check()
//                          aborts with a report when they differ from the
//                          counts taken at construction, which libFuzzer then
//                          records as a finding (a leak or a cycle of nodes).
//   Require(ok, what)      aborts with `what` when `ok` is false: the fuzz
//                          targets' own invariants.
//   StoredModuleIds(page)  the "id" of each module in the page store's array
//                          of `page`, in order, and whether any is offline.
//   WalkTree(node)         reads a whole data tree (as the host would).
//
// Thread-safety: for the fuzzer's one thread.
#ifndef TZ_FUZZ_FUZZ_SUPPORT_H_
#define TZ_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/data/data_ptr.h"

namespace tzfuzz {

void QuietLogging();

class LiveCounts {
 public:
  LiveCounts();
  void Check(const char* when) const;

 private:
  std::size_t nodes_;
  std::size_t strings_;
};

void Require(bool ok, const char* what);

struct StoredModules {
  std::vector<std::string> ids;
  bool anyOffline = false;
};
StoredModules StoredModuleIds(const char* pageId);

void WalkTree(const UtilTZ::Data::TZDataPtr& node);

// The text of a protocol string as the converters store it: up to its first
// NUL.
std::string StoredText(const std::string& text);

}  // namespace tzfuzz

#endif  // TZ_FUZZ_FUZZ_SUPPORT_H_
