// ATL::CComPtr: every way of taking, sharing, handing out and dropping a
// reference, booked against a counted object.
#include <utility>

#include <gtest/gtest.h>

#include "platform/atl/ccomptr.h"
#include "tests/platform/counted_object.h"

namespace {

using ATL::CComPtr;
using tztest::ITestThing;
using tztest::Ledger;
using tztest::TestThing;

// A new object whose creation reference is handed to the caller.
ITestThing* NewThing(std::shared_ptr<Ledger>* ledger) {
  // The ledger is copied out as a shared_ptr, so its counts can still be read after the last
  // Release() has deleted the object.
  auto* thing = new TestThing;
  *ledger = thing->ledger();
  return thing;
}

TEST(CComPtr, ConstructionFromARawPointerAddsAReference) {
  std::shared_ptr<Ledger> ledger;
  ITestThing* raw = NewThing(&ledger);
  {
    // Held() is 1 + addRefs - releases: the creation reference and the one taken here give 1 + 1 -
    // 0 = 2. The end of the block gives back only the handle's own.
    CComPtr<ITestThing> held(raw);
    EXPECT_EQ(ledger->Held(), 2);
    EXPECT_EQ(held.p, raw);
    EXPECT_FALSE(!held);
  }
  EXPECT_EQ(ledger->Held(), 1);
  raw->Release();
  EXPECT_TRUE(ledger->destroyed);
}

TEST(CComPtr, CopiesShareAndMovesTransfer) {
  std::shared_ptr<Ledger> ledger;
  CComPtr<ITestThing> first;
  // Attach takes over the creation reference. Constructing from the raw pointer would count a
  // second one, which no handle here would release.
  first.Attach(NewThing(&ledger));
  EXPECT_EQ(ledger->Held(), 1);

  CComPtr<ITestThing> copy(first);
  EXPECT_EQ(ledger->Held(), 2);
  CComPtr<ITestThing> moved(std::move(copy));
  EXPECT_EQ(ledger->Held(), 2);
  EXPECT_EQ(copy.p, nullptr);  // NOLINT: a moved-from object is left empty

  CComPtr<ITestThing> assigned;
  assigned = first;
  EXPECT_EQ(ledger->Held(), 3);
  CComPtr<ITestThing> moveAssigned;
  moveAssigned = std::move(assigned);
  EXPECT_EQ(ledger->Held(), 3);
  EXPECT_EQ(assigned.p, nullptr);  // NOLINT

  // Three handles hold one reference each at this point. These two calls bring the count from 3 to
  // 1, and the null assignment below drops the last.
  first.Release();
  moved.Release();
  EXPECT_EQ(first.p, nullptr);
  EXPECT_FALSE(ledger->destroyed);
  moveAssigned = static_cast<ITestThing*>(nullptr);
  EXPECT_TRUE(ledger->destroyed);
}

TEST(CComPtr, SelfAssignmentKeepsTheObject) {
  std::shared_ptr<Ledger> ledger;
  CComPtr<ITestThing> held;
  held.Attach(NewThing(&ledger));
  CComPtr<ITestThing>& alias = held;
  // This handle is the sole owner, so an assignment that released the old pointer before securing
  // the new one would delete the object and keep a dangling pointer.
  held = alias;
  EXPECT_EQ(ledger->Held(), 1);
  held = held.p;
  EXPECT_EQ(ledger->Held(), 1);
  held = std::move(alias);
  EXPECT_EQ(ledger->Held(), 1);
  EXPECT_FALSE(ledger->destroyed);
  EXPECT_NE(held.p, nullptr);
}

TEST(CComPtr, AssigningAnotherObjectReleasesTheOldOne) {
  std::shared_ptr<Ledger> a, b;
  CComPtr<ITestThing> held;
  held.Attach(NewThing(&a));
  ITestThing* other = NewThing(&b);
  held = other;
  EXPECT_TRUE(a->destroyed);
  EXPECT_EQ(b->Held(), 2);
  other->Release();
  held.Attach(nullptr);
  EXPECT_TRUE(b->destroyed);
}

TEST(CComPtr, AddressReleasesForAnOutParameter) {
  std::shared_ptr<Ledger> old, given;
  CComPtr<ITestThing> held;
  held.Attach(NewThing(&old));
  // Taking the address drops the held object first, so a callee can overwrite the slot without
  // leaking it.
  ITestThing** slot = &held;
  EXPECT_TRUE(old->destroyed);
  EXPECT_EQ(*slot, nullptr);
  *slot = NewThing(&given);  // the callee hands over its reference
  EXPECT_EQ(given->Held(), 1);
  held.Release();
  EXPECT_TRUE(given->destroyed);
}

TEST(CComPtr, AttachTakesAndDetachHandsOutWithoutCounting) {
  std::shared_ptr<Ledger> ledger;
  CComPtr<ITestThing> held;
  held.Attach(NewThing(&ledger));
  // The raw counters are checked because Held() alone would not show an AddRef() paired with a
  // Release().
  EXPECT_EQ(ledger->addRefs.load(), 0);
  ITestThing* raw = held.Detach();
  EXPECT_EQ(held.p, nullptr);
  EXPECT_EQ(ledger->Held(), 1);
  EXPECT_EQ(ledger->releases.load(), 0);
  raw->Release();
  EXPECT_TRUE(ledger->destroyed);
}

}  // namespace
