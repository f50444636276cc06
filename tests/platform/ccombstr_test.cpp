// ATL::CComBSTR: byte-exact copies and assignments (embedded NULs, odd byte
// lengths), self-assignment, ownership, and the out-of-memory behaviour.
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/atl/atl_exception.h"
#include "platform/atl/ccombstr.h"
#include "platform/atl/testing/bstr_controls.h"

namespace {

using ATL::CAtlException;
using ATL::CComBSTR;
using tzplatform::testing::FailNextBstrAllocations;

// Takes the length from the BSTR's own byte count, not from a terminator, so embedded NULs and a
// trailing partial character are part of the result.
std::string Bytes(BSTR text) {
  return std::string(reinterpret_cast<const char*>(text), SysStringByteLen(text));
}

// Attach takes over the allocated string without copying it, so the bytes under test reach the
// object without passing through the copy code being checked.
CComBSTR FromBytes(const std::string& bytes) {
  CComBSTR made;
  made.Attach(SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size())));
  return made;
}

struct SourceCase {
  const char* name;
  std::string bytes;
};

// The case's name in gtest's messages, instead of the bytes of its pointers.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// Sources whose every byte must survive: NULs inside, a byte length that is
// no multiple of the character size, wide non-ASCII characters.
const SourceCase kSources[] = {
    {"empty", std::string()},
    {"embedded NULs", std::string("\0\0\0\0a\0\0\0\0\0\0\0b\0\0\0", 16)},
    {"odd byte length", std::string("abcdefg", 7)},
    {"non-ASCII",
     std::string(reinterpret_cast<const char*>(L"\u00e9\u4e2d\U0001F600"), 3 * sizeof(wchar_t))},
};

// Expected values come from GetParam().bytes and not from the source object, so damage done while
// building the source would show up too.
class CComBstrCopies : public ::testing::TestWithParam<SourceCase> {};

TEST_P(CComBstrCopies, CopyConstructionIsByteExact) {
  const CComBSTR source = FromBytes(GetParam().bytes);
  const CComBSTR copy(source);
  // Holds for the empty case as well: an empty string is an allocated BSTR of length 0, distinct
  // from null, and a copy must keep that difference.
  ASSERT_NE(copy.m_str, nullptr);
  // Each object frees its own string, so a shared pointer would be freed twice.
  EXPECT_NE(copy.m_str, source.m_str);
  EXPECT_EQ(Bytes(copy), GetParam().bytes);
  EXPECT_EQ(copy.ByteLength(), GetParam().bytes.size());
  // Length counts whole characters and rounds down: with a four-byte OLECHAR, the 7 bytes of
  // "abcdefg" give 1, while ByteLength still gives 7.
  EXPECT_EQ(copy.Length(), GetParam().bytes.size() / sizeof(OLECHAR));
}

TEST_P(CComBstrCopies, CopyAssignmentReplacesWithAByteExactCopy) {
  const CComBSTR source = FromBytes(GetParam().bytes);
  CComBSTR target(L"previous text");
  target = source;
  ASSERT_NE(target.m_str, nullptr);
  EXPECT_NE(target.m_str, source.m_str);
  EXPECT_EQ(Bytes(target), GetParam().bytes);
  EXPECT_EQ(Bytes(source), GetParam().bytes);
}

TEST_P(CComBstrCopies, SelfAssignmentKeepsTheString) {
  CComBSTR text = FromBytes(GetParam().bytes);
  // An unchanged pointer shows that the string was neither freed nor reallocated. Freeing the old
  // string before copying would destroy the source here.
  const BSTR before = text.m_str;
  CComBSTR& alias = text;
  text = alias;
  EXPECT_EQ(text.m_str, before);
  EXPECT_EQ(Bytes(text), GetParam().bytes);
  // Here the operand is a bare BSTR, so self-assignment can be recognised only by the string
  // pointer, not by the object's address.
  text.AssignBSTR(text.m_str);
  EXPECT_EQ(text.m_str, before);
  EXPECT_EQ(Bytes(text), GetParam().bytes);
  // A move normally leaves its source null; moving an object onto itself must not lose the string
  // that way.
  text = std::move(alias);
  EXPECT_EQ(text.m_str, before);
}

TEST_P(CComBstrCopies, CopyAndAssignBstrAreByteExact) {
  const CComBSTR source = FromBytes(GetParam().bytes);
  CComBSTR copied;
  // Copy returns a BSTR that the caller owns; attaching it makes `copied` responsible for freeing
  // it.
  copied.Attach(source.Copy());
  ASSERT_NE(copied.m_str, nullptr);
  EXPECT_NE(copied.m_str, source.m_str);
  EXPECT_EQ(Bytes(copied), GetParam().bytes);

  CComBSTR assigned(L"old");
  assigned.AssignBSTR(source);
  EXPECT_NE(assigned.m_str, source.m_str);
  EXPECT_EQ(Bytes(assigned), GetParam().bytes);
  EXPECT_TRUE(ATL::BstrEquals(assigned, source));
}

INSTANTIATE_TEST_SUITE_P(Sources, CComBstrCopies, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<SourceCase>& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // "odd byte length" becomes "odd_byte_length" and "non-ASCII" becomes
                           // "non_ASCII".
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ' || c == '-') c = '_';
                           }
                           return name;
                         });

TEST(CComBstr, NullObjectsStayNull) {
  const CComBSTR empty;
  EXPECT_TRUE(!empty);
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_EQ(empty.Copy(), nullptr);
  const CComBSTR copy(empty);
  EXPECT_EQ(copy.m_str, nullptr);
  CComBSTR assigned(L"x");
  assigned = empty;
  EXPECT_EQ(assigned.m_str, nullptr);
  const CComBSTR fromNull(static_cast<const OLECHAR*>(nullptr));
  EXPECT_EQ(fromNull.m_str, nullptr);
}

TEST(CComBstr, TextConstructorsStopAtNulOrTakeTheGivenLength) {
  const wchar_t text[] = L"ab\0cd";
  const CComBSTR upToNul(text);
  EXPECT_EQ(upToNul.Length(), 2u);
  const CComBSTR counted(5, text);
  EXPECT_EQ(counted.Length(), 5u);
  // Both sides get an explicit length of 5; building either from the pointer alone would stop
  // after "ab" and miss the rest.
  EXPECT_EQ(std::wstring(counted.m_str, 5), std::wstring(text, 5));
  CComBSTR assigned;
  assigned = text;
  EXPECT_EQ(std::wstring(assigned.m_str), L"ab");
}

TEST(CComBstr, AssigningATailOfItsOwnStringKeepsTheTail) {
  CComBSTR text(L"prefix-tail");
  // Skips the 7 characters of "prefix-", so the operand points into the string being replaced. The
  // new copy must be made before the old string is freed.
  text = text.m_str + 7;
  EXPECT_EQ(std::wstring(text.m_str, text.Length()), L"tail");
}

TEST(CComBstr, MoveHandsOverTheString) {
  CComBSTR source(L"moved");
  const BSTR raw = source.m_str;
  CComBSTR moved(std::move(source));
  // The same address proves that the string itself changed hands; a copy would have a different
  // one.
  EXPECT_EQ(moved.m_str, raw);
  EXPECT_EQ(source.m_str, nullptr);  // NOLINT: a moved-from object is left empty
  CComBSTR target(L"old");
  target = std::move(moved);
  EXPECT_EQ(target.m_str, raw);
  EXPECT_EQ(moved.m_str, nullptr);  // NOLINT
}

TEST(CComBstr, AttachDetachAndEmptyTransferOwnership) {
  CComBSTR owner;
  const BSTR raw = SysAllocString(L"owned");
  owner.Attach(raw);
  EXPECT_EQ(owner.m_str, raw);
  owner.Attach(raw);  // the same string again: still held, not freed
  EXPECT_EQ(std::wstring(owner.m_str), L"owned");
  // After Detach nothing frees the string until it is attached again below.
  const BSTR out = owner.Detach();
  EXPECT_EQ(out, raw);
  EXPECT_EQ(owner.m_str, nullptr);
  owner.Attach(out);
  // Also leaves the slot null for the next step: a write through the raw address would overwrite
  // an earlier string without freeing it.
  owner.Empty();
  EXPECT_EQ(owner.m_str, nullptr);
  // operator& is the out-parameter of functions that return a new BSTR.
  BSTR* slot = &owner;
  *slot = SysAllocString(L"given");
  EXPECT_EQ(std::wstring(owner.m_str), L"given");
}

TEST(CComBstr, BstrEqualsComparesBytesAndTreatsNullAsEmpty) {
  const CComBSTR empty(L"");
  // The first three values differ at most after the NUL, so a comparison that stops there would
  // find them all equal.
  const CComBSTR a = FromBytes(std::string("ab\0c", 4));
  const CComBSTR same = FromBytes(std::string("ab\0c", 4));
  const CComBSTR other = FromBytes(std::string("ab\0d", 4));
  // Differs from `a` only by one trailing NUL byte. With four-byte characters both have a Length
  // of 1, so only the byte length tells them apart.
  const CComBSTR longer = FromBytes(std::string("ab\0c\0", 5));
  EXPECT_TRUE(ATL::BstrEquals(nullptr, empty));
  EXPECT_TRUE(ATL::BstrEquals(nullptr, nullptr));
  EXPECT_TRUE(ATL::BstrEquals(a, same));
  EXPECT_FALSE(ATL::BstrEquals(a, other));
  EXPECT_FALSE(ATL::BstrEquals(a, longer));
  EXPECT_FALSE(ATL::BstrEquals(nullptr, a));
}

// Every operation that must allocate, with what it leaves when the
// allocation fails.
class CComBstrOutOfMemory : public ::testing::Test {
 protected:
  // The failure setting outlives a test body, so one left pending would hit the next test's first
  // allocation.
  void TearDown() override { FailNextBstrAllocations(0); }

  // Arms exactly one failure, so the first BSTR allocation in `operation` is the one that fails.
  // Being a plain function pointer, it accepts only lambdas without captures.
  static void ExpectOutOfMemory(void (*operation)()) {
    FailNextBstrAllocations(1);
    try {
      operation();
      ADD_FAILURE() << "no exception";
    } catch (const CAtlException& e) {
      EXPECT_EQ(static_cast<HRESULT>(e), E_OUTOFMEMORY);
      EXPECT_EQ(e.m_hr, E_OUTOFMEMORY);
    }
    FailNextBstrAllocations(0);
  }
};

TEST_F(CComBstrOutOfMemory, BuildingThrows) {
  ExpectOutOfMemory([] { CComBSTR text(L"x"); });
  ExpectOutOfMemory([] { CComBSTR text(3, L"xyz"); });
  ExpectOutOfMemory([] {
    // Building the source allocates too and would use up the failure armed by the helper, so it is
    // switched off here and armed again just for the copy.
    FailNextBstrAllocations(0);
    const CComBSTR source(L"source");
    FailNextBstrAllocations(1);
    CComBSTR copy(source);
  });
}

// The old text is not preserved on failure: the target ends up null, not "old". Each attempt uses
// up its failure, hence the new one armed before each assignment.
TEST_F(CComBstrOutOfMemory, AssigningThrowsAndLeavesTheObjectNull) {
  const CComBSTR source(L"source");
  CComBSTR target(L"old");
  FailNextBstrAllocations(1);
  EXPECT_THROW(target = source, CAtlException);
  EXPECT_EQ(target.m_str, nullptr);

  CComBSTR fromText(L"old");
  FailNextBstrAllocations(1);
  EXPECT_THROW(fromText = L"new", CAtlException);
  EXPECT_EQ(fromText.m_str, nullptr);

  CComBSTR fromBstr(L"old");
  FailNextBstrAllocations(1);
  EXPECT_THROW(fromBstr.AssignBSTR(source), CAtlException);
  EXPECT_EQ(fromBstr.m_str, nullptr);
  EXPECT_EQ(std::wstring(source.m_str), L"source");
}

TEST_F(CComBstrOutOfMemory, CopyReturnsNullWithoutThrowing) {
  const CComBSTR source(L"source");
  FailNextBstrAllocations(1);
  // Copy reports the failure by its result alone, which looks the same as copying a null object.
  EXPECT_EQ(source.Copy(), nullptr);
  CComBSTR next;
  next.Attach(source.Copy());  // the switch is used up
  EXPECT_EQ(std::wstring(next.m_str), L"source");
}

TEST_F(CComBstrOutOfMemory, NothingIsAllocatedForNullSources) {
  // A null source needs no allocation, so a pending failure is not consumed.
  FailNextBstrAllocations(1);
  const CComBSTR empty;
  CComBSTR copy(empty);
  CComBSTR fromNull(static_cast<const OLECHAR*>(nullptr));
  EXPECT_EQ(copy.m_str, nullptr);
  EXPECT_EQ(SysAllocString(L"x"), nullptr);  // the pending failure is still here
}

}  // namespace
