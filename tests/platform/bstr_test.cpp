// BSTR functions: the byte-length prefix, embedded NULs, the terminator, and
// the switch that makes allocations fail.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/atl/bstr.h"
#include "platform/atl/testing/bstr_controls.h"

namespace {

using tzplatform::testing::FailNextBstrAllocations;

// Frees the BSTR at the end of the scope.
struct BstrHolder {
  // Takes ownership of the string. A null from a failed allocation is fine, since SysFreeString
  // accepts null.
  explicit BstrHolder(BSTR text) : text(text) {}
  ~BstrHolder() { SysFreeString(text); }
  // Two holders of one string would free it twice, so copying is ruled out.
  BstrHolder(const BstrHolder&) = delete;
  BstrHolder& operator=(const BstrHolder&) = delete;
  BSTR text;
};

class Bstr : public ::testing::Test {
 protected:
  // The failure count outlives a test, so one left pending would make allocations of the next test
  // fail.
  void TearDown() override { FailNextBstrAllocations(0); }
};

struct ByteCase {
  const char* name;
  std::string bytes;
};

// Strings with NULs inside are built with an explicit length, as a plain literal would end at its
// first NUL.
const ByteCase kByteCases[] = {
    {"empty", std::string()},
    {"one byte", std::string("\x7f", 1)},
    {"odd length with NULs", std::string("a\0b\0\0c\xff", 7)},
    {"whole characters with NULs", std::string("\0\0\0\0xyz\0\0\0\0\0", 12)},
    {"only NULs", std::string(9, '\0')},
};

TEST_F(Bstr, ByteLenCopiesEveryByteAndCountsThem) {
  for (const ByteCase& c : kByteCases) {
    SCOPED_TRACE(c.name);
    BstrHolder text(SysAllocStringByteLen(c.bytes.data(), static_cast<UINT>(c.bytes.size())));
    ASSERT_NE(text.text, nullptr);
    EXPECT_EQ(SysStringByteLen(text.text), c.bytes.size());
    // Integer division drops a partial character: with a 4-byte OLECHAR, 7 bytes count as 1
    // character and the other 3 show only in the byte length.
    EXPECT_EQ(SysStringLen(text.text), c.bytes.size() / sizeof(OLECHAR));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.text), c.bytes.size()), c.bytes);
    // A whole NUL character follows the counted bytes.
    const char* end = reinterpret_cast<const char*>(text.text) + c.bytes.size();
    // After 7 bytes the terminator is not aligned for an OLECHAR, so it is compared as bytes and
    // not read as a character.
    EXPECT_EQ(std::string(end, sizeof(OLECHAR)), std::string(sizeof(OLECHAR), '\0'));
  }
}

TEST_F(Bstr, NullSourcesGiveZeroedStrings) {
  BstrHolder bytes(SysAllocStringByteLen(nullptr, 10));
  ASSERT_NE(bytes.text, nullptr);
  EXPECT_EQ(SysStringByteLen(bytes.text), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.text), 10), std::string(10, '\0'));

  BstrHolder chars(SysAllocStringLen(nullptr, 3));
  ASSERT_NE(chars.text, nullptr);
  EXPECT_EQ(SysStringLen(chars.text), 3u);
  EXPECT_EQ(std::wstring(chars.text, 3), std::wstring(3, L'\0'));
}

TEST_F(Bstr, AllocStringStopsAtTheFirstNulAndLenKeepsNuls) {
  const wchar_t text[] = L"ab\0cd";
  BstrHolder upToNul(SysAllocString(text));
  ASSERT_NE(upToNul.text, nullptr);
  EXPECT_EQ(SysStringLen(upToNul.text), 2u);
  EXPECT_EQ(SysStringByteLen(upToNul.text), 2 * sizeof(OLECHAR));
  EXPECT_EQ(std::wstring(upToNul.text), L"ab");

  BstrHolder all(SysAllocStringLen(text, 5));
  ASSERT_NE(all.text, nullptr);
  EXPECT_EQ(SysStringLen(all.text), 5u);
  EXPECT_EQ(std::wstring(all.text, 5), std::wstring(text, 5));
  // The counted characters have indexes 0 to 4; index 5 is the terminator, which the length leaves
  // out.
  EXPECT_EQ(all.text[5], L'\0');

  BstrHolder empty(SysAllocString(L""));
  ASSERT_NE(empty.text, nullptr);
  EXPECT_EQ(SysStringLen(empty.text), 0u);
}

TEST_F(Bstr, NullIsAnEmptyStringEverywhere) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST_F(Bstr, FailSwitchFailsExactlyTheNextAllocations) {
  // The allocating functions share one count: the next two calls use it up, though they differ,
  // and the third succeeds.
  FailNextBstrAllocations(2);
  EXPECT_EQ(SysAllocString(L"a"), nullptr);
  EXPECT_EQ(SysAllocStringByteLen("abcd", 4), nullptr);
  BstrHolder third(SysAllocStringLen(L"abc", 3));
  EXPECT_NE(third.text, nullptr);

  FailNextBstrAllocations(5);
  // A new call replaces the pending count and does not add to it.
  FailNextBstrAllocations(0);  // switched off again
  BstrHolder after(SysAllocString(L"b"));
  EXPECT_NE(after.text, nullptr);
}

TEST_F(Bstr, ImpossibleLengthsFailInsteadOfOverflowing) {
  // The byte size of this many characters does not fit in 32 bits; a wrapped size would give a
  // block far smaller than the length asked for.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
