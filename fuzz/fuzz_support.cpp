/*
 * Keeps a fuzz run quiet and turns broken expectations into crashes: a failed check prints one
 * line to stderr and calls abort(), so nothing after it runs. A LiveCounts object takes its
 * snapshot when built, so it has to exist before the work it measures. The module reader and the
 * tree walk report their own broken expectations through Require.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include <google/protobuf/stubs/logging.h>

#include "platform/channel/logger.h"
#include "platform/channel/text_conversion.h"
#include "platform/data/data_manager.h"
#include "platform/data/json.h"
#include "platform/data/string_adapter.h"
#include "platform/data/testing/data_controls.h"

namespace tzfuzz {

namespace {

class DroppingLogger final : public UtilTZ::Base::ILogger {
 public:
  void Write(const char*, int, const char*, const char*) override {}
  void WriteW(const char*, int, const char*, const wchar_t*) override {}
};

}  // namespace

void QuietLogging() {
  // Static because SetLogger keeps only the bare pointer, so the object has to outlive this call.
  // Calling again installs the same object.
  static DroppingLogger logger;
  UtilTZ::Base::SetLogger(&logger);
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Trace);
  // The runtime reports every string of invalid UTF-8 it rejects; at
  // thousands of inputs a second that is only noise (a fatal message still
  // aborts).
  google::protobuf::SetLogHandler(nullptr);
}

LiveCounts::LiveCounts()
    : nodes_(tzplatform::testing::LiveNodeCount()),
      strings_(tzplatform::testing::LiveStringCount()) {}

// Tests for equality, so a drop aborts as well as growth: 10 nodes before and 9 now fails just as
// 11 would.
void LiveCounts::Check(const char* when) const {
  const std::size_t nodes = tzplatform::testing::LiveNodeCount();
  const std::size_t strings = tzplatform::testing::LiveStringCount();
  if (nodes == nodes_ && strings == strings_) return;
  std::fprintf(stderr, "fuzz: %s: live nodes %zu (before %zu), live strings %zu (before %zu)\n",
               when, nodes, nodes_, strings, strings_);
  std::abort();
}

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
  std::abort();
}

// A null root, page or "modules" node ends the walk with no ids and anyOffline false, so a caller
// cannot tell an absent page from one without modules.
StoredModules StoredModuleIds(const char* pageId) {
  StoredModules stored;
  UtilTZ::Data::TZDataPtr root;
  UtilTZ::Data::GetTZDataManagerModule()->GetRootData(&root.Visitor());
  if (!root) return stored;
  UtilTZ::Data::TZDataPtr page;
  root->GetChild(pageId, &page.Visitor());
  if (!page) return stored;
  UtilTZ::Data::TZDataPtr modules;
  page->GetChild("modules", &modules.Visitor());
  if (!modules) return stored;
  unsigned count = 0;
  modules->GetCount(&count);
  for (unsigned i = 0; i < count; ++i) {
    UtilTZ::Data::TZDataPtr module;
    modules->GetChildAt(i, &module.Visitor());
    Require(static_cast<bool>(module), "every element of the module array is a module");
    UtilTZ::Data::TZStringAdapterProxy id;
    module->GetString("id", &id);
    stored.ids.push_back(UtilTZ::Base::Utf16ToUtf8(id.ToCString(), id.Size()));
    // Declared inside the loop so that a flag read from one module cannot carry over to the next;
    // the line below ORs them together.
    bool offline = false;
    module->GetBool("IsModuleNeedOffLine", &offline);
    stored.anyOffline = stored.anyOffline || offline;
  }
  return stored;
}

void WalkTree(const UtilTZ::Data::TZDataPtr& node) {
  // The JSON writer visits every entry, string and child.
  const std::string json = UtilTZ::Data::ToJson(node);
  Require(!json.empty(), "every tree has a JSON text");
}

// Without a NUL, find gives npos and substr keeps the whole text; "ab\0cd" becomes "ab", and a
// leading NUL gives an empty string.
std::string StoredText(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace tzfuzz
