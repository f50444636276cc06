// Small helpers of the stand-in host for reading and writing data trees of
// the platform (UTF-8 keys and values).
//
// Thread-safety: as the nodes they touch (see platform/data/data_node.h).
#ifndef TZ_EXAMPLES_DATA_TREE_HELPERS_H_
#define TZ_EXAMPLES_DATA_TREE_HELPERS_H_

#include <string>

#include "platform/channel/text_conversion.h"
#include "platform/data/data_manager.h"
#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"

namespace tzhost {

inline void SetText(const UtilTZ::Data::TZDataPtr& node, const char* key,
                    const std::string& value) {
  ATL::CComPtr<UtilTZ::Data::IStringAdapter> text =
      UtilTZ::Data::TZStringAdapterProxy::New(value.c_str());
  node->SetString(key, text.p);
}

inline void SetChild(const UtilTZ::Data::TZDataPtr& node, const char* key,
                     const UtilTZ::Data::TZDataPtr& child) {
  node->SetChild(key, child.Visitor());
}

// The string under `key` as UTF-8; `fallback` when there is none.
inline std::string GetText(const UtilTZ::Data::TZDataPtr& node, const char* key,
                           const std::string& fallback = std::string()) {
  if (!node) return fallback;
  UtilTZ::Data::TZStringAdapterProxy value;
  node->GetString(key, &value);
  if (!value.HasValue()) return fallback;
  return UtilTZ::Base::Utf16ToUtf8(value.ToCString(), value.Size());
}

inline UtilTZ::Data::TZDataPtr GetChild(const UtilTZ::Data::TZDataPtr& node, const char* key) {
  UtilTZ::Data::TZDataPtr child;
  if (node) node->GetChild(key, &child.Visitor());
  return child;
}

inline UtilTZ::Data::TZDataPtr GetChildAt(const UtilTZ::Data::TZDataPtr& node, unsigned index) {
  UtilTZ::Data::TZDataPtr child;
  if (node) node->GetChildAt(index, &child.Visitor());
  return child;
}

inline unsigned CountOf(const UtilTZ::Data::TZDataPtr& node) {
  unsigned count = 0;
  if (node) node->GetCount(&count);
  return count;
}

// A deep copy, so that later changes to the original do not show in it.
inline UtilTZ::Data::TZDataPtr CloneOf(const UtilTZ::Data::TZDataPtr& node) {
  UtilTZ::Data::TZDataPtr copy;
  if (node) node->Clone(&copy.Visitor());
  return copy;
}

// The page store's object for `pageId` (the node itself), or an empty handle.
inline UtilTZ::Data::TZDataPtr PageStoreObject(const std::string& pageId) {
  UtilTZ::Data::TZDataPtr root;
  UtilTZ::Data::GetTZDataManagerModule()->GetRootData(&root.Visitor());
  return GetChild(root, pageId.c_str());
}

}  // namespace tzhost

#endif  // TZ_EXAMPLES_DATA_TREE_HELPERS_H_
