// What a response gives the host: the page result object, the cached page
// context and the requested total page count.
#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "entity.pb.h"
#include "tests/model/model_test_support.h"
#include "tests/support/tree_json.h"

namespace tzmodeltest {
namespace {

using nlohmann::json;

// Plays prepared page responses to a model and checks what reaches the host and what the model
// keeps afterwards. Answer queues a response on the transport, sends one ask, runs the exchange
// and hands back the tree that the callback recorded; the tests compare that tree with expected
// JSON or read the model's cached page context and page count. One model serves a whole test, so a
// second Answer meets the cache and count left by the first, and the order of the calls matters.
// The parameterized suites derive from this fixture and run tables of cases for the
// real_has_next_page rule and for the text of "page_index".
class PageResultTest : public ModelTest {
 protected:
  PageResultTest() { model->SetCallback(&callback); }

  // Sends one ask for `pageId`, answers it with `response` and returns the
  // page result object that the host received.
  TZDataPtr Answer(const pb::PageResponse& response, bool needOffLine = false,
                   const std::string& pageId = "p") {
    transport.Add(response);
    // Taken before the ask so that the check below proves this ask gave exactly one event, also
    // when earlier answers left theirs in the list: a second Answer goes from 1 to 2.
    const std::size_t before = callback.events.size();
    Send(model, PageParams(pageId), needOffLine);
    Exchange();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(callback.events.size(), before + 1);
    // back() on an empty vector is undefined, so no event at all yields a null pointer, which the
    // callers' ASSERT_TRUE(result) turns into a plain failure.
    return callback.events.empty() ? TZDataPtr() : callback.events.back().data;
  }

  // Must stay above `callback`: members are initialized in the order of declaration, and the
  // callback's initializer reads the model.
  ModelPtr model = NewModel();
  RecordingCallback callback{model};
};

// The names in the order in which the node lists them. A comparison of nlohmann::json objects
// cannot show that order, because json sorts its keys.
std::vector<std::string> Keys(const TZDataPtr& node) {
  UtilTZ::Data::TZDataKeyVectorProxy keys;
  node->GetKeys(&keys.Visitor());
  std::vector<std::string> names;
  for (UINT i = 0; i < keys.Length(); ++i) {
    UtilTZ::Data::TZStringAdapterProxy key;
    keys.GetKey(i, &key);
    names.push_back(UtilTZ::Base::Utf16ToUtf8(key.ToCString()));
  }
  return names;
}

// Sets each entry to a value of its own, so that two entries swapped on the way show up:
// page_index is "4" in the page context but "3" in the previous page's.
pb::PageResponse FullResponse() {
  pb::PageResponse r = ResponseWithModules({"m1", "m2"});
  r.set_has_next_page(true);
  (*r.mutable_page_context())["page_index"] = "4";
  (*r.mutable_page_context())["cursor"] = "c9";
  r.mutable_style_collection_check_result()->set_has_new_style(true);
  r.set_report_page_id("report-7");
  (*r.mutable_report_dict())["src"] = "home";
  // The extra data maps integers to Any messages. The host gets the wrapped value itself under the
  // number as text: key 3 with this StringValue becomes "3": "hello", and key 8 with the
  // IntegerValue becomes "8": 42.
  pb::StringValue text;
  text.set_value("hello");
  (*r.mutable_extra_data()->mutable_data())[3].PackFrom(text);
  pb::IntegerValue number;
  number.set_value(42);
  (*r.mutable_extra_data()->mutable_data())[8].PackFrom(number);
  (*r.mutable_request_context())["trace"] = "t1";
  r.set_has_pre_page(true);
  (*r.mutable_pre_page_context())["page_index"] = "3";
  return r;
}

TEST_F(PageResultTest, FullBody) {
  const TZDataPtr result = Answer(FullResponse());
  ASSERT_TRUE(result);
  // Equality of the whole tree, so an additional entry fails the test as well as a missing one.
  // real_has_next_page is not set in the response; it is true here because there is a next page,
  // two modules and a page context that is not empty.
  EXPECT_EQ(tztest::TreeJson(result), json::parse(R"({
    "has_next_page": true,
    "page_context": {"page_index": "4", "cursor": "c9"},
    "style_collection_check_result": {"has_new_style": true},
    "report_page_id": "report-7",
    "report_dict": {"src": "home"},
    "extra_any_data": {"3": "hello", "8": 42},
    "request_context": {"trace": "t1"},
    "has_pre_page": true,
    "pre_page_context": {"page_index": "3"},
    "real_has_next_page": true
  })"));
  // Written in this order; the modules are not among the entries.
  EXPECT_EQ(Keys(result), (std::vector<std::string>{
                              "has_next_page", "page_context", "style_collection_check_result",
                              "report_page_id", "report_dict", "extra_any_data", "request_context",
                              "has_pre_page", "pre_page_context", "real_has_next_page"}));
  // The modules went to the page store under the request's page id.
  EXPECT_EQ(StoredModuleList("p"), (std::vector<StoredModule>{{"m1", false}, {"m2", false}}));
}

TEST_F(PageResultTest, EmptyBody) {
  const TZDataPtr result = Answer(pb::PageResponse());
  ASSERT_TRUE(result);
  // Entries that the response never set are still written, with their defaults, down to
  // has_new_style inside its object; a host can read each key without asking whether it exists.
  EXPECT_EQ(tztest::TreeJson(result), json::parse(R"({
    "has_next_page": false,
    "page_context": {},
    "style_collection_check_result": {"has_new_style": false},
    "report_page_id": "",
    "report_dict": {},
    "extra_any_data": {},
    "request_context": {},
    "has_pre_page": false,
    "pre_page_context": {},
    "real_has_next_page": false
  })"));
  // Nothing to merge: the page store has no page.
  EXPECT_FALSE(ChildOf(Root(), "p"));
}

// One row of the rule for real_has_next_page: true only when has_next_page is set, at least one
// module came and the page context has entries.
struct NextPageCase {
  bool hasNextPage;
  int modules;
  bool pageContext;
  bool expected;
};

// gtest finds this by argument-dependent lookup and prints a failing row with it instead of the
// raw bytes of the struct.
void PrintTo(const NextPageCase& c, std::ostream* os) {
  *os << "has_next_page=" << c.hasNextPage << " modules=" << c.modules
      << " page_context=" << c.pageContext;
}

class RealHasNextPageTest : public PageResultTest,
                            public ::testing::WithParamInterface<NextPageCase> {};

TEST_P(RealHasNextPageTest, NeedsNextPageModulesAndPageContext) {
  pb::PageResponse r;
  r.set_has_next_page(GetParam().hasNextPage);
  for (int i = 0; i < GetParam().modules; ++i) r.add_modules()->set_id("m" + std::to_string(i));
  // A protobuf map has no "unset" state, so a response without a page context is simply one whose
  // map stays empty.
  if (GetParam().pageContext) (*r.mutable_page_context())["k"] = "v";
  const TZDataPtr result = Answer(r);
  ASSERT_TRUE(result);
  EXPECT_EQ(BoolOf(result, "real_has_next_page"), GetParam().expected);
  // The server's own flag passes through unchanged even where the derived one differs: the row
  // {true, 0, true} gives has_next_page true and real_has_next_page false.
  EXPECT_EQ(BoolOf(result, "has_next_page"), GetParam().hasNextPage);
}

// The first two rows meet all three conditions, with one module as the lower limit; each of the
// others breaks exactly one condition.
INSTANTIATE_TEST_SUITE_P(Cases, RealHasNextPageTest,
                         ::testing::Values(NextPageCase{true, 2, true, true},
                                           NextPageCase{true, 1, true, true},
                                           NextPageCase{true, 0, true, false},
                                           NextPageCase{true, 2, false, false},
                                           NextPageCase{false, 2, true, false}),
                         [](const ::testing::TestParamInfo<NextPageCase>& info) {
                           // Test names must be unique within the suite; the module count is what
                           // keeps the first two rows apart. The third row becomes
                           // "NextPage_Modules0_Context".
                           const NextPageCase& c = info.param;
                           return std::string(c.hasNextPage ? "NextPage" : "NoNextPage") +
                                  "_Modules" + std::to_string(c.modules) +
                                  (c.pageContext ? "_Context" : "_NoContext");
                         });

// ------------------------------------------------------------ page-context cache

pb::PageResponse WithPageContext(const std::vector<std::pair<std::string, std::string>>& entries) {
  pb::PageResponse r;
  for (const auto& e : entries) (*r.mutable_page_context())[e.first] = e.second;
  return r;
}

TEST_F(PageResultTest, NothingIsCachedOrCountedBeforeAResponse) {
  EXPECT_FALSE(model->GetCachePageContextValue());
  EXPECT_EQ(model->GetRequestedTotalPageCount(), 0);
  EXPECT_EQ(model->GetPageIndex(), 0);
  Answer(WithPageContext({{"page_index", "6"}}));
  // The response's page_index goes to the requested total page count alone; GetPageIndex stays at
  // 0.
  EXPECT_EQ(model->GetPageIndex(), 0);
  EXPECT_EQ(model->GetRequestedTotalPageCount(), 6);
}

TEST_F(PageResultTest, CacheIsASeparateNodeWithTheSameEntries) {
  const TZDataPtr result = Answer(WithPageContext({{"page_index", "2"}, {"k", "v"}}));
  const TZDataPtr delivered = ChildOf(result, "page_context");
  const TZDataPtr cached = model->GetCachePageContextValue();
  ASSERT_TRUE(cached);
  ASSERT_TRUE(delivered);
  // Compares the nodes themselves, not their contents, which the next check finds equal.
  EXPECT_NE(cached, delivered);
  EXPECT_EQ(tztest::TreeJson(cached), tztest::TreeJson(delivered));

  // Writes go both ways: first into the host's tree, then into the cache, each time looking at the
  // other side. With a shared node, a host editing its result would change the cached context.
  PutString(delivered, "k", std::string("changed by the host"));
  EXPECT_EQ(StringOf(model->GetCachePageContextValue(), "k"), "v");
  PutString(cached, "extra", std::string("x"));
  EXPECT_EQ(tztest::TreeJson(delivered),
            json::parse(R"({"page_index": "2", "k": "changed by the host"})"));
}

TEST_F(PageResultTest, OfflineResponsesLeaveTheCache) {
  Answer(WithPageContext({{"page_index", "5"}, {"from", "online"}}));
  const TZDataPtr cached = model->GetCachePageContextValue();
  EXPECT_EQ(model->GetRequestedTotalPageCount(), 5);

  // The count is read again from the cache that stays: make it differ.
  PutString(cached, "page_index", std::string("8"));
  const TZDataPtr offline =
      Answer(WithPageContext({{"page_index", "9"}, {"from", "offline"}}), true);
  EXPECT_EQ(model->GetCachePageContextValue(), cached);
  EXPECT_EQ(StringOf(cached, "from"), "online");
  // 8 tells the possible sources apart: 5 would be the old count left untouched, 9 the offline
  // response's own page_index.
  EXPECT_EQ(model->GetRequestedTotalPageCount(), 8);
  // The response itself still carries its own page context.
  EXPECT_EQ(StringOf(ChildOf(offline, "page_context"), "from"), "offline");

  // A context without "page_index" is cached and leaves the count alone.
  Answer(WithPageContext({{"from", "later"}}));
  EXPECT_EQ(StringOf(model->GetCachePageContextValue(), "from"), "later");
  EXPECT_EQ(model->GetRequestedTotalPageCount(), 8);
}

// With `present` false the key is left out altogether and `text` is not used.
struct PageIndexCase {
  const char* name;
  bool present;
  const char* text;
  int expected;
};

void PrintTo(const PageIndexCase& c, std::ostream* os) { *os << c.name; }

class PageIndexTest : public PageResultTest, public ::testing::WithParamInterface<PageIndexCase> {};

TEST_P(PageIndexTest, SetsTheRequestedTotalPageCount) {
  // A count that is neither 0 nor any expected result of a parsed text, so that "set to 0" and
  // "left alone" can be told apart.
  Answer(WithPageContext({{"page_index", "99"}}));
  ASSERT_EQ(model->GetRequestedTotalPageCount(), 99);
  pb::PageResponse r;
  if (GetParam().present) (*r.mutable_page_context())["page_index"] = GetParam().text;
  Answer(r);
  EXPECT_EQ(model->GetRequestedTotalPageCount(), GetParam().expected);
}

// Has to equal the page_index that the test body answers with first.
constexpr int kUnchanged = 99;

// The whole text must be a decimal int, with a sign allowed: "+7" gives 7, while a blank in front,
// a trailing letter or a value one past either int limit gives 0. Empty text counts as a missing
// key and keeps the earlier count. The smallest int is written as a subtraction because 2147483648
// by itself does not fit an int.
INSTANTIATE_TEST_SUITE_P(Texts, PageIndexTest,
                         ::testing::Values(PageIndexCase{"Number", true, "12", 12},
                                           PageIndexCase{"PlusSign", true, "+7", 7},
                                           PageIndexCase{"MinusSign", true, "-3", -3},
                                           PageIndexCase{"Largest", true, "2147483647", 2147483647},
                                           PageIndexCase{"Smallest", true, "-2147483648",
                                                         -2147483647 - 1},
                                           PageIndexCase{"LeadingBlank", true, " 12", 0},
                                           PageIndexCase{"TrailingLetter", true, "12a", 0},
                                           PageIndexCase{"DecimalPoint", true, "1.5", 0},
                                           PageIndexCase{"TooLarge", true, "2147483648", 0},
                                           PageIndexCase{"TooSmall", true, "-2147483649", 0},
                                           PageIndexCase{"Word", true, "many", 0},
                                           PageIndexCase{"Empty", true, "", kUnchanged},
                                           PageIndexCase{"Missing", false, "", kUnchanged}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tzmodeltest
