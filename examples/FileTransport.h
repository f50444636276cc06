// The stand-in host's transport: answers the request manager's exchanges
// with response bodies read from files, in place of the network.
//
// The bodies are loaded before anything is sent (LoadBody), so a missing or
// unreadable file is reported up front. Each exchange is answered with the
// body of the page id found in the request's own "page_params" (read from
// the serialized PageRequest), result code 0. An exchange whose page id has
// no body, or whose request cannot be read, is answered with
// kNoBodyResultCode and an empty body, and recorded as an error.
//
// Every exchange is recorded as a ServedExchange, in the order served, and
// described by a line in the host's events.
//
// Thread-safety: LoadBody before the transport is installed; the transport
// runs on the request manager's thread; Served() from any thread. The
// transport function shares ownership of the state, so it stays valid for
// as long as the request manager keeps it.
#ifndef TZ_EXAMPLES_FILE_TRANSPORT_H_
#define TZ_EXAMPLES_FILE_TRANSPORT_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostEvents.h"
#include "platform/data/request_manager.h"

namespace tzhost {

constexpr int kNoBodyResultCode = 404;

struct ServedExchange {
  int requestId = 0;
  std::string command;  // UTF-8
  std::string pageId;
  std::string file;  // empty when no body was found
  std::size_t bytes = 0;
  std::string error;  // empty when the exchange was answered with a body
};

class FileTransport {
 public:
  explicit FileTransport(std::shared_ptr<HostEvents> events);

  // Reads `file` as the body for `pageId`. False with a message in `error`
  // when the file is missing, not a regular file, or cannot be read.
  bool LoadBody(const std::string& pageId, const std::string& file, std::string* error);

  // The function to hand to UtilTZ::Network::SetTransport.
  UtilTZ::Network::Transport AsTransport() const;

  std::vector<ServedExchange> Served() const;

 private:
  struct Body {
    std::string file;
    std::string bytes;
  };
  struct State {
    std::map<std::string, Body> bodies;  // fixed once the transport is installed
    mutable std::mutex mutex;
    std::vector<ServedExchange> served;
    std::shared_ptr<HostEvents> events;
  };

  static UtilTZ::Network::TransportResponse Answer(
      State& state, const UtilTZ::Network::TransportRequest& request);

  std::shared_ptr<State> state_;
};

// Reads a whole file; false with a message when it cannot.
bool ReadWholeFile(const std::string& file, std::string* bytes, std::string* error);

}  // namespace tzhost

#endif  // TZ_EXAMPLES_FILE_TRANSPORT_H_
