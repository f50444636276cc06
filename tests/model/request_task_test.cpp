// What the page request task answers the request manager.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "Model/PBMeesageTZRequestTask.h"
#include "platform/atl/atl_exception.h"
#include "platform/atl/bstr.h"
#include "platform/atl/ccomptr.h"
#include "platform/atl/testing/bstr_controls.h"
#include "service/page_rpc.pb.h"

namespace tzmodeltest {
namespace {

namespace pb = ::com::velmora::tavlio::protocol::pb;
using PageTask = UtilTZ::Network::PBMeesageTZRequestTask<pb::PageRequest>;
using google::protobuf::util::MessageDifferencer;

// Attach takes over the reference the new object starts with and adds none of its own, so the task
// dies with its last CComPtr. SharesItsMessageUntilDestroyed depends on this: with one reference
// too many the task would outlive its scope and keep the message's count at 2.
ATL::CComPtr<PageTask> NewTask() {
  ATL::CComPtr<PageTask> task;
  task.Attach(new PageTask());
  return task;
}

// Takes the length from SysStringLen instead of stopping at a NUL, so a comparison also fails when
// a BSTR carries text behind an embedded NUL.
std::wstring Text(BSTR text) { return std::wstring(text, SysStringLen(text)); }

// A value the operations must not overwrite or free.
BSTR Untouched() {
  // Static, so that repeated calls return the same address and a test can compare pointers to see
  // that nothing was written.
  static wchar_t marker[] = L"untouched";
  return marker;
}

class RequestTaskTest : public ::testing::Test {
 protected:
  // Failures that a test armed but did not use up would otherwise hit the first BSTR allocations
  // of the next test.
  void TearDown() override { tzplatform::testing::FailNextBstrAllocations(0); }
};

TEST_F(RequestTaskTest, FreshTaskAnswers) {
  ATL::CComPtr<PageTask> task = NewTask();

  // Starts from a value other than the expected one, so the check passes only if the call really
  // writes.
  int type = 0;
  task->GetRequestType(&type);
  EXPECT_EQ(type, 1);
  task->GetRequestType(nullptr);

  // An unset string is reported by writing null over whatever the caller had, unlike GetBodySize
  // below, which leaves the caller's value alone when there is no message.
  BSTR command = Untouched();
  task->GetCommand(&command);
  EXPECT_EQ(command, nullptr);
  BSTR service = Untouched();
  task->GetServiceName(&service);
  EXPECT_EQ(service, nullptr);

  // Without a message: no size, no body.
  int size = -7;
  task->GetBodySize(&size);
  EXPECT_EQ(size, -7);
  char buffer[16];
  EXPECT_FALSE(task->SerializeBody(buffer, sizeof buffer));

  EXPECT_TRUE(task->GetOptionA());
  EXPECT_TRUE(task->GetOptionB());
  EXPECT_FALSE(task->IsNeedOffLine());
  EXPECT_FALSE(task->GetRequestFlag());
}

TEST_F(RequestTaskTest, FlagsAreTheCreators) {
  ATL::CComPtr<PageTask> task = NewTask();
  // Set one at a time: the second flag is still false after the first is set, which shows that the
  // two do not share a value.
  task->m_needOffLine = true;
  EXPECT_TRUE(task->IsNeedOffLine());
  EXPECT_FALSE(task->GetRequestFlag());
  task->m_requestFlag = true;
  EXPECT_TRUE(task->GetRequestFlag());
}

TEST_F(RequestTaskTest, CommandAndServiceNameAreHandedOutAsNewCopies) {
  ATL::CComPtr<PageTask> task = NewTask();
  task->SetCommand(L"/com.velmora.tavlio.protocol.pb.PageService/getPage");
  // The text ends at its first NUL.
  const wchar_t service[] = L"com.velmora.tavlio.protocol.pb.PageService\0tail";
  task->SetServiceName(service);

  // Two calls must give two different pointers with equal text. Each copy belongs to the caller,
  // who frees it with SysFreeString; a shared pointer would be freed twice here.
  BSTR first = nullptr;
  BSTR second = nullptr;
  task->GetCommand(&first);
  task->GetCommand(&second);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(Text(first), L"/com.velmora.tavlio.protocol.pb.PageService/getPage");
  EXPECT_EQ(Text(second), Text(first));
  SysFreeString(first);
  SysFreeString(second);

  BSTR name = nullptr;
  task->GetServiceName(&name);
  EXPECT_EQ(Text(name), L"com.velmora.tavlio.protocol.pb.PageService");
  SysFreeString(name);

  // A null out pointer is accepted even while there is a string to hand out.
  task->GetCommand(nullptr);
  task->GetServiceName(nullptr);

  // Setting null clears the stored command, and the getter then gives null, not an empty BSTR.
  task->SetCommand(nullptr);
  BSTR cleared = Untouched();
  task->GetCommand(&cleared);
  EXPECT_EQ(cleared, nullptr);
}

TEST_F(RequestTaskTest, ExtraParamIsAnEmptyString) {
  ATL::CComPtr<PageTask> task = NewTask();
  BSTR extra = nullptr;
  task->GetExtraParam(&extra);
  // SysStringLen gives 0 for null as well, so the length alone could not tell an empty string from
  // a missing one.
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(SysStringLen(extra), 0u);
  SysFreeString(extra);
  task->GetExtraParam(nullptr);
}

TEST_F(RequestTaskTest, OutOfMemory) {
  ATL::CComPtr<PageTask> task = NewTask();
  // Both strings are stored before a failure is armed, because the setters allocate too and would
  // use it up.
  task->SetCommand(L"/command");
  task->SetServiceName(L"service");

  // Copies handed out become null; nothing is thrown.
  tzplatform::testing::FailNextBstrAllocations(2);
  // Two failures are armed and each getter uses one. The marker makes the null visible as
  // something the getter wrote.
  BSTR command = Untouched();
  BSTR service = Untouched();
  task->GetCommand(&command);
  task->GetServiceName(&service);
  EXPECT_EQ(command, nullptr);
  EXPECT_EQ(service, nullptr);

  // The extra parameter raises and writes nothing.
  tzplatform::testing::FailNextBstrAllocations(1);
  // Unlike the two getters above, a failed GetExtraParam must leave the out value as it was, so a
  // caller that catches the exception must not free it.
  BSTR extra = Untouched();
  try {
    task->GetExtraParam(&extra);
    ADD_FAILURE() << "no exception";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), E_OUTOFMEMORY);
  }
  EXPECT_EQ(extra, Untouched());

  // A setter raises with its member left null; the other string stays.
  tzplatform::testing::FailNextBstrAllocations(1);
  try {
    task->SetCommand(L"/other");
    ADD_FAILURE() << "no exception";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), E_OUTOFMEMORY);
  }
  // The earlier "/command" is gone as well: a failed setter does not fall back to the old text.
  // This read succeeds in allocating, since the setter used up the one failure.
  command = Untouched();
  task->GetCommand(&command);
  EXPECT_EQ(command, nullptr);
  task->GetServiceName(&service);
  EXPECT_EQ(Text(service), L"service");
  SysFreeString(service);

  tzplatform::testing::FailNextBstrAllocations(1);
  EXPECT_THROW(task->SetServiceName(L"again"), ATL::CAtlException);
  service = Untouched();
  task->GetServiceName(&service);
  EXPECT_EQ(service, nullptr);
}

TEST_F(RequestTaskTest, BodyNeedsRoomForTheWholeMessage) {
  auto message = std::make_shared<pb::PageRequest>();
  (*message->mutable_page_params())["page_id"] = "home";
  (*message->mutable_request_context())["r"] = "1";
  message->set_has_cache(1);
  message->set_style_version("v3");
  ATL::CComPtr<PageTask> task = NewTask();
  task->SetRequest(message);

  int n = -1;
  task->GetBodySize(&n);
  // Asserted, not just expected, because n sizes the buffer below and n - 1 is passed as a length.
  ASSERT_EQ(n, static_cast<int>(message->ByteSizeLong()));
  ASSERT_GE(n, 1);

  // The four spare bytes hold a known filler, so a write past the n bytes of the message shows up.
  std::vector<char> buffer(static_cast<std::size_t>(n) + 4, '\x7f');
  // One byte too few must be refused outright; exactly n must be enough.
  EXPECT_FALSE(task->SerializeBody(buffer.data(), n - 1));
  ASSERT_TRUE(task->SerializeBody(buffer.data(), n));
  // Parsed back and compared as a message, since the order of map entries in the serialized bytes
  // is not something to rely on.
  pb::PageRequest parsed;
  ASSERT_TRUE(parsed.ParseFromArray(buffer.data(), n));
  EXPECT_TRUE(MessageDifferencer::Equals(parsed, *message));
  // Only the first n bytes are written.
  EXPECT_EQ(buffer[static_cast<std::size_t>(n)], '\x7f');

  // A null buffer is refused when there are bytes to write, whatever size is claimed for it.
  EXPECT_FALSE(task->SerializeBody(nullptr, n));

  // The size is computed from the message as it is now.
  message->set_style_version("a longer style version");
  int grown = -1;
  // The change was made through the test's own pointer after SetRequest, so it is seen because the
  // task shares the message. The text grows from 2 to 22 characters and both lengths fit in one
  // byte, so the size rises by 20.
  task->GetBodySize(&grown);
  EXPECT_EQ(grown, static_cast<int>(message->ByteSizeLong()));
  EXPECT_GT(grown, n);
}

TEST_F(RequestTaskTest, EmptyMessageSerializesIntoNothing) {
  ATL::CComPtr<PageTask> task = NewTask();
  task->SetRequest(std::make_shared<pb::PageRequest>());
  int n = -1;
  task->GetBodySize(&n);
  EXPECT_EQ(n, 0);
  // Zero bytes need no room, so the null buffer that fails for a filled message is accepted here.
  EXPECT_TRUE(task->SerializeBody(nullptr, 0));
}

TEST_F(RequestTaskTest, SharesItsMessageUntilDestroyed) {
  auto message = std::make_shared<pb::PageRequest>();
  {
    ATL::CComPtr<PageTask> task = NewTask();
    task->SetRequest(message);
    // Equal shared pointers mean the same object, not an equal copy. The temporary returned here
    // is gone before the count is taken on the next line.
    EXPECT_EQ(task->GetRequest(), message);
    EXPECT_EQ(message.use_count(), 2);  // the test's and the task's
  }
  EXPECT_EQ(message.use_count(), 1);
}

}  // namespace
}  // namespace tzmodeltest
