// Test support: reading data trees back in one call. Every reader takes an
// empty handle too (and then finds nothing), so that a test of a missing
// entry fails on its assertion rather than on a null node.
//
// Thread-safety: as the nodes read (the data tree's own locking).
#ifndef TZ_TESTS_SUPPORT_TREE_ACCESS_H_
#define TZ_TESTS_SUPPORT_TREE_ACCESS_H_

#include <string>
#include <vector>

#include "platform/channel/text_conversion.h"
#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"

namespace tztest {

// The child under `key` (narrow or wide); empty when there is none.
template <typename Key>
UtilTZ::Data::TZDataPtr ChildOf(const UtilTZ::Data::TZDataPtr& node, Key key) {
  UtilTZ::Data::TZDataPtr child;
  if (node) node->GetChild(key, &child.Visitor());
  return child;
}

inline UtilTZ::Data::TZDataPtr ElementOf(const UtilTZ::Data::TZDataPtr& node, unsigned index) {
  UtilTZ::Data::TZDataPtr child;
  if (node) node->GetChildAt(index, &child.Visitor());
  return child;
}

// The keys of an object node in entry order (the order they were written),
// as UTF-8.
inline std::vector<std::string> KeysOf(const UtilTZ::Data::TZDataPtr& node) {
  std::vector<std::string> keys;
  if (!node) return keys;
  UtilTZ::Data::TZDataKeyVectorProxy list;
  node->GetKeys(&list.Visitor());
  for (UINT i = 0; i < list.Length(); ++i) {
    UtilTZ::Data::TZStringAdapterProxy key;
    list.GetKey(i, &key);
    keys.push_back(UtilTZ::Base::Utf16ToUtf8(key.ToCString(), key.Size()));
  }
  return keys;
}

inline UtilTZ::Data::TZValueType TypeOf(const UtilTZ::Data::TZDataPtr& node, const char* key) {
  return node ? node->GetType(key) : UtilTZ::Data::TZValueType::None;
}

// The string under `key` as UTF-8; empty when there is none.
inline std::string StringOf(const UtilTZ::Data::TZDataPtr& node, const char* key) {
  UtilTZ::Data::TZStringAdapterProxy value;
  if (node) node->GetString(key, &value);
  return UtilTZ::Base::Utf16ToUtf8(value.ToCString(), value.Size());
}

inline bool BoolOf(const UtilTZ::Data::TZDataPtr& node, const char* key) {
  bool value = false;
  if (node) node->GetBool(key, &value);
  return value;
}

}  // namespace tztest

#endif  // TZ_TESTS_SUPPORT_TREE_ACCESS_H_
