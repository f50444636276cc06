// JSON text of trees: valid UTF-8 JSON with escaping, nulls, numbers in
// their shortest exact form, entry order and the indented form.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/data/json.h"
#include "tests/platform/tree_helpers.h"

namespace {

using tztest::NewArray;
using tztest::NewObject;
using tztest::Text;
using UtilTZ::Data::ToJson;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZStringAdapterProxy;

// Wraps the text in an object with the single key v, so the expected output has the form
// {"v":...}.
std::string ValueJson(const TZStringAdapterProxy& text) {
  TZDataPtr node = NewObject();
  node->SetString("v", text.GetStringAdapter());
  return ToJson(node);
}

bool HasRawControlBytes(const std::string& text) {
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
  // and pass for control bytes.
  for (unsigned char c : text) {
    if (c < 0x20) return true;
  }
  return false;
}

struct EscapeCase {
  const char* name;
  std::wstring text;    // what the string holds
  std::string decoded;  // what a JSON reader must get back (UTF-8)
};

// A lone surrogate and a value past U+10FFFF are not characters, so a reader gets U+FFFD (EF BF
// BD) for them. The literal is split before "b" because b is a hex digit and would be read as part
// of the \xBD escape.
const EscapeCase kEscapes[] = {
    {"quote", L"say \"hi\"", "say \"hi\""},
    {"backslash", L"C:\\dir\\", "C:\\dir\\"},
    {"short escapes", L"a\nb\rc\td\be\ff", "a\nb\rc\td\be\ff"},
    {"other controls", std::wstring{L'x', wchar_t(0x01), wchar_t(0x1F), L'y'}, "x\x01\x1Fy"},
    {"embedded NUL", std::wstring{L'a', 0, L'b'}, std::string("a\0b", 3)},
    {"non-ASCII", L"caf\u00e9 \u4e2d \U0001F600", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
    {"lone surrogate", std::wstring{L'a', wchar_t(0xD800), L'b'},
     "a\xEF\xBF\xBD"
     "b"},
    {"past U+10FFFF", std::wstring{wchar_t(0x110000)}, "\xEF\xBF\xBD"},
    {"slash and DEL", L"a/b\u007f", "a/b\x7f"},
};

TEST(Json, StringsAreEscapedSoThatAReaderGetsThemBack) {
  for (const EscapeCase& c : kEscapes) {
    SCOPED_TRACE(c.name);
    // The length is passed along so that the embedded NUL does not end the text: that case has
    // three characters.
    const std::string json = ValueJson(TZStringAdapterProxy(c.text.data(), c.text.size()));
    // JSON forbids raw bytes below 0x20 in strings, and the compact form has no line breaks of its
    // own, so the whole output can be checked.
    EXPECT_FALSE(HasRawControlBytes(json)) << json;
    const nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed.at("v").get<std::string>(), c.decoded) << json;
  }
}

TEST(Json, QuotesBackslashesAndControlsHaveTheirEscapes) {
  EXPECT_EQ(ValueJson(Text("a\"b\\c")), "{\"v\":\"a\\\"b\\\\c\"}");
  EXPECT_EQ(ValueJson(TZStringAdapterProxy(L"\u0001")), "{\"v\":\"\\u0001\"}");
  EXPECT_EQ(ValueJson(TZStringAdapterProxy(L"\u00e9")), "{\"v\":\"\xC3\xA9\"}");
}

TEST(Json, KeysAreEscapedLikeStrings) {
  TZDataPtr node = NewObject();
  node->SetInt32("quo\"te\n", 1);
  // The byte 0xFF never occurs in UTF-8, so the key is printed with U+FFFD in its place and the
  // output remains valid JSON.
  node->SetInt32(
      "\xFF"
      "bad",
      2);  // invalid UTF-8 in a key
  const std::string json = ToJson(node);
  EXPECT_FALSE(HasRawControlBytes(json));
  const nlohmann::json parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed.at("quo\"te\n"), 1);
  EXPECT_EQ(parsed.at("\xEF\xBF\xBD"
                      "bad"),
            2);
}

TEST(Json, NullsEntriesAndEmptyHandles) {
  TZDataPtr node = NewObject();
  // Setting null makes an entry that prints as null; it does not leave the key out.
  node->SetChild("child", nullptr);
  node->SetString("text", nullptr);
  TZDataPtr list = NewArray();
  list->AppendChild(nullptr);
  node->SetChild("list", list.Visitor());
  EXPECT_EQ(ToJson(node), "{\"child\":null,\"text\":null,\"list\":[null]}");
  EXPECT_EQ(ToJson(TZDataPtr()), "null");
}

TEST(Json, ScalarsAndOrder) {
  TZDataPtr node = NewObject();
  // The keys are deliberately not in alphabetical order, z before a and y before x, so sorted
  // output would fail the comparison.
  node->SetInt32("z", std::numeric_limits<int>::min());
  node->SetInt32("a", std::numeric_limits<int>::max());
  node->SetInt64("m", std::numeric_limits<std::int64_t>::min());
  node->SetInt64("b", std::numeric_limits<std::int64_t>::max());
  node->SetBool("t", true);
  node->SetBool("f", false);
  TZDataPtr inner = NewObject();
  inner->SetInt32("y", 1);
  inner->SetInt32("x", 2);
  node->SetChild("o", inner.Visitor());
  // The temporary handle is gone after this statement, so the node survives until ToJson only
  // through the reference its parent holds.
  node->SetChild("e", NewArray().Visitor());
  node->SetChild("eo", NewObject().Visitor());
  EXPECT_EQ(ToJson(node),
            "{\"z\":-2147483648,\"a\":2147483647,\"m\":-9223372036854775808,"
            "\"b\":9223372036854775807,\"t\":true,\"f\":false,\"o\":{\"y\":1,\"x\":2},"
            "\"e\":[],\"eo\":{}}");
  // Printing must leave the tree unchanged, so a second run gives the same text.
  EXPECT_EQ(ToJson(node), ToJson(node));
}

struct FloatCase {
  float value;
  const char* text;
};

// The shortest decimal text that reads back as the same float.
const FloatCase kFloats[] = {
    {0.1f, "0.1"},
    {0.3f, "0.3"},
    {1.0f, "1"},
    {-2.5f, "-2.5"},
    {100.0f, "100"},
    {16777216.0f, "16777216"},
    {123456789.0f, "123456792"},
    {1e10f, "1e+10"},
    {1e-5f, "1e-05"},
    {1e-45f, "1e-45"},
    {std::numeric_limits<float>::max(), "3.4028235e+38"},
    {std::numeric_limits<float>::min(), "1.1754944e-38"},
};

// Digits are chosen for float precision: 0.1f prints as 0.1, though widened to double it would
// need many more digits. 123456789 is not representable, as floats of that size lie 8 apart, so
// the literal is already 123456792.
TEST(Json, FloatsUseTheirShortestExactForm) {
  for (const FloatCase& c : kFloats) {
    SCOPED_TRACE(c.text);
    TZDataPtr node = NewObject();
    node->SetFloat("f", c.value);
    const std::string json = ToJson(node);
    EXPECT_EQ(json, std::string("{\"f\":") + c.text + "}");
    // The parser reads a double; narrowed to float it must be exactly the original value, hence
    // the comparison without a tolerance.
    EXPECT_EQ(static_cast<float>(nlohmann::json::parse(json).at("f").get<double>()), c.value);
  }
}

// JSON has no notation for NaN or infinity. The entry keeps its key and only the value becomes
// null.
TEST(Json, NonFiniteFloatsPrintAsNull) {
  for (float value :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()}) {
    TZDataPtr node = NewObject();
    node->SetFloat("f", value);
    EXPECT_EQ(ToJson(node), "{\"f\":null}");
  }
}

TEST(Json, IndentedFormNestsByTheGivenSpaces) {
  TZDataPtr node = NewObject();
  node->SetInt32("a", 1);
  TZDataPtr list = NewArray();
  // An empty object inside the indented array: it must print as {} on one line, without a break
  // between the braces.
  list->AppendChild(NewObject().Visitor());
  TZDataPtr element = NewObject();
  element->SetBool("b", true);
  list->AppendChild(element.Visitor());
  node->SetChild("list", list.Visitor());
  EXPECT_EQ(ToJson(node, 2),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    {},\n"
            "    {\n"
            "      \"b\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  // The indent width may change only the white space, so both texts parse to equal values.
  EXPECT_EQ(nlohmann::json::parse(ToJson(node, 4)), nlohmann::json::parse(ToJson(node)));
  EXPECT_EQ(ToJson(NewArray(), 2), "[]");
}

}  // namespace
