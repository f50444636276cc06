// The response object handed to OnResponse: the value it carries, its model
// name BSTR, and what the delivery puts into it.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Model/TZDataModelResponse.h"
#include "platform/atl/atl_exception.h"
#include "platform/atl/ccombstr.h"
#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using UtilTZ::Model::TZDataModelResponse;

// Each call returns the same static array, so comparing a BSTR with Untouched() compares addresses
// and shows whether a getter wrote to it. The array was not made by SysAllocString, so it must
// never go to SysFreeString.
BSTR Untouched() {
  static wchar_t marker[] = L"untouched";
  return marker;
}

class DataModelResponseTest : public ::testing::Test {
 protected:
  // A test can end while a failure is still armed; resetting the count keeps it from hitting an
  // allocation in the next test.
  void TearDown() override { tzplatform::testing::FailNextBstrAllocations(0); }
  TZDataModelResponse response{12, -4, NewObject(), true};
};

TEST_F(DataModelResponseTest, CarriesTheConstructorsValues) {
  TZDataPtr data = NewObject();
  TZDataModelResponse r(7, 404, data, false);
  EXPECT_EQ(r.GetRequestId(), 7);
  EXPECT_EQ(r.GetResultCode(), 404);
  EXPECT_FALSE(r.IsNeedOffLine());
  EXPECT_EQ(r.GetData(), data);
  // The fixture's response was built with true and r with false, so a getter that returned a
  // constant would fail one of the two.
  EXPECT_TRUE(response.IsNeedOffLine());
}

TEST_F(DataModelResponseTest, WithoutNameTheCallersBstrIsKept) {
  BSTR name = Untouched();
  response.GetModelName(&name);
  EXPECT_EQ(name, Untouched());
  // Starting from null as well shows that nothing is allocated for a missing name.
  BSTR none = nullptr;
  response.GetModelName(&none);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DataModelResponseTest, EachGetModelNameIsANewByteExactCopy) {
  // The explicit length of 5 keeps both embedded NULs. A copy that stopped at the first terminator
  // would hold only "a".
  const ATL::CComBSTR withNuls(5, L"a\0b\0c");
  response.SetModelName(withNuls);
  BSTR first = nullptr;
  BSTR second = nullptr;
  response.GetModelName(&first);
  response.GetModelName(&second);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The caller owns each copy and frees both below, so a shared pointer would be freed twice.
  EXPECT_NE(first, second);
  // This has to stop the test on a mismatch, because memcmp then reads that many bytes from first.
  ASSERT_EQ(SysStringByteLen(first), withNuls.ByteLength());
  EXPECT_EQ(std::memcmp(first, withNuls.m_str, withNuls.ByteLength()), 0);
  EXPECT_TRUE(ATL::BstrEquals(first, second));
  SysFreeString(first);
  SysFreeString(second);
}

TEST_F(DataModelResponseTest, NullNameClearsIt) {
  response.SetModelName(ATL::CComBSTR(L"PageServiceModel"));
  response.SetModelName(ATL::CComBSTR());
  BSTR name = Untouched();
  response.GetModelName(&name);
  EXPECT_EQ(name, Untouched());
}

TEST_F(DataModelResponseTest, OutOfMemory) {
  response.SetModelName(ATL::CComBSTR(L"old"));
  // Built before the failure is armed; otherwise its own allocation would use the failure up.
  const ATL::CComBSTR replacement(L"new");
  tzplatform::testing::FailNextBstrAllocations(1);
  try {
    response.SetModelName(replacement);
    ADD_FAILURE() << "no exception";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), E_OUTOFMEMORY);
  }
  // The old name went before the copy failed.
  BSTR name = Untouched();
  response.GetModelName(&name);
  EXPECT_EQ(name, Untouched());

  // The single failure is spent, so this call stores the name, and the next armed failure hits the
  // copy made by GetModelName.
  response.SetModelName(replacement);
  tzplatform::testing::FailNextBstrAllocations(1);
  name = Untouched();
  response.GetModelName(&name);
  // With a name present, a failed copy sets the caller's BSTR to null; only a response without a
  // name leaves it alone.
  EXPECT_EQ(name, nullptr);
}

// ------------------------------------------------------------ from the delivery

using DeliveredResponseTest = ModelTest;

TEST_F(DeliveredResponseTest, CarriesTheExchangeOfItsRequest) {
  ModelPtr model = NewModel();
  RecordingCallback callback(model);
  model->SetCallback(&callback);
  pb::PageResponse page;
  page.set_has_next_page(true);
  transport.Add(page, 404);
  transport.Add(pb::PageResponse(), -9);

  const int online = Send(model, PageParams("p"));
  int queued = 0;
  // The first request has not been exchanged yet, so this one is queued. Its offline flag is true
  // to differ from the first one's.
  EXPECT_EQ(model->Request(&queued, PageParams("p"), true, false), RequestModelResult::Pending);
  Exchange();
  Exchange();

  // The events are the first response, the start of the queued ask, and the second response.
  ASSERT_EQ(callback.events.size(), 3u);
  const CallbackEvent& first = callback.events[0];
  EXPECT_EQ(first.requestId, online);
  EXPECT_EQ(first.resultCode, 404);
  EXPECT_FALSE(first.needOffLine);
  EXPECT_EQ(first.modelName, "PageServiceModel");
  // The handle taken inside OnResponse still reaches the page result object.
  ASSERT_TRUE(first.data);
  EXPECT_TRUE(BoolOf(first.data, "has_next_page"));

  const CallbackEvent& second = callback.events[2];
  EXPECT_EQ(second.requestId, callback.events[1].requestId);
  EXPECT_EQ(second.resultCode, -9);
  EXPECT_TRUE(second.needOffLine);
  EXPECT_EQ(second.modelName, "PageServiceModel");
}

}  // namespace
}  // namespace tzmodeltest
