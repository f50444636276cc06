/*
 * Answers requests from response bodies held in memory. LoadBody reads a file through
 * ReadWholeFile and stores its bytes under a page id; the function from AsTransport passes a
 * request to Answer, which decodes the page id from the request's own bytes and looks the body up.
 * Answer then adds an event line and appends a record, which Served copies out. The mutex guards
 * the served list but not the map of bodies, so loading has to be finished before the first
 * request comes in.
 */
#include "FileTransport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "PageRequestWire.h"
#include "platform/channel/text_conversion.h"

namespace tzhost {

bool ReadWholeFile(const std::string& file, std::string* bytes, std::string* error) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) {
    *error = "response file \"" + file + "\" does not exist";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = "response file \"" + file + "\" is not a regular file";
    return false;
  }
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    *error = "cannot open response file \"" + file + "\": " + std::strerror(errno);
    return false;
  }
  std::string content;
  char buffer[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) content.append(buffer, n);
  const bool failed = std::ferror(in) != 0;
  // Saved before fclose, which may overwrite errno while the message still needs the cause of the
  // failed read.
  const int readErrno = errno;
  std::fclose(in);
  if (failed) {
    *error = "cannot read response file \"" + file + "\": " + std::strerror(readErrno);
    return false;
  }
  *bytes = std::move(content);
  return true;
}

FileTransport::FileTransport(std::shared_ptr<HostEvents> events)
    : state_(std::make_shared<State>()) {
  state_->events = std::move(events);
}

bool FileTransport::LoadBody(const std::string& pageId, const std::string& file,
                             std::string* error) {
  Body body;
  body.file = file;
  if (!ReadWholeFile(file, &body.bytes, error)) return false;
  // Reached after a complete read, so a failed load leaves an earlier body for this page id in
  // place; a second successful load replaces it.
  state_->bodies[pageId] = std::move(body);
  return true;
}

UtilTZ::Network::Transport FileTransport::AsTransport() const {
  // The lambda captures this copy of the pointer and not the FileTransport, so it can still be
  // called after that object is gone.
  std::shared_ptr<State> state = state_;
  return
      [state](const UtilTZ::Network::TransportRequest& request) { return Answer(*state, request); };
}

UtilTZ::Network::TransportResponse FileTransport::Answer(
    State& state, const UtilTZ::Network::TransportRequest& request) {
  ServedExchange served;
  served.requestId = request.requestId;
  served.command = UtilTZ::Base::Utf16ToUtf8(request.command.c_str(), request.command.size());

  UtilTZ::Network::TransportResponse response;
  // Starts as a failure with an empty body; the branch that finds a body is the one place that
  // turns it into a success.
  response.resultCode = kNoBodyResultCode;
  if (!PageIdOfRequest(request.body, &served.pageId)) {
    served.error = "the request body is not a readable PageRequest";
  } else {
    auto found = state.bodies.find(served.pageId);
    if (found == state.bodies.end()) {
      served.error = "no response file for page id \"" + served.pageId + "\"";
    } else {
      served.file = found->second.file;
      served.bytes = found->second.bytes.size();
      response.resultCode = 0;
      response.body = found->second.bytes;
    }
  }
  if (state.events) {
    std::string line = "request " + std::to_string(served.requestId) + ": " + served.command +
                       " page_id \"" + served.pageId + "\" ";
    line += served.error.empty()
                ? "served from " + served.file + " (" + std::to_string(served.bytes) + " bytes)"
                : "not served: " + served.error;
    state.events->Add(std::move(line));
  }
  // Taken after the event line is added, so the lock is held for the append alone. The record is
  // moved last because the line above reads its fields.
  std::lock_guard<std::mutex> hold(state.mutex);
  state.served.push_back(std::move(served));
  return response;
}

std::vector<ServedExchange> FileTransport::Served() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->served;
}

}  // namespace tzhost
