// HRESULT codes, interface ids and the IUnknown contract of every counted
// object the platform hands out.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/atl/ccomptr.h"
#include "platform/atl/unknown.h"
#include "platform/atl/win_types.h"
#include "platform/channel/buffer.h"
#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"

namespace {

// Pins the numeric codes and id bytes that COM callers compare against, then puts one object of
// each kind through the same reference-counting steps. Each row of kUnknownCases pairs a factory
// with an interface id; the parameterised test calls the factory, owns the one reference it
// returns and releases it at the end. The counts are exact, so a factory must return with no
// second reference still held.
TEST(WinTypes, ResultCodesHaveTheirWindowsValues) {
  EXPECT_EQ(S_OK, 0);
  // HRESULT is signed, so a failure code such as 0x80004003 is a negative number; the cast lets it
  // be compared with the unsigned literal.
  EXPECT_EQ(static_cast<std::uint32_t>(E_POINTER), 0x80004003u);
  EXPECT_EQ(static_cast<std::uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<std::uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_TRUE(FAILED(E_POINTER));
  EXPECT_TRUE(FAILED(E_OUTOFMEMORY));
  EXPECT_TRUE(SUCCEEDED(S_OK));
  // S_FALSE is nonzero but still a success, so SUCCEEDED has to test the sign and not equality
  // with S_OK.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(WinTypes, IUnknownIdIsTheWellKnownGuid) {
  const unsigned char expected[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  EXPECT_EQ(sizeof(GUID), 16u);
  EXPECT_EQ(IID_IUnknown.Data1, 0u);
  EXPECT_EQ(IID_IUnknown.Data2, 0u);
  EXPECT_EQ(IID_IUnknown.Data3, 0u);
  EXPECT_EQ(std::memcmp(IID_IUnknown.Data4, expected + 8, 8), 0);
}

TEST(WinTypes, GuidsCompareAsTheirSixteenBytes) {
  const GUID a = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // One bit is flipped in each byte in turn, so a comparison that left out a field would fail at
  // that field's bytes: 0 to 3 are Data1, 4 and 5 Data2, 6 and 7 Data3, 8 to 15 Data4.
  for (int byte = 0; byte < 16; ++byte) {
    GUID b = a;
    reinterpret_cast<unsigned char*>(&b)[byte] ^= 0x01;
    EXPECT_FALSE(a == b) << "byte " << byte;
    EXPECT_TRUE(a != b) << "byte " << byte;
    EXPECT_FALSE(IsEqualIID(a, b)) << "byte " << byte;
  }
  const GUID copy = a;
  EXPECT_TRUE(a == copy);
  EXPECT_TRUE(IsEqualIID(a, copy));
}

// One counted object of each kind the platform makes, with the interface id
// it must answer besides IID_IUnknown.
struct UnknownCase {
  const char* name;
  std::function<IUnknown*()> make;  // one reference owned by the caller
  IID own;
};

// The case's name in gtest's messages, instead of the bytes of its pointers.
void PrintTo(const UnknownCase& c, std::ostream* os) { *os << c.name; }

IUnknown* MakeNode() {
  UtilTZ::Data::TZDataPtr node = UtilTZ::Data::TZObjectDataGenerator::New();
  IUnknown* raw = node.Visitor();
  // The local smart pointer drops its reference on return. This one outlives it, so the caller
  // gets the node with a count of 1.
  raw->AddRef();
  return raw;
}

// GetKeys hands its reference straight to the caller, so no AddRef is needed here. The node itself
// goes on return, so the key vector must stay usable without it.
IUnknown* MakeKeys() {
  UtilTZ::Data::TZDataPtr node = UtilTZ::Data::TZObjectDataGenerator::New();
  node->SetInt32("k", 1);
  UtilTZ::Data::ITZDataKeyVector* keys = nullptr;
  node->GetKeys(&keys);
  return keys;
}

const UnknownCase kUnknownCases[] = {
    {"node", MakeNode, UtilTZ::Data::IID_ITZData},
    {"node visitor", MakeNode, UtilTZ::Data::IID_ITZDataVisitor},
    {"string adapter",
     [] { return static_cast<IUnknown*>(UtilTZ::Data::CreateStringAdapterUtf8("x", 1)); },
     UtilTZ::Data::IID_IStringAdapter},
    {"buffer", [] { return static_cast<IUnknown*>(UtilTZ::Base::CreateBuffer("ab", 2)); },
     UtilTZ::Base::IID_IBuffer},
    {"key vector", MakeKeys, UtilTZ::Data::IID_ITZDataKeyVector},
};

class UnknownContract : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownContract, AnswersItsInterfacesAndCountsReferences) {
  IUnknown* object = GetParam().make();
  ASSERT_NE(object, nullptr);

  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Starts as a non-null marker that is never dereferenced, so the null check below proves that a
  // failed query clears the out pointer.
  void* other = reinterpret_cast<void*>(0x1);
  const IID unknownId = {0xDEADBEEF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(object->QueryInterface(unknownId, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  for (const IID& iid : {IID_IUnknown, GetParam().own}) {
    void* answered = nullptr;
    ASSERT_EQ(object->QueryInterface(iid, &answered), S_OK);
    ASSERT_NE(answered, nullptr);
    // QueryInterface added one reference: AddRef now gives 3, and the two
    // Releases give back 2 and 1.
    EXPECT_EQ(object->AddRef(), 3u);
    EXPECT_EQ(object->Release(), 2u);
    // Released through the answered pointer, which shows that it shares one count with `object`.
    // The round ends at 1, as it began, so the second id meets the same counts.
    EXPECT_EQ(static_cast<IUnknown*>(answered)->Release(), 1u);
  }
  EXPECT_EQ(object->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PlatformObjects, UnknownContract, ::testing::ValuesIn(kUnknownCases),
                         [](const ::testing::TestParamInfo<UnknownCase>& info) {
                           // gtest allows only letters, digits and underscores in a test name, so
                           // "node visitor" becomes "node_visitor".
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

}  // namespace
