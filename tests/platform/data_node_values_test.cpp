// Values of object entries: getters against every stored kind (preset
// out-values survive missing entries and other kinds), explicit nulls,
// insertion order and replacement in place, attached children.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/testing.h"
#include "tests/platform/tree_helpers.h"

namespace {

using tzplatform::testing::LiveNodeCount;
using tzplatform::testing::LiveStringCount;
using tztest::ChildAt;
using tztest::Count;
using tztest::IntAt;
using tztest::Json;
using tztest::Keys;
using tztest::NewArray;
using tztest::NewObject;
using tztest::StringAt;
using tztest::Text;
using UtilTZ::Data::IStringAdapter;
using UtilTZ::Data::ITZDataVisitor;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;
using UtilTZ::Data::TZValueType;

// What an entry may hold, and how to store it under "k".
struct Stored {
  const char* name;
  // What GetType must report for the entry. The same value is looked up in a getter's `reads` to
  // decide whether the getter should write.
  TZValueType type;
  std::function<void(const TZDataPtr&)> store;  // nothing for "missing"
};

const std::vector<Stored>& StoredKinds() {
  // The stored values differ from the presets the getters start with, so a write can be seen: 77
  // and 0.25 against -1, and true against false. The int64 value, -42949672960, does not fit in 32
  // bits.
  static const std::vector<Stored> kinds = {
      {"missing", TZValueType::None, [](const TZDataPtr&) {}},
      {"null", TZValueType::Null, [](const TZDataPtr& n) { n->SetChild("k", nullptr); }},
      {"string", TZValueType::String,
       [](const TZDataPtr& n) { n->SetString("k", Text("stored").GetStringAdapter()); }},
      {"int32", TZValueType::Int32, [](const TZDataPtr& n) { n->SetInt32("k", 77); }},
      {"int64", TZValueType::Int64,
       [](const TZDataPtr& n) { n->SetInt64("k", -(INT64_C(5) << 33)); }},
      {"bool", TZValueType::Bool, [](const TZDataPtr& n) { n->SetBool("k", true); }},
      {"float", TZValueType::Float, [](const TZDataPtr& n) { n->SetFloat("k", 0.25f); }},
      {"object", TZValueType::Object,
       [](const TZDataPtr& n) { n->SetChild("k", NewObject().Visitor()); }},
      {"array", TZValueType::Array,
       [](const TZDataPtr& n) { n->SetChild("k", NewArray().Visitor()); }},
  };
  return kinds;
}

// One getter: which stored kinds it reads, and a check that runs it on a
// preset out-value and reports whether the value was written.
struct Getter {
  const char* name;
  // Kinds that are not listed must fail and leave the out-value alone. There is no conversion
  // between numbers, so GetInt64 does not read an Int32 entry.
  std::vector<TZValueType> reads;
  // Returns true when the out-value changed; checks the read value when so.
  std::function<bool(const TZDataPtr&, bool wideKey)> run;
};

// Each check tells a write from no write by comparing the out-value with its preset, and then
// requires the HRESULT to agree. The kind of key is a parameter, so both overloads go through the
// same check.
const std::vector<Getter>& Getters() {
  static const std::vector<Getter> getters = {
      {"GetString",
       {TZValueType::String},
       [](const TZDataPtr& n, bool wide) {
         // A raw out-pointer: a proxy's operator& would drop its value first.
         const TZStringAdapterProxy keep("preset");
         IStringAdapter* out = keep.GetStringAdapter();
         out->AddRef();  // the reference a getter would release on success
         const HRESULT hr = wide ? n->GetString(L"k", &out) : n->GetString("k", &out);
         // Takes its own hold on the string before the raw reference is released on the next line.
         // In the other order, the text could be gone before it is compared.
         const TZStringAdapterProxy got(out);
         out->Release();
         // An unchanged pointer means that the getter did not write. `keep` still owns the preset,
         // so the comparison is with a live object.
         if (out == keep.GetStringAdapter()) {
           EXPECT_TRUE(FAILED(hr));
           return false;
         }
         EXPECT_EQ(hr, S_OK);
         EXPECT_EQ(std::wstring(got.ToCString()), L"stored");
         return true;
       }},
      {"GetBool",
       {TZValueType::Bool},
       [](const TZDataPtr& n, bool wide) {
         bool value = false;
         const HRESULT hr = wide ? n->GetBool(L"k", &value) : n->GetBool("k", &value);
         // The stored value is true and the preset false, so the out-value itself says whether a
         // write took place, and success must match it.
         EXPECT_EQ(SUCCEEDED(hr), value);
         return value;
       }},
      {"GetInt32",
       {TZValueType::Int32},
       [](const TZDataPtr& n, bool wide) {
         int value = -1;
         const HRESULT hr = wide ? n->GetInt32(L"k", &value) : n->GetInt32("k", &value);
         // -1 is not the stored value, so finding it here means that nothing was written.
         if (value == -1) {
           EXPECT_TRUE(FAILED(hr));
           return false;
         }
         EXPECT_EQ(value, 77);
         return true;
       }},
      {"GetInt64",
       {TZValueType::Int64},
       [](const TZDataPtr& n, bool wide) {
         std::int64_t value = -1;
         const HRESULT hr = wide ? n->GetInt64(L"k", &value) : n->GetInt64("k", &value);
         if (value == -1) {
           EXPECT_TRUE(FAILED(hr));
           return false;
         }
         EXPECT_EQ(value, -(INT64_C(5) << 33));
         return true;
       }},
      {"GetFloat",
       {TZValueType::Float},
       [](const TZDataPtr& n, bool wide) {
         float value = -1;
         const HRESULT hr = wide ? n->GetFloat(L"k", &value) : n->GetFloat("k", &value);
         if (value == -1) {
           EXPECT_TRUE(FAILED(hr));
           return false;
         }
         EXPECT_EQ(value, 0.25f);
         return true;
       }},
      {"GetChild",
       {TZValueType::Object, TZValueType::Array},
       [](const TZDataPtr& n, bool wide) {
         // The preset holds one entry while the stored object and array are empty. The count of 0
         // below therefore proves that the stored child arrived, and the entry read on failure
         // proves that the preset survived.
         TZDataPtr preset = NewObject();
         preset->SetInt32("preset", 1);
         ITZDataVisitor* before = preset.Visitor();
         const HRESULT hr =
             wide ? n->GetChild(L"k", &preset.Visitor()) : n->GetChild("k", &preset.Visitor());
         if (preset.Visitor() == before) {
           EXPECT_TRUE(FAILED(hr));
           EXPECT_EQ(IntAt(preset, "preset"), 1);
           return false;
         }
         EXPECT_EQ(hr, S_OK);
         EXPECT_TRUE(preset);
         EXPECT_EQ(Count(preset), 0u);
         return true;
       }},
  };
  return getters;
}

TEST(EntryGetters, WriteOnlyForTheirOwnKindAndLeavePresetsOtherwise) {
  for (const Stored& stored : StoredKinds()) {
    for (const Getter& getter : Getters()) {
      // Nine stored kinds, six getters and two spellings give 108 rounds, each on a new node, so
      // no round sees what another stored.
      for (bool wide : {false, true}) {
        SCOPED_TRACE(std::string(getter.name) + " on " + stored.name +
                     (wide ? " (wide key)" : " (UTF-8 key)"));
        TZDataPtr node = NewObject();
        stored.store(node);
        EXPECT_EQ(node->GetType("k"), stored.type);
        // Stays false for missing and null entries, since no getter lists None or Null. GetChild,
        // too, must keep its preset on a null entry.
        bool expected = false;
        for (TZValueType t : getter.reads) expected = expected || t == stored.type;
        EXPECT_EQ(getter.run(node, wide), expected);
      }
    }
  }
}

TEST(EntryGetters, NullOutPointersAreRefused) {
  TZDataPtr node = NewObject();
  node->SetInt32("k", 1);
  EXPECT_EQ(node->GetInt32("k", nullptr), E_POINTER);
  // "k" holds an int32, yet this call and the next two report the null pointer and not the wrong
  // kind: the pointer check takes precedence.
  EXPECT_EQ(node->GetBool("k", nullptr), E_POINTER);
  EXPECT_EQ(node->GetString("k", nullptr), E_POINTER);
  EXPECT_EQ(node->GetChild("k", nullptr), E_POINTER);
  EXPECT_EQ(node->GetCount(nullptr), E_POINTER);
  EXPECT_EQ(node->GetKeys(nullptr), E_POINTER);
  EXPECT_EQ(node->Clone(nullptr), E_POINTER);
}

TEST(EntryGetters, ReadingAStringOrChildReplacesAndReleasesThePreset) {
  TZDataPtr node = NewObject();
  node->SetString("s", Text("value").GetStringAdapter());
  node->SetChild("c", NewObject().Visitor());
  // The counts are taken once the node has its string and its child. The temporaries that
  // delivered them are already gone, so the node's references are the ones that remain.
  const std::size_t strings = LiveStringCount();
  const std::size_t nodes = LiveNodeCount();
  {
    TZStringAdapterProxy preset("preset");
    TZDataPtr child = NewArray();
    ASSERT_EQ(node->GetString("s", &preset), S_OK);
    ASSERT_EQ(node->GetChild("c", &child.Visitor()), S_OK);
    EXPECT_EQ(LiveStringCount(), strings);  // "preset" is gone, "value" shared
    EXPECT_EQ(LiveNodeCount(), nodes);      // the array is gone, the child shared
  }
  // The handles of the block have given up their shares by now. A getter that handed out a pointer
  // without adding a reference would have let them release the node's own, and the counts would be
  // lower.
  EXPECT_EQ(LiveStringCount(), strings);
  EXPECT_EQ(LiveNodeCount(), nodes);
}

TEST(NullEntries, EmptyChildIsAnEntryThatGivesNoChild) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide key" : "UTF-8 key");
    TZDataPtr node = NewObject();
    node->SetInt32("a", 1);
    // An empty handle passes a null pointer, which stores a null entry and does not remove or skip
    // the key.
    const TZDataPtr empty;
    ASSERT_EQ(
        wide ? node->SetChild(L"gone", empty.Visitor()) : node->SetChild("gone", empty.Visitor()),
        S_OK);
    node->SetInt32("b", 2);

    EXPECT_EQ(node->GetType("gone"), TZValueType::Null);
    EXPECT_EQ(Count(node), 3u);
    EXPECT_EQ(Keys(node), (std::vector<std::wstring>{L"a", L"gone", L"b"}));
    TZDataPtr out;
    // Only the handle is checked, not the HRESULT: it starts empty and must stay so through both
    // spellings.
    node->GetChild("gone", &out.Visitor());
    EXPECT_TRUE(!out);
    node->GetChild(L"gone", &out.Visitor());
    EXPECT_TRUE(!out);
    EXPECT_EQ(Json(node), "{\"a\":1,\"gone\":null,\"b\":2}");
    // Already there: CreateChild leaves the null as it is.
    EXPECT_EQ(node->CreateChild("gone", 9, 1), S_FALSE);
    EXPECT_EQ(node->GetType("gone"), TZValueType::Null);
  }
}

TEST(NullEntries, NullStringIsANullEntryToo) {
  TZDataPtr node = NewObject();
  ASSERT_EQ(node->SetString("s", nullptr), S_OK);
  // A null string pointer gives the Null kind, not a String entry with empty text.
  EXPECT_EQ(node->GetType("s"), TZValueType::Null);
  EXPECT_EQ(Count(node), 1u);
  EXPECT_EQ(StringAt(node, "s"), L"<none>");
}

TEST(NullEntries, NullingAChildReleasesIt) {
  TZDataPtr node = NewObject();
  // The handle returned by NewObject ends with this statement, so the entry holds the only
  // reference and overwriting it must free the node.
  node->SetChild("c", NewObject().Visitor());
  const std::size_t before = LiveNodeCount();
  node->SetChild("c", nullptr);
  EXPECT_EQ(LiveNodeCount(), before - 1);
  // Setting null frees the child but keeps the key, so the object still has one entry.
  EXPECT_EQ(Count(node), 1u);
}

TEST(EntryOrder, EntriesKeepInsertionOrderAndReplacementsKeepTheirPlace) {
  TZDataPtr node = NewObject();
  // The keys are deliberately not in alphabetical order, so a container that sorts them would fail
  // the comparison below.
  node->SetInt32("zeta", 1);
  node->SetString(L"alpha", Text("a").GetStringAdapter());
  node->SetBool("mid", false);
  node->SetFloat("last", 1.5f);
  EXPECT_EQ(Keys(node), (std::vector<std::wstring>{L"zeta", L"alpha", L"mid", L"last"}));

  // Replacing, also with a value of another kind, keeps the position.
  node->SetChild(L"alpha", NewArray().Visitor());
  node->SetInt32("zeta", 2);
  node->SetString("last", Text("x").GetStringAdapter());
  EXPECT_EQ(Keys(node), (std::vector<std::wstring>{L"zeta", L"alpha", L"mid", L"last"}));
  EXPECT_EQ(Count(node), 4u);
  EXPECT_EQ(node->GetType("alpha"), TZValueType::Array);
  EXPECT_EQ(Json(node), "{\"zeta\":2,\"alpha\":[],\"mid\":false,\"last\":\"x\"}");
}

TEST(EntryOrder, ReplacingAValueReleasesTheOldOne) {
  TZDataPtr node = NewObject();
  node->SetString("s", Text("old").GetStringAdapter());
  node->SetChild("c", NewObject().Visitor());
  const std::size_t strings = LiveStringCount();
  const std::size_t nodes = LiveNodeCount();
  // An integer takes the place of a string here and of a node on the next line. The old value must
  // be released although the new one is of another kind, so each count drops by one.
  node->SetInt32("s", 1);
  node->SetInt32("c", 2);
  EXPECT_EQ(LiveStringCount(), strings - 1);
  EXPECT_EQ(LiveNodeCount(), nodes - 1);
}

TEST(Children, AChildIsAttachedNotCopied) {
  TZDataPtr parent = NewObject();
  TZDataPtr child = NewObject();
  ASSERT_EQ(parent->SetChild("child", child.Visitor()), S_OK);
  // Written after attaching and read back through the parent: this works only if the parent refers
  // to the same node.
  child->SetInt32("later", 3);
  EXPECT_EQ(IntAt(ChildAt(parent, "child"), "later"), 3);
  EXPECT_TRUE(ChildAt(parent, L"child") == child);

  // One child may sit under two parents; both see the same node.
  TZDataPtr other = NewObject();
  other->SetChild("same", child.Visitor());
  ChildAt(other, "same")->SetInt32("shared", 4);
  EXPECT_EQ(IntAt(ChildAt(parent, "child"), "shared"), 4);
}

TEST(Children, ANodeCannotBeItsOwnChild) {
  TZDataPtr node = NewObject();
  // A node that held a reference to itself could not reach a count of zero and would never be
  // freed, so the call is refused and leaves no entry.
  EXPECT_EQ(node->SetChild("self", node.Visitor()), E_INVALIDARG);
  EXPECT_EQ(node->GetType("self"), TZValueType::None);
  TZDataPtr array = NewArray();
  EXPECT_EQ(array->AppendChild(array.Visitor()), E_INVALIDARG);
  // The array is empty, so index 0 names no element either; the node given as its own child is
  // still answered with E_INVALIDARG.
  EXPECT_EQ(array->SetChildAt(0, array.Visitor()), E_INVALIDARG);
  EXPECT_EQ(Count(array), 0u);
}

TEST(Children, TheParentKeepsItsChildAlive) {
  // Taken before the parent exists, so the equal count at the end means that both parent and child
  // were freed.
  const std::size_t before = LiveNodeCount();
  TZDataPtr parent = NewObject();
  {
    TZDataPtr child = NewObject();
    child->SetInt32("v", 9);
    parent->SetChild("c", child.Visitor());
  }
  EXPECT_EQ(IntAt(ChildAt(parent, "c"), "v"), 9);
  // Drops the last reference to the parent, which in turn gives up the child. The handle from
  // ChildAt above ended with its statement and holds nothing back.
  parent.Reset();
  EXPECT_EQ(LiveNodeCount(), before);
}

TEST(KeyedOperations, ArraysRefuseThemAndLeavePresets) {
  TZDataPtr array = NewArray();
  EXPECT_EQ(array->SetInt32("k", 1), E_NOTIMPL);
  // Refused even for a null child: an array has no keyed entries of any kind.
  EXPECT_EQ(array->SetChild(L"k", nullptr), E_NOTIMPL);
  EXPECT_EQ(array->CreateChild("k", 9, 1), E_NOTIMPL);
  int value = 5;
  EXPECT_EQ(array->GetInt32("k", &value), E_NOTIMPL);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(Count(array), 0u);
  // GetType returns the kind itself and has no HRESULT to fail with, so an array answers None,
  // just as an object does for a missing key.
  EXPECT_EQ(array->GetType("k"), TZValueType::None);
}

}  // namespace
