// SplitMarkLabelList and GetMarkLabelPictureUrl on label arrays as the host
// or the block converter hands them over.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Convert/MarkLabelHelpers.h"
#include "page_test_support.h"
#include "platform/atl/atl_exception.h"

namespace {

using ATL::CComBSTR;
using UtilTZ::Data::TZArrayDataGenerator;
using UtilTZ::Data::TZDataPtr;
using UtilTZ::Data::TZObjectDataGenerator;
using UtilTZ::Data::TZStringAdapterProxy;
using UtilTZ::Model::GetMarkLabelPictureUrl;
using UtilTZ::Model::MarkLabelData;
using UtilTZ::Model::SplitMarkLabelList;
using tztest::TreeJson;

class MarkLabelHelpersTest : public tztest::ConvertTest {};

// A label object as the converters write it; `tag` tells labels apart.
TZDataPtr Label(int position, const char* tag) {
  // The label carries only the type, position and text. Tests that need "mark_image_url" add it
  // afterwards.
  TZDataPtr label = TZObjectDataGenerator::New();
  label->SetInt32(L"mark_label_type", 1);
  label->SetInt32(L"position", position);
  // A named local keeps the text alive until SetString has returned. The one-line calls elsewhere
  // use a temporary, which lasts to the end of its statement.
  const TZStringAdapterProxy text(tag);
  label->SetString(L"prime_text", text.GetStringAdapter());
  return label;
}

// An empty vector gives an array node without elements, which is a different input from an empty
// handle; both are tested.
TZDataPtr LabelArray(const std::vector<TZDataPtr>& labels) {
  TZDataPtr array = TZArrayDataGenerator::New();
  for (unsigned i = 0; i < labels.size(); ++i) array->SetChildAt(i, labels[i].Visitor());
  return array;
}

// The handle is checked first, so an unfilled corner can be compared as plain text next to the
// filled ones.
std::string TagOf(const TZDataPtr& label) {
  if (!label) return "<empty>";
  return TreeJson(label)["prime_text"].get<std::string>();
}

// The order is the one of positions 0 to 3: top left, top right, bottom left, bottom right.
std::vector<std::string> Tags(const MarkLabelData& corners) {
  return {TagOf(corners.topLeft), TagOf(corners.topRight), TagOf(corners.bottomLeft),
          TagOf(corners.bottomRight)};
}

using Tags4 = std::vector<std::string>;

TEST_F(MarkLabelHelpersTest, OneLabelPerPositionFillsTheMembersInOrder) {
  // The labels are listed as 2, 0, 3, 1 so that a split going by array index instead of "position"
  // would fail.
  const TZDataPtr list =
      LabelArray({Label(2, "p2"), Label(0, "p0"), Label(3, "p3"), Label(1, "p1")});
  const MarkLabelData corners = SplitMarkLabelList(list);
  EXPECT_EQ(Tags(corners), (Tags4{"p0", "p1", "p2", "p3"}));
  // The whole label is compared here, since the tags look only at prime_text.
  EXPECT_EQ(TreeJson(corners.topLeft), TreeJson(Label(0, "p0")));
}

TEST_F(MarkLabelHelpersTest, PositionSelection) {
  struct Case {
    const char* name;
    std::vector<TZDataPtr> labels;
    Tags4 tags;
  };
  TZDataPtr noPosition = TZObjectDataGenerator::New();
  noPosition->SetString(L"prime_text", TZStringAdapterProxy("none").GetStringAdapter());
  // The position is the text "2". Were it read as a number the label would land bottom left, but
  // it is expected top left, as for position 0.
  TZDataPtr textPosition = TZObjectDataGenerator::New();
  textPosition->SetString(L"position", TZStringAdapterProxy("2").GetStringAdapter());
  textPosition->SetString(L"prime_text", TZStringAdapterProxy("text").GetStringAdapter());
  // The range case takes the values just outside 0 to 3, which are -1 and 4, and one further off,
  // 9. In the first case both "first" and "second" have position 1, and the later one replaces the
  // earlier.
  const std::vector<Case> cases = {
      {"last label of a position wins",
       {Label(1, "first"), Label(1, "second"), Label(3, "p3")},
       {"<empty>", "second", "<empty>", "p3"}},
      {"out-of-range positions land nowhere",
       {Label(9, "p9"), Label(-1, "m1"), Label(4, "p4")},
       {"<empty>", "<empty>", "<empty>", "<empty>"}},
      {"no position counts as position 0", {noPosition}, {"none", "<empty>", "<empty>", "<empty>"}},
      {"a position that is no integer counts as 0",
       {textPosition},
       {"text", "<empty>", "<empty>", "<empty>"}},
      {"empty array", {}, {"<empty>", "<empty>", "<empty>", "<empty>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tags(SplitMarkLabelList(LabelArray(c.labels))), c.tags);
  }
}

// A text element and an empty child come before the real label. Neither may fall back to position
// 0 the way a label without a position does, so top left stays empty.
TEST_F(MarkLabelHelpersTest, ElementsThatAreNoNodeArePassedOver) {
  TZDataPtr list = TZArrayDataGenerator::New();
  list->SetStringAt(0, TZStringAdapterProxy("text").GetStringAdapter());
  list->SetChildAt(1, TZDataPtr().Visitor());
  list->SetChildAt(2, Label(1, "p1").Visitor());
  EXPECT_EQ(Tags(SplitMarkLabelList(list)), (Tags4{"<empty>", "p1", "<empty>", "<empty>"}));
}

TEST_F(MarkLabelHelpersTest, EmptyHandleGivesFourEmptyMembers) {
  const MarkLabelData corners = SplitMarkLabelList(TZDataPtr());
  EXPECT_FALSE(corners.topLeft);
  EXPECT_FALSE(corners.topRight);
  EXPECT_FALSE(corners.bottomLeft);
  EXPECT_FALSE(corners.bottomRight);
}

TEST_F(MarkLabelHelpersTest, MembersAreCopiesNotTheArrayElements) {
  const TZDataPtr label = Label(0, "original");
  const MarkLabelData corners = SplitMarkLabelList(LabelArray({label}));
  ASSERT_TRUE(corners.topLeft);
  // Handles are compared here: the member must refer to another node than the one put into the
  // array.
  EXPECT_NE(corners.topLeft, label);
  // Changing the source after the split shows that the copy no longer depends on it.
  label->SetString(L"prime_text", TZStringAdapterProxy("changed").GetStringAdapter());
  EXPECT_EQ(TagOf(corners.topLeft), "original");
}

TZDataPtr LabelWithUrl(const TZStringAdapterProxy& url) {
  TZDataPtr label = Label(0, "l");
  label->SetString(L"mark_image_url", url.GetStringAdapter());
  return label;
}

TEST_F(MarkLabelHelpersTest, PictureUrlIsACopyOfTheLabelsUrl) {
  const TZStringAdapterProxy url(L"http://img/a.png");
  const TZDataPtr label = LabelWithUrl(url);
  const CComBSTR copy = GetMarkLabelPictureUrl(label);
  ASSERT_NE(copy.m_str, nullptr);
  EXPECT_STREQ(copy.m_str, L"http://img/a.png");
  // The buffers must differ, because the returned CComBSTR frees its own string.
  EXPECT_NE(copy.m_str, url.Data());
}

TEST_F(MarkLabelHelpersTest, PictureUrlKeepsEmbeddedNuls) {
  // There is no terminator in this array; the length 5 given to the proxy defines the text.
  const wchar_t text[] = {L'a', 0, L'b', 0, L'c'};
  const TZStringAdapterProxy url(text, 5);
  const CComBSTR copy = GetMarkLabelPictureUrl(LabelWithUrl(url));
  ASSERT_NE(copy.m_str, nullptr);
  // A BSTR stores its length, so characters after a NUL still count. The check also has to come
  // before memcmp, which reads all five characters and, unlike a string compare, does not stop
  // after "a".
  ASSERT_EQ(copy.ByteLength(), 5 * sizeof(wchar_t));
  EXPECT_EQ(std::memcmp(copy.m_str, text, sizeof(text)), 0);
}

TEST_F(MarkLabelHelpersTest, EmptyPictureUrlIsAnEmptyStringNotNull) {
  const CComBSTR copy = GetMarkLabelPictureUrl(LabelWithUrl(TZStringAdapterProxy("")));
  // A null BSTR also reports length 0, so only the pointer tells an empty url from an absent one.
  ASSERT_NE(copy.m_str, nullptr);
  EXPECT_EQ(copy.Length(), 0u);
}

TEST_F(MarkLabelHelpersTest, PictureUrlIsNullWithoutALabelOrItsUrl) {
  EXPECT_EQ(GetMarkLabelPictureUrl(TZDataPtr()).m_str, nullptr);
  EXPECT_EQ(GetMarkLabelPictureUrl(Label(0, "no url")).m_str, nullptr);
  TZDataPtr numeric = Label(0, "numeric url");
  // A number under the url key is not turned into the text "5"; it counts as no url.
  numeric->SetInt32(L"mark_image_url", 5);
  EXPECT_EQ(GetMarkLabelPictureUrl(numeric).m_str, nullptr);
}

TEST_F(MarkLabelHelpersTest, PictureUrlOutOfMemoryThrowsAndLeaksNothing) {
  // The label is made before the counts are taken, so the baselines already include its node and
  // strings.
  const TZDataPtr label = LabelWithUrl(TZStringAdapterProxy("http://img/a.png"));
  const std::size_t strings = tzplatform::testing::LiveStringCount();
  const std::size_t nodes = tzplatform::testing::LiveNodeCount();
  tzplatform::testing::FailNextBstrAllocations(1);
  try {
    GetMarkLabelPictureUrl(label);
    ADD_FAILURE() << "no exception";
  } catch (const ATL::CAtlException& e) {
    // CAtlException converts to the HRESULT it was thrown with.
    EXPECT_EQ(static_cast<HRESULT>(e), E_OUTOFMEMORY);
  }
  EXPECT_EQ(tzplatform::testing::LiveStringCount(), strings);
  EXPECT_EQ(tzplatform::testing::LiveNodeCount(), nodes);
  // The failure count is set to 0 before the last call, which needs its allocation and shows that
  // the label is still usable after the failed attempt.
  tzplatform::testing::FailNextBstrAllocations(0);
  EXPECT_STREQ(GetMarkLabelPictureUrl(label).m_str, L"http://img/a.png");
}

}  // namespace
