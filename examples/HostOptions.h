// Command line of the stand-in host (tz_host).
//
// ParseHostOptions reads argv into a HostOptions. Every option is described by
// HostUsage(); a bad option (unknown, missing value, malformed key=value,
// number out of range, no response source) is reported through `error` with
// a false result, and nothing is printed here.
//
// Thread-safety: pure functions over their arguments.
#ifndef TZ_EXAMPLES_HOST_OPTIONS_H_
#define TZ_EXAMPLES_HOST_OPTIONS_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tzhost {

using KeyValueList = std::vector<std::pair<std::string, std::string>>;

struct HostOptions {
  // Where response bodies come from; at least one must be given.
  bool useSample = false;                          // --sample
  std::string responseFile;                        // --response FILE: every request
  std::string responseDir;                         // --response-dir DIR: DIR/<page id>.binpb
  std::map<std::string, std::string> responseFor;  // --response-for ID=FILE

  // The parameter tree of Request.
  std::string pageId = "home";  // --page-id: "page_params" "page_id"
  KeyValueList pageParams;      // --param K=V
  KeyValueList pageContext;     // --context K=V
  KeyValueList requestContext;  // --request-context K=V
  bool hasCacheSet = false;
  int hasCache = 0;  // --has-cache N
  bool styleVersionSet = false;
  std::string styleVersion;  // --style-version S
  bool needOffLine = false;  // --offline
  bool requestFlag = false;  // --request-flag

  // What the host does around the request.
  int count = 1;               // --count N: asks sent at once
  bool removeOffline = false;  // --remove-offline
  bool logLevelSet = false;
  int logLevel = 3;       // --log-level N (the platform's global level)
  int timeoutMs = 10000;  // --timeout MS: wait for the responses
  bool jsonOnly = false;  // --json-only: no summary lines
  bool help = false;      // --help
};

// False with a message in `error` when the command line is not usable.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* error);

// The text of --help.
std::string HostUsage();

}  // namespace tzhost

#endif  // TZ_EXAMPLES_HOST_OPTIONS_H_
