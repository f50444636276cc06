// Fuzz target: arbitrary bytes parsed as a PageResponse and, when they parse,
// converted as the response handling converts them: each string map, the
// extra data and every module. Besides the sanitizers, the target checks
// that every conversion gives a node, that a module keeps its id and its
// sections, and that no node or string outlives the converted trees.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Convert/PageConverters.h"
#include "Convert/PayloadConverters.h"
#include "FuzzSupport.h"
#include "platform/channel/text_conversion.h"
#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"
#include "service/page_rpc.pb.h"

namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using UtilTZ::Data::TZDataPtr;

void ConvertMap(const google::protobuf::Map<std::string, std::string>& map) {
  const TZDataPtr node = UtilTZ::Model::ConvertStringMap(map);
  tzfuzz::Require(static_cast<bool>(node), "a string map converts to a node");
  unsigned count = 0;
  node->GetCount(&count);
  tzfuzz::Require(count <= map.size(), "a string map yields at most one entry per map entry");
  tzfuzz::WalkTree(node);
}

void ConvertModule(const pb::Module& module) {
  const TZDataPtr node = UtilTZ::Model::ConvertModule(module);
  tzfuzz::Require(static_cast<bool>(node), "a module converts to a node");
  UtilTZ::Data::TZStringAdapterProxy id;
  node->GetString("id", &id);
  tzfuzz::Require(
      UtilTZ::Base::Utf16ToUtf8(id.ToCString(), id.Size()) == tzfuzz::StoredText(module.id()),
      "a converted module keeps its id");
  TZDataPtr sections;
  node->GetChild("sections", &sections.Visitor());
  unsigned count = 0;
  if (sections) sections->GetCount(&count);
  tzfuzz::Require(count == static_cast<unsigned>(module.sections_size()),
                  "a converted module keeps each of its sections");
  tzfuzz::WalkTree(node);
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
    ConvertMap(message.page_context());
    ConvertMap(message.report_dict());
    ConvertMap(message.request_context());
    ConvertMap(message.pre_page_context());
    const TZDataPtr extra = UtilTZ::Model::ConvertExtraData(message.extra_data());
    tzfuzz::Require(static_cast<bool>(extra), "extra data converts to a node");
    tzfuzz::WalkTree(extra);
    for (const pb::Module& module : message.modules()) ConvertModule(module);
  }
  before.Check("after the converted trees are gone");
  return 0;
}
