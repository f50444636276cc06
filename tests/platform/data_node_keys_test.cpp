// Keys of object nodes: UTF-8 and wide spellings of one text name one entry;
// lookups stay right in objects of thousands of keys.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/channel/text_conversion.h"
#include "tests/platform/tree_helpers.h"

namespace {

using tztest::ChildOf;
using tztest::Count;
using tztest::IntAt;
using tztest::Json;
using tztest::Keys;
using tztest::NewArray;
using tztest::NewObject;
using tztest::StringAt;
using tztest::Text;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZValueType;

// One key text in its two spellings. `utf8` and `wide` must encode the same text, because the
// KeySpellings tests expect both to reach a single entry. `name` also ends up in the gtest test
// name, so it has to stay unique even once spaces and hyphens have become underscores.
struct KeyCase {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

// The case's name in gtest's messages, instead of the bytes of its pointers.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// Both spellings are written out rather than converted from each other, so these cases do not
// depend on Utf8ToUtf16 being right. The spellings differ in length: the emoji key takes 8 bytes
// in UTF-8, but 5 wide units where wchar_t has 32 bits and 6 where it has 16.
std::vector<KeyCase> KeyCases() {
  return {
      {"ASCII", "module_id", L"module_id"},
      {"empty", "", L""},
      {"Cyrillic", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", L"\u043a\u043b\u044e\u0447"},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", L"\u65e5\u672c\u8a9e"},
      {"emoji", "tag \xF0\x9F\x98\x80", L"tag \U0001F600"},
      {"ASCII of 64", std::string(64, 'k'), std::wstring(64, L'k')},
      {"ASCII of 65", std::string(65, 'k'), std::wstring(65, L'k')},
      {"ASCII of 300", std::string(300, 'q'), std::wstring(300, L'q')},
      {"non-ASCII after 70 ASCII", std::string(70, 'a') + "\xC3\xA9",
       std::wstring(70, L'a') + L"\u00e9"},
      {"non-ASCII first", "\xC3\xA9" + std::string(70, 'a'), L"\u00e9" + std::wstring(70, L'a')},
  };
}

class KeySpellings : public ::testing::TestWithParam<KeyCase> {};

// Writes every kind through the `set` spelling and reads it back through the
// `get` spelling; the entry is replaced in place each time.
template <typename SetKey, typename GetKey>
void ExpectEveryKindAcrossSpellings(SetKey set, GetKey get) {
  // "before" and "after" enclose the entry under test. If a write through `set` added an entry
  // instead of replacing the old one, the final count would exceed 3.
  TZDataPtr node = NewObject();
  node->SetInt32("before", 0);

  ASSERT_EQ(node->SetString(set, Text("text").GetStringAdapter()), S_OK);
  EXPECT_EQ(StringAt(node, get), L"text");

  ASSERT_EQ(node->SetBool(set, true), S_OK);
  // Starts as the opposite of the stored value, so a getter that returns S_OK without writing its
  // result fails the next check. The zeros in `wide` and `real` below serve the same end.
  bool flag = false;
  EXPECT_EQ(node->GetBool(get, &flag), S_OK);
  EXPECT_TRUE(flag);

  ASSERT_EQ(node->SetInt32(set, -7), S_OK);
  EXPECT_EQ(IntAt(node, get), -7);

  // 2^40 does not fit in 32 bits, so a value cut to an int on the way in or out would show.
  ASSERT_EQ(node->SetInt64(set, INT64_C(1) << 40), S_OK);
  std::int64_t wide = 0;
  EXPECT_EQ(node->GetInt64(get, &wide), S_OK);
  EXPECT_EQ(wide, INT64_C(1) << 40);

  ASSERT_EQ(node->SetFloat(set, 2.5f), S_OK);
  float real = 0;
  EXPECT_EQ(node->GetFloat(get, &real), S_OK);
  EXPECT_EQ(real, 2.5f);

  TZDataPtr child = NewArray();
  ASSERT_EQ(node->SetChild(set, child.Visitor()), S_OK);
  EXPECT_TRUE(ChildOf(node, get) == child);

  node->SetInt32("after", 0);
  EXPECT_EQ(Count(node), 3u);
}

TEST_P(KeySpellings, OneEntryWhicheverSpellingWritesOrReads) {
  const KeyCase& c = GetParam();
  {
    // An ASSERT that fails inside the helper returns from the helper only, so the other direction
    // still runs. The trace tells which of the two a failure belongs to.
    SCOPED_TRACE("UTF-8 writes, wide reads");
    ExpectEveryKindAcrossSpellings(c.utf8.c_str(), c.wide.c_str());
  }
  {
    SCOPED_TRACE("wide writes, UTF-8 reads");
    ExpectEveryKindAcrossSpellings(c.wide.c_str(), c.utf8.c_str());
  }
}

TEST_P(KeySpellings, SecondSpellingReplacesAndKeysShowTheText) {
  const KeyCase& c = GetParam();
  TZDataPtr node = NewObject();
  node->SetInt32(c.utf8.c_str(), 1);
  node->SetInt32(c.wide.c_str(), 2);
  // The second write went through the other spelling and must have found the first entry: one key,
  // holding 2.
  EXPECT_EQ(Count(node), 1u);
  EXPECT_EQ(IntAt(node, c.utf8.c_str()), 2);
  EXPECT_EQ(node->GetType(c.utf8.c_str()), TZValueType::Int32);
  // The key is taken, so CreateChild answers S_FALSE and leaves the entry alone; the JSON check at
  // the end still finds 2 there.
  EXPECT_EQ(node->CreateChild(c.utf8.c_str(), 9, 1), S_FALSE);
  EXPECT_EQ(Keys(node), std::vector<std::wstring>{c.wide});
  // The JSON text carries the key as UTF-8 (escaping aside, these keys need
  // none).
  EXPECT_EQ(Json(node), "{\"" + c.utf8 + "\":2}");
}

INSTANTIATE_TEST_SUITE_P(Keys, KeySpellings, ::testing::ValuesIn(KeyCases()),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                           std::string name = info.param.name;
                           // gtest accepts only letters, digits and underscores in a parameter
                           // name: "non-ASCII first" becomes "non_ASCII_first".
                           for (char& c : name) {
                             if (c == ' ' || c == '-') c = '_';
                           }
                           return name;
                         });

TEST(Keys, WideSurrogatePairNamesTheSameEntryAsTheCodePoint) {
  // U+1F600 split by hand: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give 0xD83D and lower
  // ten 0xDE00. Where wchar_t has 32 bits this differs from the one-unit literal below, yet both
  // must name one entry.
  const wchar_t pair[] = {wchar_t(0xD83D), wchar_t(0xDE00), 0};
  TZDataPtr node = NewObject();
  node->SetInt32(pair, 1);
  EXPECT_EQ(IntAt(node, L"\U0001F600"), 1);
  EXPECT_EQ(IntAt(node, "\xF0\x9F\x98\x80"), 1);
  EXPECT_EQ(Count(node), 1u);
}

TEST(Keys, KeyEndsAtItsFirstNul) {
  TZDataPtr node = NewObject();
  // The literals hold more characters after the NUL, but a key passed as a pointer ends there.
  // Both calls therefore name "ab", and the second replaces 1 with 2.
  node->SetInt32("ab\0cd", 1);
  node->SetInt32(L"ab\0ef", 2);
  EXPECT_EQ(Count(node), 1u);
  EXPECT_EQ(IntAt(node, "ab"), 2);
}

TEST(Keys, SimilarKeysAreDistinct) {
  TZDataPtr node = NewObject();
  // Keys are compared without folding case, trimming spaces or normalizing Unicode: the last two
  // both display as an accented e, one as a single code point and one as "e" plus a combining
  // accent.
  const char* keys[] = {"k", "K", "k ", " k", "key1", "key10", "key", "\xC3\xA9", "e\xCC\x81"};
  int value = 0;
  for (const char* key : keys) node->SetInt32(key, value++);
  EXPECT_EQ(Count(node), sizeof(keys) / sizeof(keys[0]));
  value = 0;
  for (const char* key : keys) EXPECT_EQ(IntAt(node, key), value++) << key;
}

// Keys for different `i` never collide, since each ends in the decimal form of `i` right after a
// character that is not a digit.
std::string KeyOf(int i) {
  // Mixes ASCII and non-ASCII keys of several lengths.
  if (i % 3 == 0) return "key" + std::to_string(i);
  if (i % 3 == 1) return "\xD0\xBA" + std::to_string(i);
  // Here `i % 90` runs from 2 to 89: 89 gives 89 x's and "#89", while 92 gives "xx#92".
  return std::string(static_cast<std::size_t>(i % 90), 'x') + "#" + std::to_string(i);
}

// Every key written so far is found through both spellings, with its value;
// keys never written are not.
void ExpectAllFound(const TZDataPtr& node, int written) {
  for (int i = 0; i < written; ++i) {
    const std::string key = KeyOf(i);
    ASSERT_EQ(IntAt(node, key.c_str()), i) << "written " << written << ", key " << i;
    const std::wstring wide = UtilTZ::Base::Utf8ToUtf16(key.c_str());
    ASSERT_EQ(IntAt(node, wide.c_str()), i) << "written " << written << ", key " << i;
  }
  // Three consecutive numbers take each of KeyOf's three forms once, so a false match is looked
  // for in every form.
  for (int i = written; i < written + 3; ++i) {
    ASSERT_EQ(node->GetType(KeyOf(i).c_str()), TZValueType::None) << "written " << written;
  }
}

TEST(LargeObjects, EveryKeyIsFoundAfterEachInsertion) {
  // Covers the switch from scanning to the hash index and its first rehashes.
  TZDataPtr node = NewObject();
  // Checking all keys after each insertion ties a lost entry to the insertion that lost it, at a
  // quadratic cost that 300 keys keep small.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(node->SetInt32(KeyOf(i).c_str(), i), S_OK);
    ExpectAllFound(node, i + 1);
  }
}

TEST(LargeObjects, ThousandsOfKeysKeepLookupsOrderAndReplacement) {
  constexpr int kKeys = 5000;
  TZDataPtr node = NewObject();
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = KeyOf(i);
    // Even keys are written as UTF-8 and odd ones as wide text, so both spellings feed the same
    // index.
    if (i % 2 == 0) {
      ASSERT_EQ(node->SetInt32(key.c_str(), i), S_OK);
    } else {
      ASSERT_EQ(node->SetInt32(UtilTZ::Base::Utf8ToUtf16(key.c_str()).c_str(), i), S_OK);
    }
  }
  ExpectAllFound(node, kKeys);
  EXPECT_EQ(Count(node), static_cast<unsigned>(kKeys));

  // Replacing keeps each entry's place.
  for (int i = 0; i < kKeys; i += 7) node->SetInt32(KeyOf(i).c_str(), -i);
  EXPECT_EQ(Count(node), static_cast<unsigned>(kKeys));
  const std::vector<std::wstring> keys = Keys(node);
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(kKeys));
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_EQ(keys[i], UtilTZ::Base::Utf8ToUtf16(KeyOf(i).c_str())) << i;
    // Multiples of 7 were negated above: key 14 now reads -14, key 15 still 15.
    ASSERT_EQ(IntAt(node, KeyOf(i).c_str()), i % 7 == 0 ? -i : i) << i;
  }

  // A copy of a large object finds its keys too, and grows on its own.
  TZDataPtr copy;
  ASSERT_EQ(node->Clone(&copy.Visitor()), S_OK);
  copy->SetInt32("only in the copy", 1);
  // Steps of 97 from 1 meet replaced entries as well as untouched ones: 1 reads 1, 98 reads -98.
  for (int i = 1; i < kKeys; i += 97) EXPECT_EQ(IntAt(copy, KeyOf(i).c_str()), i % 7 == 0 ? -i : i);
  EXPECT_EQ(IntAt(copy, "only in the copy"), 1);
  EXPECT_EQ(node->GetType("only in the copy"), TZValueType::None);
  EXPECT_EQ(Count(copy), static_cast<unsigned>(kKeys + 1));
}

}  // namespace
