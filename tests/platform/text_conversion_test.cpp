// UTF-8 <-> wide text: valid text round-trips; every kind of invalid input
// becomes U+FFFD and the text after it is kept.
#include <string>

#include <gtest/gtest.h>

#include "platform/channel/text_conversion.h"

namespace {

using UtilTZ::Base::AppendUtf8AsWide;
using UtilTZ::Base::AppendWideAsUtf8;
using UtilTZ::Base::Utf16ToUtf8;
using UtilTZ::Base::Utf8ToUtf16;

constexpr wchar_t R = 0xFFFD;  // the replacement character

struct ValidCase {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

// "edges" holds the code points where the encoded length changes, such as U+07FF (two bytes) and
// U+0800 (three), up to the last one, U+10FFFF. "around surrogates" holds the nearest valid
// neighbours of the surrogate range, which must not be rejected with it.
const ValidCase kValid[] = {
    {"empty", "", L""},
    {"ASCII", "plain text 123", L"plain text 123"},
    {"two-byte", "caf\xC3\xA9 \xD0\xB4", L"caf\u00e9 \u0434"},
    {"three-byte", "\xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC", L"\u4e2d\u6587 \u20ac"},
    {"four-byte", "\xF0\x9F\x98\x80!", L"\U0001F600!"},
    {"edges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     L"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF"},
    {"around surrogates", "\xED\x9F\xBF\xEE\x80\x80", L"\ud7ff\ue000"},
};

TEST(TextConversion, ValidTextConvertsBothWays) {
  for (const ValidCase& c : kValid) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8.c_str()), c.wide);
    EXPECT_EQ(Utf16ToUtf8(c.wide.c_str()), c.utf8);
    // Feeds one conversion's result straight into the other, so the round trip is checked without
    // relying on the expected wide text.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.utf8.c_str()).c_str()), c.utf8);
  }
}

// How many replacements to expect depends on how far a sequence could still have been valid. E2 82
// is a proper start of a three-byte character, so cut short it gives one. E0 must be followed by
// A0 to BF, so in E0 80 AF each byte fails alone and gives three.
struct BadUtf8Case {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

// Each maximal invalid subpart becomes one U+FFFD, as the Unicode standard
// recommends; what follows is decoded normally.
const BadUtf8Case kBadUtf8[] = {
    {"lone continuation",
     "a\x80"
     "b",
     std::wstring{L'a', R, L'b'}},
    {"continuations", "\x80\xBF", std::wstring{R, R}},
    {"invalid lead bytes",
     "\xC0\xC1\xF5\xFF"
     "z",
     std::wstring{R, R, R, R, L'z'}},
    {"overlong two-byte slash", "\xC0\xAF", std::wstring{R, R}},
    {"overlong three-byte", "\xE0\x80\xAF", std::wstring{R, R, R}},
    {"overlong four-byte", "\xF0\x80\x80\xAF", std::wstring{R, R, R, R}},
    {"encoded high surrogate",
     "\xED\xA0\x80"
     "x",
     std::wstring{R, R, R, L'x'}},
    {"encoded low surrogate", "\xED\xBF\xBF", std::wstring{R, R, R}},
    {"past U+10FFFF", "\xF4\x90\x80\x80", std::wstring{R, R, R, R}},
    {"truncated two-byte at end", "ok\xC3", std::wstring{L'o', L'k', R}},
    {"truncated three-byte at end", "\xE2\x82", std::wstring{R}},
    {"truncated four-byte at end", "\xF0\x9F\x98", std::wstring{R}},
    {"truncated then ASCII",
     "\xE2\x82z\xF0\x9F"
     "y",
     std::wstring{R, L'z', R, L'y'}},
    {"truncated then valid", "\xE2\xC3\xA9", std::wstring{R, L'\u00e9'}},
    {"standard example",
     "a\xF1\x80\x80\xE1\x80\xC2"
     "b\x80"
     "c\x80\xBF"
     "d",
     std::wstring{L'a', R, R, R, L'b', R, L'c', R, R, L'd'}},
};

TEST(TextConversion, InvalidUtf8BecomesReplacementAndKeepsTheRest) {
  for (const BadUtf8Case& c : kBadUtf8) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8.c_str()), c.wide);
    // No input in the table contains a NUL, so the counted form must agree with the pointer form
    // above.
    EXPECT_EQ(Utf8ToUtf16(c.utf8.data(), c.utf8.size()), c.wide);
    // The decoding into a caller's buffer of one wide character per byte.
    std::wstring decoded(c.utf8.size() + 1, L'#');
    const std::size_t written = UtilTZ::Base::DecodeUtf8(c.utf8.data(), c.utf8.size(), &decoded[0]);
    // Only the first `written` characters are compared; the rest of the buffer is not part of the
    // result.
    EXPECT_EQ(decoded.substr(0, written), c.wide);
    EXPECT_EQ(decoded[c.utf8.size()], L'#');  // nothing past the room given
  }
}

struct BadWideCase {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

// Must stay above the table below, which uses it while being built; namespace-scope objects in one
// file are initialized in order of definition.
const std::string kR8 = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// In "two high surrogates" only the first is replaced: the second pairs with DC00 to make U+10000,
// so a failed pairing must not consume the unit after it. Where wchar_t is signed, -1 lies below
// the valid range, and an upper limit alone would not catch it.
const BadWideCase kBadWide[] = {
    {"lone high surrogate", std::wstring{L'a', wchar_t(0xD800), L'b'}, "a" + kR8 + "b"},
    {"lone low surrogate", std::wstring{wchar_t(0xDC00), L'c'}, kR8 + "c"},
    {"high surrogate at end", std::wstring{L'x', wchar_t(0xDBFF)}, "x" + kR8},
    {"reversed pair", std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, kR8 + kR8},
    {"two high surrogates", std::wstring{wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)},
     kR8 + "\xF0\x90\x80\x80"},
    {"past U+10FFFF", std::wstring{wchar_t(0x110000), L'k'}, kR8 + "k"},
    {"negative unit", std::wstring{wchar_t(-1), L'k'}, kR8 + "k"},
};

TEST(TextConversion, InvalidWideTextBecomesReplacementAndKeepsTheRest) {
  for (const BadWideCase& c : kBadWide) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.wide.c_str()), c.utf8);
    EXPECT_EQ(Utf16ToUtf8(c.wide.data(), c.wide.size()), c.utf8);
  }
}

TEST(TextConversion, SurrogatePairsInWideTextAreCombined) {
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which must come out as one four-byte sequence and
  // not as two three-byte ones.
  const std::wstring pair{wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ(Utf16ToUtf8(pair.c_str()), "\xF0\x9F\x98\x80");
}

TEST(TextConversion, LengthFormsKeepNulsAndPointerFormsStopAtThem) {
  const char utf8[] = "a\0\xC3\xA9";
  // Four bytes give three characters, the NUL among them; without a length, the same array ends
  // after "a".
  EXPECT_EQ(Utf8ToUtf16(utf8, 4), std::wstring(L"a\0\u00e9", 3));
  EXPECT_EQ(Utf8ToUtf16(utf8), L"a");
  const wchar_t wide[] = L"b\0\u00e9";
  EXPECT_EQ(Utf16ToUtf8(wide, 3), std::string("b\0\xC3\xA9", 4));
  EXPECT_EQ(Utf16ToUtf8(wide), "b");
}

TEST(TextConversion, NullPointersAreEmptyText) {
  EXPECT_EQ(Utf8ToUtf16(nullptr), L"");
  // A null pointer wins over a nonzero length: the 5 must not lead to a read.
  EXPECT_EQ(Utf8ToUtf16(nullptr, 5), L"");
  EXPECT_EQ(Utf16ToUtf8(nullptr), "");
  EXPECT_EQ(Utf16ToUtf8(nullptr, 5), "");
}

// The text already in the output must survive, so these forms may not clear or overwrite it.
TEST(TextConversion, AppendFormsAppend) {
  std::wstring wide = L"pre:";
  AppendUtf8AsWide("\xC3\xA9", 2, &wide);
  EXPECT_EQ(wide, L"pre:\u00e9");
  std::string utf8 = "pre:";
  AppendWideAsUtf8(L"\u00e9", 1, &utf8);
  EXPECT_EQ(utf8, "pre:\xC3\xA9");
}

TEST(TextConversion, LengthFormsNeverReadPastTheGivenLength) {
  // A lead byte at the end of the counted range must not pull in the
  // (valid-looking) byte after it.
  const char text[] = "\xC3\xA9";
  EXPECT_EQ(Utf8ToUtf16(text, 1), std::wstring{R});
  const wchar_t pair[] = {wchar_t(0xD83D), wchar_t(0xDE00), 0};
  // The same rule for wide text: the high surrogate is alone within the count, although its
  // partner comes next in memory.
  EXPECT_EQ(Utf16ToUtf8(pair, 1), kR8);
}

}  // namespace
