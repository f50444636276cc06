// Request: its results, the PageRequest it builds from a parameter tree, and
// what the request manager is told about the call.
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "platform/atl/atl_exception.h"
#include "tests/model/model_test_support.h"

namespace tzmodeltest {
namespace {

using google::protobuf::util::MessageDifferencer;
using RequestTest = ModelTest;

// Walks one model through a refused, a sent and a queued ask. The id argument is written only on
// Success, so the odd start values 77 and 55 show whether a refusal or a Pending result has
// touched it.
TEST_F(RequestTest, ResultsAndRequestIds) {
  ModelPtr model = NewModel();
  int id = 77;
  EXPECT_EQ(model->Request(&id, TZDataPtr(), false, false), RequestModelResult::InvalidData);
  EXPECT_EQ(id, 77);
  EXPECT_FALSE(model->IsRequesting());
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);

  EXPECT_EQ(model->Request(&id, NewObject(), false, false), RequestModelResult::Success);
  EXPECT_GT(id, 0);
  // A positive id alone would not prove a write, because the 77 from before the call is positive
  // too.
  EXPECT_NE(id, 77);
  EXPECT_TRUE(model->IsRequesting());
  EXPECT_FALSE(model->HasTaskPending());
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 1u);

  int queued = 55;
  EXPECT_EQ(model->Request(&queued, NewObject(), false, false), RequestModelResult::Pending);
  EXPECT_EQ(queued, 55);
  EXPECT_TRUE(model->HasTaskPending());
  // An empty handle is refused while in flight too, and nothing is queued.
  EXPECT_EQ(model->Request(&queued, TZDataPtr(), false, false), RequestModelResult::InvalidData);
  EXPECT_EQ(queued, 55);
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 1u);

  Exchange();  // sends the one queued ask
  EXPECT_FALSE(model->HasTaskPending());
  // The count is 1 as before, but for another exchange: the first has been answered, and its
  // delivery sent the queued ask in its place.
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 1u);
  Exchange();
  EXPECT_FALSE(model->IsRequesting());
  // Four calls to Request give two transport requests, because the two with an empty handle were
  // refused before anything was sent or queued.
  EXPECT_EQ(transport.Requests().size(), 2u);
}

TEST_F(RequestTest, CallGoesToThePageService) {
  ModelPtr model = NewModel();
  const int id = Send(model, NewObject());
  // Running the exchange is enough here: the transport has recorded the call by then, and the test
  // does not need the response delivered.
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  const std::vector<UtilTZ::Network::TransportRequest> sent = transport.Requests();
  // An ASSERT, since reading sent[0] from an empty vector would be undefined; a failed EXPECT
  // would carry on into it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].requestId, id);
  EXPECT_EQ(sent[0].requestType, 1);
  EXPECT_EQ(sent[0].command, L"/com.velmora.tavlio.protocol.pb.PageService/getPage");
  EXPECT_EQ(sent[0].serviceName, L"com.velmora.tavlio.protocol.pb.PageService");
}

struct FlagCase {
  bool needOffLine;
  bool requestFlag;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FlagCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << "needOffLine=" << c.needOffLine << " requestFlag=" << c.requestFlag;
}

class RequestFlagsTest : public ModelTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(RequestFlagsTest, TaskCarriesTheFlagsOfTheRequest) {
  ModelPtr model = NewModel();
  Send(model, NewObject(), GetParam().needOffLine, GetParam().requestFlag);
  Exchange();

  // What the request manager read of the task.
  ASSERT_EQ(transport.Requests().size(), 1u);
  const UtilTZ::Network::TransportRequest sent = transport.Requests()[0];
  // The cases {true, false} and {false, true} would fail here if the two neighbouring bool
  // arguments changed places on the way. optionA and optionB are expected to be true whatever the
  // flags are.
  EXPECT_EQ(sent.needOffLine, GetParam().needOffLine);
  EXPECT_EQ(sent.requestFlag, GetParam().requestFlag);
  EXPECT_TRUE(sent.optionA);
  EXPECT_TRUE(sent.optionB);
}

INSTANTIATE_TEST_SUITE_P(AllFlags, RequestFlagsTest,
                         ::testing::Values(FlagCase{false, false}, FlagCase{true, false},
                                           FlagCase{false, true}, FlagCase{true, true}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) {
                           // The case {true, false} is named "Offline_NoFlag". Names must be
                           // unique within the suite and hold just letters, digits and
                           // underscores, so a case that differs in a new field alone needs a new
                           // part here.
                           return std::string(info.param.needOffLine ? "Offline" : "Online") +
                                  (info.param.requestFlag ? "_Flag" : "_NoFlag");
                         });

// ------------------------------------------------------------ the PageRequest

struct TreeCase {
  // Also becomes the last part of the test name, so it must be unique and free of spaces and
  // punctuation.
  const char* name;
  // Functions rather than finished values: GoogleTest copies the parameters while it registers the
  // tests, before a fixture exists, whereas the nodes of a tree should be made inside the running
  // test.
  std::function<TZDataPtr()> tree;
  std::function<pb::PageRequest()> expected;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class PageRequestTest : public ModelTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(PageRequestTest, IsBuiltFromTheParameterTree) {
  ModelPtr model = NewModel();
  Send(model, GetParam().tree());
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  const std::vector<pb::PageRequest> sent = transport.PageRequests();
  ASSERT_EQ(sent.size(), 1u);
  const pb::PageRequest expected = GetParam().expected();
  // Compares messages and not their bytes, because protobuf promises no order for map entries when
  // it serializes them; two equal requests may differ as byte strings.
  EXPECT_TRUE(MessageDifferencer::Equals(sent[0], expected))
      << "sent:\n"
      << sent[0].DebugString() << "expected:\n"
      << expected.DebugString();
  // The AllKeys tree holds a text under the name extra_data, so this shows that a key with the
  // name of a message field is not enough to fill that field.
  EXPECT_FALSE(sent[0].has_extra_data());
}

// Gives each of the five keys the kind of value the request takes from it: three objects, one
// integer and one string. FullRequest spells out the same content, so the two must be changed
// together.
TZDataPtr FullTree() {
  TZDataPtr tree = NewObject();
  tree->SetChild("page_params", StringObject({{"page_id", "home"}, {"tab", "2"}}).Visitor());
  tree->SetChild("page_context", StringObject({{"page_index", "3"}}).Visitor());
  tree->SetInt32("has_cache", 1);
  PutString(tree, "style_version", std::string("v7"));
  // The second pair has a key and a value outside ASCII, so keys as well as values must come
  // through the conversion to UTF-8 intact.
  tree->SetChild("request_context",
                 StringObject({{"session", "s1"}, {"\xE5\x90\x8D", "\xE5\x80\xBC"}}).Visitor());
  // Not a key of the request.
  PutString(tree, "extra_data", std::string("ignored"));
  return tree;
}

pb::PageRequest FullRequest() {
  pb::PageRequest r;
  (*r.mutable_page_params())["page_id"] = "home";
  (*r.mutable_page_params())["tab"] = "2";
  (*r.mutable_page_context())["page_index"] = "3";
  r.set_has_cache(1);
  r.set_style_version("v7");
  (*r.mutable_request_context())["session"] = "s1";
  (*r.mutable_request_context())["\xE5\x90\x8D"] = "\xE5\x80\xBC";
  return r;
}

// Entries that are not strings reach the request with empty values.
TZDataPtr NonStringEntries() {
  TZDataPtr params = StringObject({{"page_id", "p"}});
  // The key survives and its value does not: 5 arrives as "count" with an empty text, neither as
  // "5" nor as a missing entry.
  params->SetInt32("count", 5);
  params->SetBool("flag", true);
  params->SetChild("nested", StringObject({{"x", "y"}}).Visitor());
  TZDataPtr tree = NewObject();
  tree->SetChild("page_params", params.Visitor());
  return tree;
}

// Entries with empty values are written out because a map holding "count" with "" differs from a
// map without "count"; dropping such entries would fail the comparison.
pb::PageRequest NonStringRequest() {
  pb::PageRequest r;
  (*r.mutable_page_params())["page_id"] = "p";
  (*r.mutable_page_params())["count"] = "";
  (*r.mutable_page_params())["flag"] = "";
  (*r.mutable_page_params())["nested"] = "";
  return r;
}

// Keys of the wrong kind count as missing.
TZDataPtr WrongKinds() {
  TZDataPtr tree = NewObject();
  PutString(tree, "page_params", std::string("not an object"));
  // No conversion between kinds takes place: the text "1" does not become the number 1, nor the
  // number 3 below a text. The whole tree therefore yields a default PageRequest.
  PutString(tree, "has_cache", std::string("1"));
  tree->SetInt32("style_version", 3);
  tree->SetInt32("request_context", 1);
  return tree;
}

TZDataPtr NulInStrings() {
  TZDataPtr params = NewObject();
  // The length 5 is passed because the constructor would otherwise stop at the NUL and keep two
  // characters. The string really holds a, b, NUL, c, d, and the request is expected to carry
  // "ab".
  PutString(params, "page_id", std::wstring(L"ab\0cd", 5));
  TZDataPtr tree = NewObject();
  tree->SetChild("page_params", params.Visitor());
  PutString(tree, "style_version", std::wstring(L"v1\0v2", 5));
  return tree;
}

pb::PageRequest NulCutRequest() {
  pb::PageRequest r;
  (*r.mutable_page_params())["page_id"] = "ab";
  r.set_style_version("v1");
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PageRequestTest,
    ::testing::Values(TreeCase{"NoKeys", [] { return NewObject(); },
                               [] { return pb::PageRequest(); }},
                      TreeCase{"AllKeys", &FullTree, &FullRequest},
                      TreeCase{"NonStringEntries", &NonStringEntries, &NonStringRequest},
                      TreeCase{"WrongKinds", &WrongKinds, [] { return pb::PageRequest(); }},
                      TreeCase{"NulCutsStrings", &NulInStrings, &NulCutRequest}),
    [](const auto& info) { return std::string(info.param.name); });

// A queued ask keeps what its tree held when the host asked: a host that
// reuses one tree for "a", "b", "c" while a request is in flight gets each.
TEST_F(RequestTest, QueuedAskSendsWhatItsTreeHeldWhenAsked) {
  ModelPtr model = NewModel();
  TZDataPtr tree = PageParams("a");
  PutString(tree, "style_version", std::string("s1"));
  tree->SetInt32("has_cache", 1);
  tree->SetChild("page_context", StringObject({{"k", "1"}}).Visitor());
  // Nothing is in flight yet, so this ask goes out directly; "b" and "c" below find it on its way
  // and are queued.
  Send(model, tree);
  int id = 0;
  for (const char* page : {"b", "c"}) {
    // Edits the nested object in place. A copy of the top level alone would still share
    // page_params with the host, and both queued asks would then send "d", the last text written.
    PutString(ChildOf(tree, "page_params"), "page_id", std::string(page));
    PutString(ChildOf(tree, "page_context"), "k", std::string(page));
    EXPECT_EQ(model->Request(&id, tree, false, false), RequestModelResult::Pending);
  }
  // Changed after the last ask: reaches no request.
  PutString(ChildOf(tree, "page_params"), "page_id", std::string("d"));
  tree->SetInt32("has_cache", 9);
  // One exchange for each ask: delivering the answer to "a" sends "b", and delivering that one
  // sends "c".
  Exchange();
  Exchange();
  Exchange();
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"a", "b", "c"}));
  const std::vector<pb::PageRequest> sent = transport.PageRequests();
  ASSERT_EQ(sent.size(), 3u);
  // Starts at 1 because the first request was sent with page_id "a" and k "1"; from "b" on the
  // loop wrote the same text to both.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].page_context().at("k"), sent[i].page_params().at("page_id"));
    // The tree says 9 by the time these asks are sent, so a 1 shows that plain values were copied
    // at the ask as well.
    EXPECT_EQ(sent[i].has_cache(), 1);
    EXPECT_EQ(sent[i].style_version(), "s1");
    EXPECT_EQ(sent[i].page_params().size(), 1u);
    EXPECT_TRUE(sent[i].request_context().empty());
  }
}

// The queued copy gives the same message as the tree would have at once:
// texts cut at a NUL, entries that are not strings as empty texts.
TEST_F(RequestTest, QueuedAskSendsTheSameMessageAsAnImmediateOne) {
  TZDataPtr tree = NewObject();
  TZDataPtr params = StringObject({{"page_id", "p"}});
  PutString(params, "cut", std::wstring(L"ab\0cd", 5));
  params->SetInt32("number", 5);
  tree->SetChild("page_params", params.Visitor());
  tree->SetChild("request_context", StringObject({{"r", "\xce\xbb"}}).Visitor());
  PutString(tree, "style_version", std::string("v"));

  ModelPtr model = NewModel();
  // The same unchanged tree is asked for twice: this request is built straight from it, the next
  // one from the queued copy.
  Send(model, tree);
  int id = 0;
  EXPECT_EQ(model->Request(&id, tree, false, false), RequestModelResult::Pending);
  Exchange();
  Exchange();
  const std::vector<pb::PageRequest> sent = transport.PageRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(sent[1], sent[0]));
  // Equality alone would also hold if both paths were wrong in the same way, so the expected texts
  // are checked too.
  EXPECT_EQ(sent[1].page_params().at("cut"), "ab");
  EXPECT_EQ(sent[1].page_params().at("number"), "");
}

// A queued ask whose copy cannot be made is refused with the allocation
// failure; nothing is queued.
TEST_F(RequestTest, QueuedAskWhoseCopyCannotBeMadeIsNotQueued) {
  ModelPtr model = NewModel();
  // Puts one ask in flight, since the copy under test is made when an ask has to be queued.
  Send(model, PageParams("a"));
  // Built before the failure is armed; otherwise making this tree would use up the failure meant
  // for the copy inside Request.
  const TZDataPtr b = PageParams("b");
  tzplatform::testing::FailNodeCreations(0, 1, tzplatform::testing::NodeFilter::Object);
  int id = 0;
  EXPECT_THROW(model->Request(&id, b, false, false), std::bad_alloc);
  tzplatform::testing::ClearNodeCreationFailures();
  EXPECT_FALSE(model->HasTaskPending());
  // The ask for "a" is untouched by the refusal and still on its way.
  EXPECT_TRUE(model->IsRequesting());
}

TEST_F(RequestTest, RequestThatCannotBeBuiltChangesNothing) {
  ModelPtr model = NewModel();
  tzplatform::testing::FailNextBstrAllocations(1);
  int id = 77;
  // EXPECT_THROW would check the type alone; catching the exception here lets the test read the
  // HRESULT it carries.
  try {
    model->Request(&id, PageParams("p"), false, false);
    ADD_FAILURE() << "no exception";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), E_OUTOFMEMORY);
  }
  EXPECT_EQ(id, 77);
  EXPECT_FALSE(model->IsRequesting());
  EXPECT_EQ(tzplatform::testing::WaitingExchangeCount(), 0u);

  // A failed call that left the model marked as requesting would cause this ask to be queued
  // instead of sent.
  Send(model, PageParams("p"));
  EXPECT_TRUE(model->IsRequesting());
}

}  // namespace
}  // namespace tzmodeltest
