// Whole pages through a real model: the trees that OnFinish makes from the
// generated page bodies (the same bodies as the benchmark's) must stay what
// they were when the digests below were recorded. A change anywhere in the
// converters, the data tree or the merge that alters any value, kind or key
// of the page result object or the page store shows here.
//
// The digest is taken over a canonical text of each tree: every value with
// its kind (int32 and int64 apart, floats by their bits, strings by their
// UTF-16 units), object entries sorted by key. Sorted, because the protobuf
// runtime iterates its maps in an order that changes from run to run; the
// order of the converters' own entries is held by the converter tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "PageBodyGenerator.h"
#include "platform/data/data_ptr.h"

namespace tzmodeltest {
namespace {

using UtilTZ::Data::TZDataKeyVectorProxy;
using UtilTZ::Data::TZStringAdapterProxy;
using UtilTZ::Data::TZValueType;

void AppendUnits(const TZStringAdapterProxy& text, std::string* out) {
  const wchar_t* chars = text.ToCString();
  for (UINT i = 0; i < text.Size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(chars[i]);
    out->append(reinterpret_cast<const char*>(&unit), sizeof(unit));
  }
}

void Canonical(const TZDataPtr& node, std::string* out);

// One value of `node`: under `key` for an object, at `index` for an array.
void CanonicalValue(const TZDataPtr& node, TZValueType type, const std::string* key, unsigned index,
                    std::string* out) {
  const char* k = key != nullptr ? key->c_str() : nullptr;
  switch (type) {
    case TZValueType::Null:
      out->append("n");
      return;
    case TZValueType::String: {
      TZStringAdapterProxy text;
      if (k != nullptr) {
        node->GetString(k, &text);
      } else {
        node->GetStringAt(index, &text);
      }
      out->append("s" + std::to_string(text.Size()) + ":");
      AppendUnits(text, out);
      return;
    }
    case TZValueType::Int32: {
      int v = 0;
      node->GetInt32(k, &v);
      out->append("i" + std::to_string(v));
      return;
    }
    case TZValueType::Int64: {
      std::int64_t v = 0;
      node->GetInt64(k, &v);
      out->append("l" + std::to_string(v));
      return;
    }
    case TZValueType::Bool: {
      bool v = false;
      node->GetBool(k, &v);
      out->append(v ? "T" : "F");
      return;
    }
    case TZValueType::Float: {
      float v = 0;
      node->GetFloat(k, &v);
      std::uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof(bits));
      out->append("f" + std::to_string(bits));
      return;
    }
    case TZValueType::Object:
    case TZValueType::Array: {
      TZDataPtr child;
      if (k != nullptr) {
        node->GetChild(k, &child.Visitor());
      } else {
        node->GetChildAt(index, &child.Visitor());
      }
      Canonical(child, out);
      return;
    }
    case TZValueType::None:
      out->append("?");
      return;
  }
}

void Canonical(const TZDataPtr& node, std::string* out) {
  if (!node) {
    out->append("-");
    return;
  }
  unsigned count = 0;
  node->GetCount(&count);
  if (node->GetKind() == UtilTZ::Data::TZNodeKind::Array) {
    out->append("[" + std::to_string(count));
    for (unsigned i = 0; i < count; ++i) {
      out->append(",");
      CanonicalValue(node, node->GetTypeAt(i), nullptr, i, out);
    }
    out->append("]");
    return;
  }
  TZDataKeyVectorProxy keys;
  node->GetKeys(&keys.Visitor());
  std::vector<std::string> names;
  for (UINT i = 0; i < keys.Length(); ++i) {
    TZStringAdapterProxy key;
    keys.GetKey(i, &key);
    names.push_back(UtilTZ::Base::Utf16ToUtf8(key.ToCString()));
  }
  std::sort(names.begin(), names.end());
  out->append("{" + std::to_string(count));
  for (const std::string& name : names) {
    out->append("," + std::to_string(name.size()) + ":" + name + "=");
    CanonicalValue(node, node->GetType(name.c_str()), &name, 0, out);
  }
  out->append("}");
}

// FNV-1a, 64 bits: stable everywhere, unlike std::hash.
std::uint64_t Digest(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

struct GeneratedPage {
  std::size_t targetBytes;
  std::uint32_t seed;
  std::size_t bodyBytes;       // the generated body's size, to see a changed generator
  std::uint64_t resultDigest;  // the page result object of the first response
  std::uint64_t storeDigest;   // the page after the first (offline) response
  std::uint64_t mergedDigest;  // the page after the same modules again, online
};

class GeneratedPageDigestTest : public ModelTest {};

TEST_F(GeneratedPageDigestTest, TreesMatchTheRecordedDigests) {
  // Recorded from the code as it was before the data tree's fast paths.
  const GeneratedPage pages[] = {
      {10240, 20240611, 11181, 0x1ae2ff46d2b056ddull, 0xff047eeb81af6990ull, 0x86ff88b7727f7906ull},
      {102400, 20240612, 103427, 0x0697e01231aed8b4ull, 0x076f08d1678a20e3ull,
       0xfbfb3cacb3002505ull},
      {307200, 7, 308807, 0xaa58bc527ba314a5ull, 0x996b34dedb2f2d09ull, 0xbfb2493f0bc99ca5ull},
  };
  for (const GeneratedPage& page : pages) {
    SCOPED_TRACE("body of " + std::to_string(page.targetBytes) + " bytes, seed " +
                 std::to_string(page.seed));
    tzplatform::testing::ResetRootData();
    const std::string body = tzbench::GeneratePageBody(page.targetBytes, page.seed);
    const std::string pageId = "generated";

    ModelPtr model = NewModel();
    RecordingCallback callback{model};
    model->SetCallback(&callback);
    transport.Add(body);
    Send(model, PageParams(pageId), /*needOffLine=*/true);
    Exchange();
    ASSERT_EQ(callback.events.size(), 1u);
    std::string result;
    Canonical(callback.events[0].data, &result);
    std::string store;
    Canonical(Child(Root(), pageId.c_str()), &store);

    transport.Add(body);
    Send(model, PageParams(pageId), /*needOffLine=*/false);
    Exchange();
    std::string merged;
    Canonical(Child(Root(), pageId.c_str()), &merged);
    model->SetCallback(nullptr);

    EXPECT_EQ(body.size(), page.bodyBytes);
    EXPECT_EQ(Digest(result), page.resultDigest);
    EXPECT_EQ(Digest(store), page.storeDigest);
    EXPECT_EQ(Digest(merged), page.mergedDigest);
  }
}

}  // namespace
}  // namespace tzmodeltest
