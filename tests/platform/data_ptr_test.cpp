// TZDataPtr handles, the generators and the key-list proxy.
#include <utility>

#include <gtest/gtest.h>

#include "platform/data/data_ptr.h"
#include "platform/data/testing/data_controls.h"
#include "tests/platform/tree_helpers.h"

namespace {

using tzplatform::testing::LiveNodeCount;
using tztest::Count;
using tztest::NewArray;
using tztest::NewObject;
using UtilTZ::Data::ITZData;
using UtilTZ::Data::TZDataKeyVectorProxy;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZNodeKind;

TEST(DataPtr, EmptyHandle) {
  const TZDataPtr empty;
  EXPECT_TRUE(!empty);
  EXPECT_FALSE(static_cast<bool>(empty));
  EXPECT_EQ(static_cast<ITZData*>(empty), nullptr);
  EXPECT_EQ(empty.Visitor(), nullptr);
  // Two handles without a node compare equal.
  EXPECT_TRUE(empty == TZDataPtr());
}

TEST(DataPtr, GeneratorsMakeEmptyNodesOfTheirKind) {
  const TZDataPtr object = NewObject();
  const TZDataPtr array = NewArray();
  ASSERT_FALSE(!object);
  ASSERT_FALSE(!array);
  EXPECT_NE(static_cast<ITZData*>(object), nullptr);
  EXPECT_EQ(object->GetKind(), TZNodeKind::Object);
  EXPECT_EQ(array->GetKind(), TZNodeKind::Array);
  EXPECT_EQ(Count(object), 0u);
  EXPECT_EQ(Count(array), 0u);
  // Equality goes by the node, not by its content: another empty object is a different node, so it
  // compares unequal.
  EXPECT_FALSE(object == NewObject());
}

TEST(DataPtr, CopiesShareTheNodeAndTheLastReleaseDestroysIt) {
  // The live count is measured against a baseline, so nodes that were alive before the test do not
  // matter.
  const std::size_t before = LiveNodeCount();
  {
    TZDataPtr first = NewObject();
    EXPECT_EQ(LiveNodeCount(), before + 1);
    TZDataPtr copy(first);
    EXPECT_TRUE(copy == first);
    // Written through one handle and read through the other, the value shows that no second node
    // was made.
    copy->SetInt32("k", 5);
    EXPECT_EQ(tztest::IntAt(first, "k"), 5);

    TZDataPtr moved(std::move(copy));
    EXPECT_TRUE(!copy);  // NOLINT: a moved-from object is left empty
    TZDataPtr assigned;
    assigned = moved;
    // The reference turns the next two assignments into a self copy and a self move. Both must
    // keep the node, or the later reads through assigned would have nothing to read.
    TZDataPtr& alias = assigned;
    assigned = alias;
    assigned = std::move(alias);
    EXPECT_TRUE(assigned == first);
    // copy was emptied by the move, so after these two resets assigned holds the last reference:
    // the count stays at before + 1 and the node still has its entry.
    first.Reset();
    moved.Reset();
    EXPECT_EQ(LiveNodeCount(), before + 1);
    EXPECT_EQ(tztest::IntAt(assigned, "k"), 5);
  }
  EXPECT_EQ(LiveNodeCount(), before);
}

TEST(DataPtr, AssigningAnotherNodeReleasesTheOldOne) {
  const std::size_t before = LiveNodeCount();
  TZDataPtr held = NewObject();
  // The array exists before the object is let go, so two nodes are alive for a moment; afterwards
  // the count is one above the baseline again.
  held = NewArray();
  EXPECT_EQ(LiveNodeCount(), before + 1);
  EXPECT_EQ(held->GetKind(), TZNodeKind::Array);
  held.Reset();
  EXPECT_EQ(LiveNodeCount(), before);
}

TEST(DataPtr, VisitorIsTheOutParameterAndAttachTakesOverAReference) {
  TZDataPtr parent = NewObject();
  TZDataPtr child = NewArray();
  ASSERT_EQ(parent->SetChild("c", child.Visitor()), S_OK);

  TZDataPtr out;
  // Visitor() gives the handle's own pointer by reference, so its address lets GetChild fill the
  // handle directly.
  ASSERT_EQ(parent->GetChild("c", &out.Visitor()), S_OK);
  EXPECT_TRUE(out == child);

  const std::size_t before = LiveNodeCount();
  TZDataPtr adopted;
  TZDataPtr source = NewObject();
  // Attach adds no reference of its own. This extra one is what adopted takes over; without it
  // source.Reset() would destroy the node that adopted still points to.
  source.Visitor()->AddRef();
  adopted.Attach(source.Visitor());
  source.Reset();
  EXPECT_EQ(LiveNodeCount(), before + 1);
  adopted.Reset();
  EXPECT_EQ(LiveNodeCount(), before);

  TZDataPtr shared(child.Visitor());
  EXPECT_TRUE(shared == child);
}

TEST(KeyVectorProxy, EmptyProxyHasNoKeys) {
  const TZDataKeyVectorProxy keys;
  EXPECT_EQ(keys.Length(), 0u);
  UtilTZ::Data::TZStringAdapterProxy key;
  EXPECT_EQ(keys.GetKey(0, &key), E_BOUNDS);
  EXPECT_FALSE(key.HasValue());
}

TEST(KeyVectorProxy, KeysAreASnapshotInEntryOrder) {
  TZDataPtr node = NewObject();
  node->SetInt32("first", 1);
  node->SetInt32(L"second", 2);
  TZDataKeyVectorProxy keys;
  ASSERT_EQ(node->GetKeys(&keys.Visitor()), S_OK);
  // Added after the keys were fetched, so the list stays at two keys and index 2 is out of bounds
  // although the node now has three entries.
  node->SetInt32("third", 3);
  ASSERT_EQ(keys.Length(), 2u);
  UtilTZ::Data::TZStringAdapterProxy key;
  ASSERT_EQ(keys.GetKey(1, &key), S_OK);
  EXPECT_EQ(std::wstring(key.ToCString()), L"second");
  EXPECT_EQ(keys.GetKey(2, &key), E_BOUNDS);
  // Index 0 is valid here, so the null out pointer alone causes the error.
  EXPECT_EQ(keys.GetKey(0, nullptr), E_POINTER);

  // A second GetKeys into the same proxy replaces the old list.
  ASSERT_EQ(node->GetKeys(&keys.Visitor()), S_OK);
  EXPECT_EQ(keys.Length(), 3u);
}

}  // namespace
