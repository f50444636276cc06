// Fuzz target: arbitrary bytes parsed as a PageResponse and, when they parse,
// converted by the response handling's own page conversion: the page result
// object with its string maps and extra data, the page-context copy for the
// cache, and every module. Besides the sanitizers, the target checks that
// every conversion gives a node, that a module keeps its id and its sections,
// and that no node or string outlives the converted trees.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Model/PageConversion.h"
#include "fuzz/fuzz_support.h"
#include "platform/channel/text_conversion.h"
#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"
#include "service/page_rpc.pb.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using UtilTZ::Data::TZDataPtr;

unsigned CountOf(const TZDataPtr& node) {
  unsigned count = 0;
  node->GetCount(&count);
  return count;
}

TZDataPtr ChildOf(const TZDataPtr& parent, const char* key) {
  TZDataPtr child;
  parent->GetChild(key, &child.Visitor());
  return child;
}

// The converted string map under `key` of the page result object.
void CheckMap(const TZDataPtr& result, const char* key,
              const google::protobuf::Map<std::string, std::string>& map) {
  const TZDataPtr node = ChildOf(result, key);
  tzfuzz::Require(static_cast<bool>(node), "a string map converts to a node");
  tzfuzz::Require(CountOf(node) <= map.size(),
                  "a string map yields at most one entry per map entry");
}

void CheckModule(const pb::Module& module, const TZDataPtr& node) {
  tzfuzz::Require(static_cast<bool>(node), "a module converts to a node");
  UtilTZ::Data::TZStringAdapterProxy id;
  node->GetString("id", &id);
  tzfuzz::Require(
      UtilTZ::Base::Utf16ToUtf8(id.ToCString(), id.Size()) == tzfuzz::StoredText(module.id()),
      "a converted module keeps its id");
  const TZDataPtr sections = ChildOf(node, "sections");
  tzfuzz::Require(
      (sections ? CountOf(sections) : 0u) == static_cast<unsigned>(module.sections_size()),
      "a converted module keeps each of its sections");
  tzfuzz::WalkTree(node);
}

void CheckPage(const pb::PageResponse& message, const UtilTZ::Model::ConvertedPage& page) {
  tzfuzz::Require(static_cast<bool>(page.result), "the page result object is made");
  CheckMap(page.result, "page_context", message.page_context());
  CheckMap(page.result, "report_dict", message.report_dict());
  CheckMap(page.result, "request_context", message.request_context());
  CheckMap(page.result, "pre_page_context", message.pre_page_context());
  tzfuzz::Require(static_cast<bool>(ChildOf(page.result, "extra_any_data")),
                  "extra data converts to a node");
  tzfuzz::Require(page.cacheCopy && page.cacheCopy != page.pageContext &&
                      CountOf(page.cacheCopy) == CountOf(page.pageContext),
                  "the cache copy is a separate node with the page context's entries");
  tzfuzz::WalkTree(page.result);
  tzfuzz::WalkTree(page.cacheCopy);
  tzfuzz::Require(page.modules.size() == static_cast<std::size_t>(message.modules_size()),
                  "every module is converted");
  for (int i = 0; i < message.modules_size(); ++i) {
    CheckModule(message.modules(i), page.modules[static_cast<std::size_t>(i)]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tzfuzz::QuietLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tzfuzz::LiveCounts before;
  {
    pb::PageResponse message;
    if (!message.ParseFromArray(data, static_cast<int>(size))) return 0;
    const UtilTZ::Model::ConvertedPage page = UtilTZ::Model::ConvertPageResponse(message);
    CheckPage(message, page);
  }
  before.Check("after the converted trees are gone");
  return 0;
}
