// The order of what happened during a host run, as readable lines: asks,
// exchanges served by the transport, responses delivered, queued asks
// started. Lines come from the main thread and the request manager's thread.
//
// Thread-safety: Add and Lines from any thread.
#ifndef TZ_EXAMPLES_HOST_EVENTS_H_
#define TZ_EXAMPLES_HOST_EVENTS_H_

#include <mutex>
#include <string>
#include <vector>

namespace tzhost {

class HostEvents {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tzhost

#endif  // TZ_EXAMPLES_HOST_EVENTS_H_
