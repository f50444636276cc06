#include "Convert/NodeWriter.h"

namespace UtilTZ {
namespace Model {
namespace internal {

namespace {

// Whether the platform's nodes are writers: one node asked, and its writer
// must be the node itself, so that any node's ITZData may be taken as one.
bool PlatformHasWriters(UtilTZ::Data::ITZData* node) {
  void* found = nullptr;
  if (FAILED(node->QueryInterface(UtilTZ::Data::IID_ITZDataWriter, &found)) || found == nullptr) {
    return false;
  }
  auto* const writer = static_cast<UtilTZ::Data::ITZDataWriter*>(found);
  const bool same = static_cast<UtilTZ::Data::ITZData*>(writer) == node;
  writer->Release();
  return same;
}

}  // namespace

UtilTZ::Data::ITZDataWriter* WriterOf(UtilTZ::Data::ITZData* node) {
  if (node == nullptr) return nullptr;
  static const bool present = PlatformHasWriters(node);
  return present ? static_cast<UtilTZ::Data::ITZDataWriter*>(node) : nullptr;
}

}  // namespace internal
}  // namespace Model
}  // namespace UtilTZ
