// IStringAdapter and TZStringAdapterProxy: construction from both text
// forms, the BSTR they expose, comparison, the out-parameter, New.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/atl/bstr.h"
#include "platform/channel/text_conversion.h"
#include "platform/data/string_adapter.h"
#include "platform/data/testing/data_controls.h"

namespace {

using UtilTZ::Data::CreateStringAdapterUtf8;
using UtilTZ::Data::CreateStringAdapterWide;
using UtilTZ::Data::IStringAdapter;
using UtilTZ::Data::TZStringAdapterProxy;

TEST(StringAdapterProxy, EmptyProxyHasNoValue) {
  const TZStringAdapterProxy empty;
  EXPECT_FALSE(empty.HasValue());
  EXPECT_EQ(empty.GetStringAdapter(), nullptr);
  EXPECT_EQ(empty.Size(), 0u);
  // Checked fatally, since building a wstring from a null pointer is undefined. A proxy without a
  // value gives readable empty text here but a null BSTR from `Data()`.
  ASSERT_NE(empty.ToCString(), nullptr);
  EXPECT_EQ(std::wstring(empty.ToCString()), L"");
  EXPECT_EQ(empty.Data(), nullptr);
  // The casts pick the constructor; a bare nullptr would fit several of them.
  EXPECT_FALSE(TZStringAdapterProxy(static_cast<const char*>(nullptr)).HasValue());
  EXPECT_FALSE(TZStringAdapterProxy(static_cast<const wchar_t*>(nullptr)).HasValue());
  EXPECT_FALSE(TZStringAdapterProxy(static_cast<IStringAdapter*>(nullptr)).HasValue());
}

struct TextCase {
  const char* name;
  const char* utf8;
  std::wstring wide;
};

// "non-ASCII" is 14 UTF-8 bytes but 8 wide characters, as the emoji fits one four-byte wchar_t.
// The invalid text is split because b is a hex digit and would join the \xFF escape.
const TextCase kTexts[] = {
    {"empty", "", L""},
    {"ASCII", "module_id", L"module_id"},
    {"non-ASCII", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", L"caf\u00e9 \u4e2d \U0001F600"},
    {"invalid UTF-8",
     "a\xFF"
     "b",
     std::wstring{L'a', wchar_t(0xFFFD), L'b'}},
};

TEST(StringAdapterProxy, BothTextFormsGiveTheSameWideStringAndBstr) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.name);
    const TZStringAdapterProxy fromUtf8(c.utf8);
    const TZStringAdapterProxy fromWide(c.wide.c_str());
    for (const TZStringAdapterProxy* proxy : {&fromUtf8, &fromWide}) {
      // This holds for the "empty" case too: empty text is a value, unlike a null pointer.
      ASSERT_TRUE(proxy->HasValue());
      EXPECT_EQ(proxy->Size(), c.wide.size());
      EXPECT_EQ(std::wstring(proxy->ToCString()), c.wide);
      const BSTR data = proxy->Data();
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(SysStringLen(data), c.wide.size());
      // The byte length leaves out the terminator, which is nevertheless present just past the
      // counted characters, as checked below.
      EXPECT_EQ(SysStringByteLen(data), c.wide.size() * sizeof(wchar_t));
      EXPECT_EQ(std::wstring(data, SysStringLen(data)), c.wide);
      EXPECT_EQ(data[c.wide.size()], L'\0');
      EXPECT_EQ(proxy->GetStringAdapter()->GetLength(), c.wide.size());
    }
    EXPECT_TRUE(fromUtf8 == fromWide);
  }
}

TEST(StringAdapterProxy, CountedFormsKeepEmbeddedNuls) {
  const wchar_t text[] = L"a\0b";
  // The count covers a, NUL and b but not the literal's terminator.
  const TZStringAdapterProxy proxy(text, 3);
  EXPECT_EQ(proxy.Size(), 3u);
  EXPECT_EQ(SysStringLen(proxy.Data()), 3u);
  EXPECT_EQ(std::wstring(proxy.Data(), 3), std::wstring(text, 3));
  // Would fail if the comparison stopped at the NUL, where both texts read "a".
  EXPECT_FALSE(proxy == TZStringAdapterProxy(L"a"));

  ATL::CComPtr<IStringAdapter> fromUtf8;
  // Four bytes in, three characters out: x, NUL, and C3 A9 joined into one. Attach takes over the
  // reference that the create function returns.
  fromUtf8.Attach(CreateStringAdapterUtf8("x\0\xC3\xA9", 4));
  EXPECT_EQ(fromUtf8->GetLength(), 3u);
  EXPECT_EQ(std::wstring(fromUtf8->GetBSTR(), 3), std::wstring(L"x\0\u00e9", 3));
}

TEST(StringAdapterProxy, EqualityMeansTheSameText) {
  // `longer` begins with all of `a`, so a comparison limited to the shorter length would call them
  // equal; both operand orders are tried below.
  const TZStringAdapterProxy a("same"), b(L"same"), other("other"), longer("same!");
  const TZStringAdapterProxy emptyText(""), noValue, alsoNoValue;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a == other);
  EXPECT_FALSE(a == longer);
  EXPECT_FALSE(longer == a);
  // Two proxies without a value are equal, while one without a value differs from one with text,
  // whichever side it is on.
  EXPECT_TRUE(noValue == alsoNoValue);
  EXPECT_FALSE(a == noValue);
  EXPECT_FALSE(noValue == a);
  EXPECT_TRUE(emptyText == TZStringAdapterProxy(L""));
}

TEST(StringAdapterProxy, CopiesShareTheAdapterAndAddressReleasesIt) {
  // The count is not tied to this test's objects, so the checks are made relative to its starting
  // value.
  const std::size_t before = tzplatform::testing::LiveStringCount();
  {
    TZStringAdapterProxy original("shared");
    TZStringAdapterProxy copy(original);
    EXPECT_EQ(copy.GetStringAdapter(), original.GetStringAdapter());
    EXPECT_EQ(tzplatform::testing::LiveStringCount(), before + 1);

    // As a getter's out-parameter the proxy lets go of what it held.
    IStringAdapter** slot = &copy;
    // Taking the address empties only `copy`; `original` still holds "shared", so that adapter
    // lives on.
    EXPECT_EQ(*slot, nullptr);
    *slot = CreateStringAdapterUtf8("given", 5);
    // Writing through the slot hands the new reference to the proxy, which releases it at the end
    // of the block.
    EXPECT_EQ(std::wstring(copy.ToCString()), L"given");
    // Two adapters now live: "shared" through `original` and "given" through `copy`.
    EXPECT_EQ(tzplatform::testing::LiveStringCount(), before + 2);
    IStringAdapter** again = &original;
    EXPECT_EQ(*again, nullptr);
    // `original` was the last holder of "shared", so emptying it frees that adapter and leaves
    // only "given".
    EXPECT_EQ(tzplatform::testing::LiveStringCount(), before + 1);
  }
  EXPECT_EQ(tzplatform::testing::LiveStringCount(), before);
}

TEST(StringAdapterProxy, NewGivesAnAdapterWithOneReference) {
  const std::size_t before = tzplatform::testing::LiveStringCount();
  {
    ATL::CComPtr<IStringAdapter> made = TZStringAdapterProxy::New("fresh \xC3\xA9");
    ASSERT_NE(made.p, nullptr);
    EXPECT_EQ(std::wstring(made->GetBSTR()), L"fresh \u00e9");
    // AddRef returning 2 shows that `made` held the sole reference; the Release after it restores
    // the balance so the count can drop at the end of the block.
    EXPECT_EQ(made->AddRef(), 2u);
    EXPECT_EQ(made->Release(), 1u);
    EXPECT_EQ(tzplatform::testing::LiveStringCount(), before + 1);
  }
  EXPECT_EQ(tzplatform::testing::LiveStringCount(), before);
  // Unlike a proxy built from a null pointer, which has no value, New turns null into an adapter
  // with empty text.
  ATL::CComPtr<IStringAdapter> fromNull = TZStringAdapterProxy::New(nullptr);
  ASSERT_NE(fromNull.p, nullptr);
  EXPECT_EQ(fromNull->GetLength(), 0u);
}

// Short and long text, ASCII or not, valid or not: the adapter holds what
// the text conversion makes of the bytes given, NULs included.
TEST(StringAdapter, Utf8TextOfEveryLengthIsDecodedAsTheConversionDoes) {
  // "bad\xC3" ends in a lead byte, so when repeated each one is followed by b, and the last by the
  // end of the text. The 11 characters of the last piece include the literal's own terminator,
  // giving it two NULs.
  const std::string pieces[] = {"plain", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "bad\xC3",
                                std::string("nul\0inside", 11)};
  for (const std::string& piece : pieces) {
    // The repeats give texts from 4 to 3300 bytes, so that both small and large results are
    // covered.
    for (const std::size_t repeat : {1u, 100u, 300u}) {
      std::string text;
      for (std::size_t i = 0; i < repeat; ++i) text += piece;
      SCOPED_TRACE(text.size());
      ATL::CComPtr<IStringAdapter> adapter;
      adapter.Attach(CreateStringAdapterUtf8(text.data(), text.size()));
      // The expectation comes from the conversion itself, so this test proves agreement with it;
      // what the conversion should yield is tested separately.
      const std::wstring expected = UtilTZ::Base::Utf8ToUtf16(text.data(), text.size());
      ASSERT_EQ(adapter->GetLength(), expected.size());
      EXPECT_EQ(std::wstring(adapter->GetBSTR(), adapter->GetLength()), expected);
      EXPECT_EQ(adapter->GetBSTR()[adapter->GetLength()], L'\0');
    }
  }
}

TEST(StringAdapter, WideTextIsCopied) {
  std::wstring source = L"copied";
  ATL::CComPtr<IStringAdapter> adapter;
  adapter.Attach(CreateStringAdapterWide(source.data(), source.size()));
  // Changes the source after creation; an adapter that merely pointed at it would now read
  // "Xopied".
  source[0] = L'X';
  EXPECT_EQ(std::wstring(adapter->GetBSTR()), L"copied");
  EXPECT_EQ(adapter->GetBSTR(), adapter->GetBSTR());  // its own, stable BSTR
}

// A BSTR's prefix counts bytes in 32 bits; an adapter is freed by the size
// that prefix gives back. Longer text is refused before any of it is read,
// so the short buffers here are never read past.
TEST(StringAdapter, TextLongerThanABstrCanHoldGivesNoAdapter) {
  // With a four-byte wchar_t this is 0x3FFFFFFF characters, or 0xFFFFFFFC bytes, which still fits
  // the prefix. One more makes 0x100000000 bytes, which would wrap to 0.
  constexpr std::size_t kMost = 0xFFFFFFFFu / sizeof(wchar_t);
  const char narrow[] = "x";
  const wchar_t wide[] = L"x";
  // The two larger lengths have all of their low 32 bits zero, so code that narrowed the length
  // before checking it would take them for empty text.
  for (const std::size_t length : {kMost + 1, std::size_t{1} << 32, std::size_t{1} << 40}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(CreateStringAdapterUtf8(narrow, length), nullptr);
    EXPECT_EQ(CreateStringAdapterWide(wide, length), nullptr);
  }
}

}  // namespace
