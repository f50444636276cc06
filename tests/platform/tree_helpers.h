// Test support for data tree tests: making nodes and strings, reading keys,
// values and counts back in one call.
#ifndef TZ_TESTS_PLATFORM_TREE_HELPERS_H_
#define TZ_TESTS_PLATFORM_TREE_HELPERS_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/data_ptr.h"
#include "platform/data/json.h"
#include "platform/data/string_adapter.h"
#include "tests/support/tree_access.h"

namespace tztest {

using UtilTZ::Data::IStringAdapter;
using UtilTZ::Data::ITZData;
using UtilTZ::Data::TZDataKeyVectorProxy;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;

inline TZDataPtr NewObject() {
  TZDataPtr node = UtilTZ::Data::TZObjectDataGenerator::New();
  EXPECT_TRUE(node) << "object not made";
  return node;
}

inline TZDataPtr NewArray() {
  TZDataPtr node = UtilTZ::Data::TZArrayDataGenerator::New();
  EXPECT_TRUE(node) << "array not made";
  return node;
}

// A string adapter for a setter (the proxy keeps it alive).
inline TZStringAdapterProxy Text(const char* utf8) { return TZStringAdapterProxy(utf8); }

inline unsigned Count(const TZDataPtr& node) {
  unsigned count = 0xFFFFFFFFu;
  EXPECT_EQ(node->GetCount(&count), S_OK);
  return count;
}

// The object's keys in entry order, as wide text.
inline std::vector<std::wstring> Keys(const TZDataPtr& node) {
  TZDataKeyVectorProxy keys;
  EXPECT_EQ(node->GetKeys(&keys.Visitor()), S_OK);
  std::vector<std::wstring> out;
  for (UINT i = 0; i < keys.Length(); ++i) {
    TZStringAdapterProxy key;
    EXPECT_EQ(keys.GetKey(i, &key), S_OK);
    out.emplace_back(key.ToCString(), key.Size());
  }
  return out;
}

// The string under `key` as wide text; `missing` when there is none.
template <typename Key>
std::wstring StringAt(const TZDataPtr& node, Key key, const wchar_t* missing = L"<none>") {
  TZStringAdapterProxy value;
  node->GetString(key, &value);
  if (!value.HasValue()) return missing;
  return std::wstring(value.ToCString(), value.Size());
}

template <typename Key>
int IntAt(const TZDataPtr& node, Key key, int missing = -12345) {
  int value = missing;
  node->GetInt32(key, &value);
  return value;
}

inline std::string Json(const TZDataPtr& node) { return UtilTZ::Data::ToJson(node); }

}  // namespace tztest

#endif  // TZ_TESTS_PLATFORM_TREE_HELPERS_H_
