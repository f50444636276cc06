/*
 * Turns the command line into a HostOptions by means of a table that pairs each option name with a
 * handler. ParseHostOptions splits off the value, finds the rule, checks whether the option takes
 * a value and lets the handler convert and store it. Handlers are built from small factories that
 * hold pointers to HostOptions members, so a plain option needs no code beyond its table row.
 * Checks that involve several options run after the loop, when all arguments have been read. A
 * failure stops at once and may leave the options partly filled.
 */
#include "HostOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>

namespace tzhost {

namespace {

// Decimal integer in [low, high], the whole text.
bool ParseInt(const std::string& text, long low, long high, int* out) {
  // Needed because strtol consumes nothing from an empty text: end would equal the end of the text
  // and the check below would accept it as 0.
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The end pointer must reach the end of the text: "12x" stops at the x and is refused.
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  // Callers pass bounds that fit an int, which is what keeps the cast below from losing bits where
  // long is wider.
  if (value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// "key=value" with a non-empty key; the value may be empty and may hold '='.
bool SplitKeyValue(const std::string& text, std::pair<std::string, std::string>* out) {
  // The first '=' splits, so "a=b=c" gives key "a" and value "b=c", while "=x" is refused because
  // its '=' is at position 0.
  const std::string::size_type eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *out = {text.substr(0, eq), text.substr(eq + 1)};
  return true;
}

using Handler = std::function<bool(HostOptions*, const std::string& value, std::string* error)>;

// One row of the option table. The name includes the leading dashes. On failure handle writes just
// the rest of a sentence, such as "expects a file name", and ParseHostOptions puts the option name
// in front.
struct OptionRule {
  const char* name;
  bool takesValue;
  Handler handle;
};

// Makes a handler that appends to the given list. Repeated options add up in command-line order,
// and a repeated key is kept as a second entry.
Handler KeyValueInto(KeyValueList HostOptions::*list) {
  return [list](HostOptions* o, const std::string& v, std::string* error) {
    std::pair<std::string, std::string> kv;
    if (!SplitKeyValue(v, &kv)) {
      *error = "expects KEY=VALUE, got \"" + v + "\"";
      return false;
    }
    (o->*list).push_back(kv);
    return true;
  };
}

// Makes a handler for a number within low and high, both included. ParseInt writes the field on
// success alone, so a refused value leaves the default in place. The lambda captures by value
// because it outlives this call inside the table.
Handler IntInto(int HostOptions::*field, long low, long high, bool HostOptions::*setFlag) {
  return [=](HostOptions* o, const std::string& v, std::string* error) {
    if (!ParseInt(v, low, high, &(o->*field))) {
      *error = "expects a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ", got \"" + v + "\"";
      return false;
    }
    // The flag tells a given value from the default, as with "--has-cache 0"; options that don't
    // need that distinction pass nullptr.
    if (setFlag != nullptr) o->*setFlag = true;
    return true;
  };
}

// Makes a handler for an option without a value. It can switch the field on but not off, so
// repeating the option changes nothing.
Handler Flag(bool HostOptions::*field) {
  return [field](HostOptions* o, const std::string&, std::string*) {
    o->*field = true;
    return true;
  };
}

const std::vector<OptionRule>& OptionTable() {
  // Built on the first call and kept until the program ends, so the pointers that FindOption
  // returns into it stay valid.
  static const std::vector<OptionRule> table = {
      {"--sample", false, Flag(&HostOptions::useSample)},
      {"--response", true,
       [](HostOptions* o, const std::string& v, std::string* error) {
         if (v.empty()) {
           *error = "expects a file name";
           return false;
         }
         o->responseFile = v;
         return true;
       }},
      {"--response-dir", true,
       [](HostOptions* o, const std::string& v, std::string* error) {
         if (v.empty()) {
           *error = "expects a directory";
           return false;
         }
         o->responseDir = v;
         return true;
       }},
      {"--response-for", true,
       [](HostOptions* o, const std::string& v, std::string* error) {
         std::pair<std::string, std::string> kv;
         // Both sides must be non-empty. "home=a=b.binpb" maps page id "home" to the file
         // "a=b.binpb".
         if (!SplitKeyValue(v, &kv) || kv.second.empty()) {
           *error = "expects PAGE_ID=FILE, got \"" + v + "\"";
           return false;
         }
         // A later option for the same page id replaces the earlier file.
         o->responseFor[kv.first] = kv.second;
         return true;
       }},
      {"--page-id", true,
       [](HostOptions* o, const std::string& v, std::string*) {
         o->pageId = v;
         return true;
       }},
      {"--param", true, KeyValueInto(&HostOptions::pageParams)},
      {"--context", true, KeyValueInto(&HostOptions::pageContext)},
      {"--request-context", true, KeyValueInto(&HostOptions::requestContext)},
      {"--has-cache", true,
       IntInto(&HostOptions::hasCache, INT_MIN, INT_MAX, &HostOptions::hasCacheSet)},
      {"--style-version", true,
       [](HostOptions* o, const std::string& v, std::string*) {
         o->styleVersion = v;
         o->styleVersionSet = true;
         return true;
       }},
      {"--offline", false, Flag(&HostOptions::needOffLine)},
      {"--request-flag", false, Flag(&HostOptions::requestFlag)},
      {"--count", true, IntInto(&HostOptions::count, 1, 100, nullptr)},
      {"--remove-offline", false, Flag(&HostOptions::removeOffline)},
      {"--log-level", true, IntInto(&HostOptions::logLevel, 0, 6, &HostOptions::logLevelSet)},
      {"--timeout", true, IntInto(&HostOptions::timeoutMs, 1, 600000, nullptr)},
      {"--json-only", false, Flag(&HostOptions::jsonOnly)},
      {"--help", false, Flag(&HostOptions::help)},
  };
  return table;
}

const OptionRule* FindOption(const std::string& name) {
  for (const OptionRule& rule : OptionTable()) {
    // Compares the whole name; a shortened option such as "--resp" finds no rule.
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

}  // namespace

bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Both "--opt value" and "--opt=value".
    const std::string::size_type eq = arg.find('=');
    // Splits at the first '=' of an argument that starts with "--": "--param=a=b" becomes
    // "--param" with the value "a=b", which SplitKeyValue then splits again. "--page-id=" counts
    // as an inline value that is empty.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    const OptionRule* rule = FindOption(arg);
    if (rule == nullptr) {
      *error = "unknown option \"" + std::string(argv[i]) + "\" (see --help)";
      return false;
    }
    // The following argument is taken as the value whatever it looks like, which lets "--has-cache
    // -1" work.
    if (rule->takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value (see --help)";
        return false;
      }
      // Moves i past the value, so that the loop does not read it as an option next.
      value = argv[++i];
    } else if (!rule->takesValue && inlineValue) {
      *error = arg + " takes no value";
      return false;
    }
    std::string why;
    if (!rule->handle(options, value, &why)) {
      *error = arg + " " + why;
      return false;
    }
  }
  // Help needs no response source, so the checks below are skipped. It is tested after the loop,
  // so a bad option elsewhere on the line still fails.
  if (options->help) return true;
  if (!options->useSample && options->responseFile.empty() && options->responseDir.empty() &&
      options->responseFor.empty()) {
    *error =
        "no response source: give --sample, --response FILE, --response-dir DIR or "
        "--response-for PAGE_ID=FILE (see --help)";
    return false;
  }
  // BuildRequestParameters puts the page id into "page_params" itself; a second "page_id" from
  // here would compete with it.
  for (const auto& [key, value] : options->pageParams) {
    if (key == "page_id") {
      *error = "give the page id with --page-id, not --param page_id=...";
      return false;
    }
  }
  // These two are both fallbacks for any page id, so neither could take precedence. The other
  // sources may be combined, because they are tried in a fixed order.
  if (options->useSample && !options->responseFile.empty()) {
    *error = "--sample and --response both name the body for every request; give one";
    return false;
  }
  return true;
}

// The ranges and defaults in this text are written by hand; keep them in step with OptionTable and
// the initial values in HostOptions.
std::string HostUsage() {
  return R"(Usage: tz_host [options]

Runs the TZDataModel page model end to end: asks it for a page, serves the
request from a response file instead of the network, and prints what the
host receives (request results, responses, page result object, cached page
context, requested total page count, the page store's object for the page).

Response bodies (serialized PageResponse; at least one source; for a page
id, --response-for wins, then --response-dir, then --response or --sample):
  --sample                 the bundled sample page, for every request
  --response FILE          FILE, for every request
  --response-dir DIR       DIR/<page id>.binpb, by the page id of the request
  --response-for ID=FILE   FILE for page id ID (repeatable)

Request parameters:
  --page-id ID             "page_params" "page_id" (default: home)
  --param K=V              a further "page_params" entry (repeatable)
  --context K=V            a "page_context" entry (repeatable)
  --request-context K=V    a "request_context" entry (repeatable)
  --has-cache N            "has_cache"
  --style-version S        "style_version"
  --offline                ask with needOffLine
  --request-flag           ask with requestFlag

Run:
  --count N                send N asks at once (1-100, default 1): the first
                           is sent (result 0), the others queue (result 2)
                           and start one by one (OnPendingRequestStarted)
  --remove-offline         after the responses, RemoveOfflineModule for the
                           page id and print the page store again
  --log-level N            global log level 0-6 (default 3): the model's log
                           lines of level N and above go to stderr
  --timeout MS             how long to wait for the responses (default 10000)
  --json-only              print only the JSON document, no summary lines
  --help                   this text

Exit codes: 0 every ask was answered; 1 a response was not delivered (a body
that does not parse as a PageResponse) or did not come in time; 2 bad option;
3 a response file is missing or unreadable.
)";
}

}  // namespace tzhost
