// Array nodes: replace, append and past-end writes, removal, element
// getters and their presets, null elements.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/testing.h"
#include "tests/platform/tree_helpers.h"

namespace {

using tzplatform::testing::LiveNodeCount;
using tztest::Count;
using tztest::ElementAt;
using tztest::IntAt;
using tztest::Json;
using tztest::NewArray;
using tztest::NewObject;
using tztest::Text;
using UtilTZ::Data::IStringAdapter;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;
using UtilTZ::Data::TZValueType;

// The number under "i" identifies an element by content, so a test can tell which one sits at an
// index after a replacement or a shift.
TZDataPtr Marked(int i) {
  TZDataPtr node = NewObject();
  node->SetInt32("i", i);
  return node;
}

// ["e0", {"i":1}, "e2"]
TZDataPtr ThreeElements() {
  TZDataPtr array = NewArray();
  // Index 0 equals the length of the empty array, so this write appends, as does the one at index
  // 2 below.
  EXPECT_EQ(array->SetStringAt(0, Text("e0").GetStringAdapter()), S_OK);
  EXPECT_EQ(array->AppendChild(Marked(1).Visitor()), S_OK);
  EXPECT_EQ(array->SetStringAt(2, Text("e2").GetStringAdapter()), S_OK);
  return array;
}

// A write at an index, by element setter.
struct Writer {
  const char* name;
  // Each call makes a new value whose temporary handle is gone when the call returns, so the array
  // has to hold a reference of its own.
  std::function<HRESULT(const TZDataPtr&, unsigned)> write;
  const char* json;  // how the written element prints
};

// The table is built on the first call and lives until the program ends, so callers can loop over
// the returned reference.
const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"SetStringAt",
       [](const TZDataPtr& a, unsigned i) {
         return a->SetStringAt(i, Text("new").GetStringAdapter());
       },
       "\"new\""},
      {"SetChildAt",
       [](const TZDataPtr& a, unsigned i) { return a->SetChildAt(i, Marked(9).Visitor()); },
       "{\"i\":9}"},
      {"SetChildAt empty", [](const TZDataPtr& a, unsigned i) { return a->SetChildAt(i, nullptr); },
       "null"},
  };
  return writers;
}

// One write into the array from ThreeElements(). The expected result is the same for each writer
// except for how the written element prints.
struct IndexCase {
  unsigned index;
  HRESULT result;
  // The array afterwards, "*" standing for the written element.
  std::vector<std::string> after;
};

// With three elements, 0 to 2 replace, 3 appends and anything above is refused. The largest index
// also catches a bounds check that adds one, since 0xFFFFFFFF + 1 wraps to 0 in 32 bits.
const IndexCase kIndexCases[] = {
    {0, S_OK, {"*", "{\"i\":1}", "\"e2\""}},
    {1, S_OK, {"\"e0\"", "*", "\"e2\""}},
    {2, S_OK, {"\"e0\"", "{\"i\":1}", "*"}},
    {3, S_OK, {"\"e0\"", "{\"i\":1}", "\"e2\"", "*"}},  // = length: appends
    {4, E_BOUNDS, {"\"e0\"", "{\"i\":1}", "\"e2\""}},   // past the end: nothing
    {0xFFFFFFFFu, E_BOUNDS, {"\"e0\"", "{\"i\":1}", "\"e2\""}},
};

// Builds the expected JSON by putting the written text where an element is exactly "*". For index
// 0 and the text null it gives [null,{"i":1},"e2"].
std::string ArrayJson(const std::vector<std::string>& elements, const char* written) {
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i != 0) out += ",";
    out += elements[i] == "*" ? std::string(written) : elements[i];
  }
  return out + "]";
}

TEST(ArrayWrites, ReplaceAtIndexAppendAtLengthRefusePastTheEnd) {
  for (const Writer& writer : Writers()) {
    for (const IndexCase& c : kIndexCases) {
      SCOPED_TRACE(std::string(writer.name) + " at " + std::to_string(c.index));
      // A new array for every pair of writer and index, because a successful write changes it.
      TZDataPtr array = ThreeElements();
      EXPECT_EQ(writer.write(array, c.index), c.result);
      EXPECT_EQ(Json(array), ArrayJson(c.after, writer.json));
      EXPECT_EQ(Count(array), c.after.size());
    }
  }
}

TEST(ArrayWrites, ReplacingAnElementReleasesTheOldOne) {
  TZDataPtr array = NewArray();
  array->AppendChild(Marked(0).Visitor());
  // The array now holds the only reference to the element. The replacement is a string, which adds
  // no node, so the count must fall by exactly one.
  const std::size_t before = LiveNodeCount();
  array->SetStringAt(0, Text("x").GetStringAdapter());
  EXPECT_EQ(LiveNodeCount(), before - 1);
}

TEST(ArrayWrites, AppendChildAddsAtTheEndIncludingNulls) {
  TZDataPtr array = NewArray();
  EXPECT_EQ(array->AppendChild(Marked(0).Visitor()), S_OK);
  // A null pointer is stored as an element and takes up an index; it is not ignored.
  EXPECT_EQ(array->AppendChild(nullptr), S_OK);
  EXPECT_EQ(array->AppendChild(NewArray().Visitor()), S_OK);
  EXPECT_EQ(Json(array), "[{\"i\":0},null,[]]");
  EXPECT_EQ(array->GetTypeAt(1), TZValueType::Null);
  EXPECT_EQ(array->GetTypeAt(2), TZValueType::Array);
  // None marks an index past the end, which sets it apart from the stored null at index 1.
  EXPECT_EQ(array->GetTypeAt(3), TZValueType::None);
}

struct RemoveCase {
  unsigned index;
  HRESULT result;
  const char* after;
};

// Index 4 equals the length here. A write there would append, but there is nothing to remove, so
// it is refused and the array stays whole.
TEST(ArrayRemove, LaterElementsShiftDown) {
  const RemoveCase cases[] = {
      {0, S_OK, "[1,2,3]"},
      {1, S_OK, "[0,2,3]"},
      {3, S_OK, "[0,1,2]"},
      {4, E_BOUNDS, "[0,1,2,3]"},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.index);
    TZDataPtr array = NewArray();
    // Each element carries its original index, so the joined text shows both which ones are left
    // and their order: removing index 1 from 0,1,2,3 gives [0,2,3].
    for (int i = 0; i < 4; ++i) array->AppendChild(Marked(i).Visitor());
    EXPECT_EQ(array->RemoveAt(c.index), c.result);
    std::string got = "[";
    for (unsigned i = 0; i < Count(array); ++i) {
      if (i != 0) got += ",";
      got += std::to_string(IntAt(ElementAt(array, i), "i"));
    }
    EXPECT_EQ(got + "]", c.after);
  }
}

TEST(ArrayRemove, RemovedElementIsReleasedAndEmptyArrayRefuses) {
  TZDataPtr array = NewArray();
  array->AppendChild(Marked(0).Visitor());
  const std::size_t before = LiveNodeCount();
  EXPECT_EQ(array->RemoveAt(0), S_OK);
  EXPECT_EQ(LiveNodeCount(), before - 1);
  // With the array empty, even index 0 is out of bounds.
  EXPECT_EQ(array->RemoveAt(0), E_BOUNDS);
  EXPECT_EQ(Count(array), 0u);
}

TEST(ArrayReads, GettersLeavePresetsForOtherKindsNullsAndPastTheEnd) {
  // [ "s", null, {"i":2}, [] ]
  TZDataPtr array = NewArray();
  array->SetStringAt(0, Text("s").GetStringAdapter());
  array->AppendChild(nullptr);
  array->AppendChild(Marked(2).Visitor());
  array->AppendChild(NewArray().Visitor());

  // Tells which getter succeeds at an index. At most one does, and neither does for a null element
  // or past the end.
  struct Case {
    unsigned index;
    bool child;
    bool string;
  };
  const Case cases[] = {{0, false, true}, {1, false, false}, {2, true, false},
                        {3, true, false}, {4, false, false}, {100, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TZDataPtr presetChild = Marked(-1);
    // Kept for comparison only, as a successful getter releases the preset. The array's elements
    // were alive alongside it, so none can share its address.
    const auto* before = presetChild.Visitor();
    const HRESULT childResult = array->GetChildAt(c.index, &presetChild.Visitor());
    EXPECT_EQ(presetChild.Visitor() != before, c.child);
    EXPECT_EQ(SUCCEEDED(childResult), c.child);
    if (!c.child) {
      EXPECT_EQ(IntAt(presetChild, "i"), -1);
    }

    // A raw out-pointer: a proxy's operator& would drop its value first.
    const TZStringAdapterProxy keep("preset");
    IStringAdapter* out = keep.GetStringAdapter();
    out->AddRef();  // the reference a getter would release on success
    const HRESULT stringResult = array->GetStringAt(c.index, &out);
    // The proxy is made before `out` gives up its reference, so the string can still be read
    // below, whether it is the element or the preset.
    const TZStringAdapterProxy got(out);
    out->Release();
    EXPECT_EQ(out != keep.GetStringAdapter(), c.string);
    EXPECT_EQ(SUCCEEDED(stringResult), c.string);
    EXPECT_EQ(std::wstring(got.ToCString()), c.string ? L"s" : L"preset");
  }
  EXPECT_EQ(IntAt(ElementAt(array, 2), "i"), 2);

  TZDataPtr empty;
  EXPECT_EQ(array->GetChildAt(9, &empty.Visitor()), E_BOUNDS);
  EXPECT_TRUE(!empty);
  // Index 0 holds a string, not a child, yet the null out-pointer is what gets reported.
  EXPECT_EQ(array->GetChildAt(0, nullptr), E_POINTER);
}

// Each array operation on an object is refused as not implemented, whatever the index. The getter
// leaves its preset alone, and the JSON at the end shows that no refused call changed the object.
TEST(ArrayOperations, ObjectsRefuseThem) {
  TZDataPtr object = NewObject();
  object->SetInt32("k", 1);
  EXPECT_EQ(object->SetChildAt(0, nullptr), E_NOTIMPL);
  EXPECT_EQ(object->SetStringAt(0, Text("x").GetStringAdapter()), E_NOTIMPL);
  EXPECT_EQ(object->AppendChild(NewObject().Visitor()), E_NOTIMPL);
  EXPECT_EQ(object->RemoveAt(0), E_NOTIMPL);
  TZDataPtr preset = Marked(3);
  EXPECT_EQ(object->GetChildAt(0, &preset.Visitor()), E_NOTIMPL);
  EXPECT_EQ(IntAt(preset, "i"), 3);
  EXPECT_EQ(Json(object), "{\"k\":1}");
}

}  // namespace
