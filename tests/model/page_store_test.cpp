// The page store: how a response's modules merge into the shared root, and
// what RemoveOfflineModule takes out.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/model/model_test_support.h"
#include "tests/support/tree_json.h"

namespace tzmodeltest {
namespace {

using Modules = std::vector<StoredModule>;

class PageStoreTest : public ModelTest {
 protected:
  // The response goes into the transport before the ask is sent, because the exchange takes its
  // reply from there. Without `by` the fixture's own model sends; a test with two models passes
  // the second one, and both write to the same root.
  void Merge(const std::vector<std::string>& ids, bool needOffLine, const std::string& pageId = "p",
             PageServiceGetPageModel* by = nullptr) {
    transport.Add(ResponseWithModules(ids));
    // `needOffLine` belongs to the request, not to the response: every module this merge stores
    // from the response gets it as its "IsModuleNeedOffLine".
    Send(by != nullptr ? by : model.p, PageParams(pageId), needOffLine);
    Exchange();
  }
  // For responses that a list of ids cannot describe, such as two modules that differ only in
  // their content.
  void Merge(const pb::PageResponse& response, bool needOffLine) {
    transport.Add(response);
    Send(model, PageParams("p"), needOffLine);
    Exchange();
  }

  ModelPtr model = NewModel();
};

// A stored module made by hand: its id, flag and a mark to tell nodes apart.
TZDataPtr HandModule(const std::string& id, bool offline, const std::string& mark) {
  // The mark is what a test reads back to tell modules with equal ids apart. Modules that come
  // from a response have no such entry.
  TZDataPtr module = StringObject({{"id", id}, {"mark", mark}});
  module->SetBool("IsModuleNeedOffLine", offline);
  return module;
}

// Puts `modules` into the store as the page's module array.
void StorePage(const std::string& pageId, const std::vector<TZDataPtr>& modules) {
  TZDataPtr array = UtilTZ::Data::TZArrayDataGenerator::New();
  for (const TZDataPtr& m : modules) array->AppendChild(m.Visitor());
  TZDataPtr page = NewObject();
  page->SetChild("modules", array.Visitor());
  // Setting a page id that is already in the root replaces the whole page, so a test can start
  // over with a known array.
  Root()->SetChild(pageId.c_str(), page.Visitor());
}

// Reads the marks in array order, so a comparison checks the order of the modules as well as which
// ones are left. It expects each element to be a module; MarksOrNull copes with empty handles.
std::vector<std::string> Marks(const std::string& pageId) {
  std::vector<std::string> marks;
  const TZDataPtr array = StoredModules(pageId);
  unsigned count = 0;
  array->GetCount(&count);
  for (unsigned i = 0; i < count; ++i) {
    TZDataPtr module;
    array->GetChildAt(i, &module.Visitor());
    marks.push_back(StringOf(module, "mark"));
  }
  return marks;
}

TEST_F(PageStoreTest, FirstResponseMakesThePage) {
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
  Merge({"a", "b"}, false);
  EXPECT_EQ(StoredModuleList("p"), (Modules{{"a", false}, {"b", false}}));
  ASSERT_EQ(logger.LinesAt(Log::kLineModulesSize).size(), 1u);
  EXPECT_EQ(logger.LinesAt(Log::kLineModulesSize)[0].text, "modulesValue size=2");
  EXPECT_TRUE(logger.LinesAt(Log::kLineModulesUnchanged).empty());
}

// Names the cases of a suite whose parameter is the new modules' offline flag.
std::string OfflineName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Offline" : "Online";
}

// The parameter is the flag of the second request only. Both values must lead to the same result,
// as it is the stored module's flag that decides.
class OnlineModuleTest : public PageStoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OnlineModuleTest, StaysAgainstALaterModuleWithItsId) {
  Merge({"a", "b"}, false);
  // Kept as a handle, so that the comparison below is one of nodes: an equal copy put in the place
  // of "a" would have the same id and flag but fail it.
  const TZDataPtr stored = StoredModuleAt("p", 0);
  // Set only after the first merge, which at this level writes a size line of its own; the single
  // size line expected below is the second merge's.
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
  Merge({"a"}, GetParam());
  EXPECT_EQ(StoredModuleList("p"), (Modules{{"a", false}, {"b", false}}));
  EXPECT_EQ(StoredModuleAt("p", 0), stored);
  EXPECT_EQ(logger.LinesAt(Log::kLineModulesUnchanged).size(), 1u);
  ASSERT_EQ(logger.LinesAt(Log::kLineModulesSize).size(), 1u);
  EXPECT_EQ(logger.LinesAt(Log::kLineModulesSize)[0].text, "modulesValue size=2");
}

INSTANTIATE_TEST_SUITE_P(NewModuleOfflineOrNot, OnlineModuleTest, ::testing::Bool(), OfflineName);

// A stored offline module is replaced in place, not removed and appended: "a" keeps index 0 and
// takes the new flag, "b" is not in the second response and stays offline, and "c" goes to the
// end. The removal then has only "b" to take.
TEST_F(PageStoreTest, OfflineModulesGiveWayAndAreRemoved) {
  Merge({"a", "b"}, true);
  EXPECT_EQ(StoredModuleList("p"), (Modules{{"a", true}, {"b", true}}));
  // Holding the old node keeps it alive through the merge, so its address cannot be used again for
  // the new module and the inequality below means something.
  const TZDataPtr oldA = StoredModuleAt("p", 0);

  Merge({"a", "c"}, false);
  EXPECT_EQ(StoredModuleList("p"), (Modules{{"a", false}, {"b", true}, {"c", false}}));
  EXPECT_NE(StoredModuleAt("p", 0), oldA);

  // RemoveOfflineModule takes no argument and works on the page id set here. The page id inside a
  // request's parameters does not set it.
  model->SetPageId(L"p");
  model->RemoveOfflineModule();
  EXPECT_EQ(StoredModuleList("p"), (Modules{{"a", false}, {"c", false}}));
}

// "w" and "x" are neighbours, so a loop that stepped its index on after each removal would miss
// "x", which moves to index 0 when "w" goes. "z" checks the last element, and "y" must survive
// between them.
TEST_F(PageStoreTest, RemovalTakesExactlyTheOfflineModules) {
  StorePage("p", {HandModule("w", true, "0"), HandModule("x", true, "1"),
                  HandModule("y", false, "2"), HandModule("z", true, "3")});
  model->SetPageId(L"p");
  model->RemoveOfflineModule();
  EXPECT_EQ(Marks("p"), (std::vector<std::string>{"2"}));
}

// A host may hang a tree of any depth into a module it stores: when a
// response takes that module's place, the request manager's thread releases
// the tree (with the default stack of a thread).
TEST_F(PageStoreTest, AReplacedModuleReleasesADeepTreeTheHostHungIntoIt) {
  // Deep enough that a release making one nested call per level would need a million stack frames.
  constexpr unsigned kDepth = 1000000;
  {
    // The handles `module` and `below` end with this block, which leaves the root as the owner of
    // the tree. Were one still held, the merge would not bring the node count down.
    const TZDataPtr module = HandModule("a", true, "0");
    TZDataPtr below = module;
    for (unsigned level = 0; level < kDepth; ++level) {
      TZDataPtr next = NewObject();
      below->SetChild("deep", next.Visitor());
      // Only the deepest node is held from here on; those above it are kept alive by their
      // parents, up to `module`.
      below = std::move(next);
    }
    StorePage("p", {module});
  }
  // Shows that the whole tree is alive before the merge, without which the lower count at the end
  // would prove nothing.
  ASSERT_GT(tzplatform::testing::LiveNodeCount(), kDepth);
  Merge({"a"}, false);
  EXPECT_EQ(StoredModuleList("p"), (Modules{{"a", false}}));
  EXPECT_FALSE(ChildOf(StoredModuleAt("p", 0), "deep"));
  EXPECT_LT(tzplatform::testing::LiveNodeCount(), kDepth);  // the tree has gone
}

class SameIdTwiceTest : public PageStoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SameIdTwiceTest, InOneResponseTheFirstIsStoredWithTheFlagDeciding) {
  pb::PageResponse r;
  auto* first = r.add_modules();
  first->set_id("x");
  (*first->mutable_report_dict())["n"] = "first";
  auto* second = r.add_modules();
  second->set_id("x");
  (*second->mutable_report_dict())["n"] = "second";
  const bool offline = GetParam();
  Merge(r, offline);

  // The first is appended; offline, it already carries true and gives way.
  EXPECT_EQ(StoredModuleList("p"), (Modules{{"x", offline}}));
  // Both modules have the same id and the same flag, so only the content of "report_dict" tells
  // which one was stored.
  EXPECT_EQ(StringOf(ChildOf(StoredModuleAt("p", 0), "report_dict"), "n"),
            offline ? "second" : "first");
}

INSTANTIATE_TEST_SUITE_P(OfflineOrNot, SameIdTwiceTest, ::testing::Bool(), OfflineName);

// The search ends at the first module with the id. That one is online, so the incoming "a" is
// dropped, and the offline "a" behind it is not replaced although it would give way if it were
// asked.
TEST_F(PageStoreTest, TheFirstStoredModuleWithTheIdDecidesAlone) {
  StorePage("p", {HandModule("a", false, "online"), HandModule("a", true, "offline")});
  Merge({"a"}, false);
  EXPECT_EQ(Marks("p"), (std::vector<std::string>{"online", "offline"}));
  EXPECT_TRUE(BoolOf(StoredModuleAt("p", 1), "IsModuleNeedOffLine"));
}

// The page belongs to the root and not to the model that filled it: the second model's merge
// respects the first one's online "a", and its removal works on the shared array.
TEST_F(PageStoreTest, TwoModelsShareOnePage) {
  ModelPtr other = NewModel();
  Merge({"a"}, false, "shared");
  Merge({"a", "b"}, true, "shared", other);
  EXPECT_EQ(StoredModuleList("shared"), (Modules{{"a", false}, {"b", true}}));
  other->SetPageId(L"shared");
  other->RemoveOfflineModule();
  EXPECT_EQ(StoredModuleList("shared"), (Modules{{"a", false}}));
}

TEST_F(PageStoreTest, RequestWithoutPageIdMergesUnderTheEmptyId) {
  transport.Add(ResponseWithModules({"a"}));
  // The parameters are an empty object, so the merge has no page id to read and files the modules
  // under "".
  Send(model, NewObject());
  Exchange();
  EXPECT_EQ(StoredModuleList(""), (Modules{{"a", false}}));
  // The sent request is unchanged: it still has no "page_id".
  EXPECT_EQ(transport.PageIds(), (std::vector<std::string>{"<none>"}));

  // Before any SetPageId the removal looks at the empty page id as well.
  StorePage("", {HandModule("o", true, "0"), HandModule("k", false, "1")});
  // The offline "o" goes and "k" stays, so the call did reach the page stored under "" and did not
  // merely return early.
  model->RemoveOfflineModule();
  EXPECT_EQ(Marks(""), (std::vector<std::string>{"1"}));
}

// "p" holds an offline module on purpose: a removal that strayed from its own page id to another
// page would change the text compared at the end.
TEST_F(PageStoreTest, RemovalWithoutPageOrModulesChangesNothing) {
  StorePage("p", {HandModule("o", true, "0")});
  TZDataPtr bare = NewObject();
  Root()->SetChild("bare", bare.Visitor());
  const auto before = tztest::TreeJson(Root());
  for (const wchar_t* pageId : {L"unknown", L"bare"}) {
    model->SetPageId(pageId);
    model->RemoveOfflineModule();
  }
  // The whole root is compared, so this also catches a page made for "unknown" or a "modules"
  // entry added to "bare".
  EXPECT_EQ(tztest::TreeJson(Root()), before);
}

TEST_F(PageStoreTest, NoModulesNoPage) {
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
  // The type is written out because a bare {} would fit both overloads of Merge.
  Merge(std::vector<std::string>{}, false);
  // An empty list of modules does not even create the page, so a later reader finds no entry
  // instead of an empty array.
  EXPECT_FALSE(ChildOf(Root(), "p"));
  EXPECT_TRUE(logger.LinesAt(Log::kLineModulesSize).empty());
  EXPECT_TRUE(logger.LinesAt(Log::kLineModulesUnchanged).empty());
}

TEST_F(PageStoreTest, MissingRootSkipsTheMergeSilently) {
  RecordingCallback callback;
  model->SetCallback(&callback);
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
  transport.Add(ResponseWithModules({"a"}));
  const int id = Send(model, PageParams("p"));
  // The root is taken away after the ask is sent and before the exchange runs, since the merge is
  // part of the exchange. This is why the two halves are run one by one here.
  tzplatform::testing::SetRootDataMissing(true);
  ASSERT_TRUE(tzplatform::testing::RunNextExchange());
  // Put back before the main thread runs, because the delivery needs the page store too and would
  // take its recovery path without it.
  tzplatform::testing::SetRootDataMissing(false);
  UtilTZ::Async::MainThread::RunPending();

  EXPECT_FALSE(ChildOf(Root(), "p"));
  for (int line : {Log::kLinePageMissing, Log::kLineModulesMissing, Log::kLineModulesUnchanged,
                   Log::kLineModulesSize})
    EXPECT_TRUE(logger.LinesAt(line).empty()) << line;
  EXPECT_EQ(callback.events, (std::vector<CallbackEvent>{ResponseEvent(id)}));
}

// Two levels can be unreadable, each with its own line: "text" is a string where a page should be,
// and "q" is a page whose "modules" is a string. Each merge must write exactly one of the two
// lines and leave the root as it was.
TEST_F(PageStoreTest, UnreadablePageOrArrayStopsTheMerge) {
  PutString(Root(), "text", std::string("not a page"));
  TZDataPtr page = NewObject();
  PutString(page, "modules", std::string("not an array"));
  Root()->SetChild("q", page.Visitor());
  const auto before = tztest::TreeJson(Root());
  Merge({"a"}, false, "text");
  Merge({"a"}, false, "q");
  EXPECT_EQ(tztest::TreeJson(Root()), before);
  EXPECT_EQ(logger.LinesAt(Log::kLinePageMissing).size(), 1u);
  EXPECT_EQ(logger.LinesAt(Log::kLineModulesMissing).size(), 1u);
}

// A page whose "modules" is not an array, as a host may have made it.
struct NotAnArrayCase {
  const char* name;
  // Puts the case's "modules" entry into a page that the test has not stored yet.
  void (*put)(const TZDataPtr& page);
};

void PrintTo(const NotAnArrayCase& c, std::ostream* os) { *os << c.name; }

const NotAnArrayCase kNotAnArrayCases[] = {
    {"Object",
     [](const TZDataPtr& page) {
       // An object with an offline module under "a", the id that the response brings: code that
       // treated any container as an array could replace or remove it.
       TZDataPtr modules = NewObject();
       modules->SetChild("a", HandModule("a", true, "0").Visitor());
       page->SetChild("modules", modules.Visitor());
     }},
    {"EmptyObject",
     [](const TZDataPtr& page) { page->SetChild("modules", NewObject().Visitor()); }},
    {"String", [](const TZDataPtr& page) { PutString(page, "modules", std::string("text")); }},
    {"Null", [](const TZDataPtr& page) { page->SetChild("modules", TZDataPtr().Visitor()); }},
};

class NotAnArrayTest : public PageStoreTest,
                       public ::testing::WithParamInterface<NotAnArrayCase> {};

// The merge stops with the fatal line of an unreadable module array, stores
// nothing, and the response is delivered all the same; the removal finds no
// module array there either.
TEST_P(NotAnArrayTest, IsTheUnreadableModuleArray) {
  TZDataPtr page = NewObject();
  GetParam().put(page);
  Root()->SetChild("p", page.Visitor());
  const auto before = tztest::TreeJson(Root());
  RecordingCallback callback;
  model->SetCallback(&callback);
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
  transport.Add(ResponseWithModules({"a", "b"}));
  const int id = Send(model, PageParams("p"));
  Exchange();

  EXPECT_EQ(tztest::TreeJson(Root()), before);
  const std::vector<LogLine> fatal = logger.LinesAt(Log::kLineModulesMissing);
  // The response has two modules and the line comes once, so the merge gives up as a whole instead
  // of failing again for each module.
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0].text, "!modulesValue , it must be some fatal error");
  EXPECT_TRUE(logger.LinesAt(Log::kLineModulesUnchanged).empty());
  EXPECT_TRUE(logger.LinesAt(Log::kLineModulesSize).empty());
  EXPECT_EQ(callback.events, (std::vector<CallbackEvent>{ResponseEvent(id)}));

  model->SetPageId(L"p");
  model->RemoveOfflineModule();
  EXPECT_EQ(tztest::TreeJson(Root()), before);
  // The callback is a local and ends before the fixture's model does, so the model gives up its
  // pointer here.
  model->SetCallback(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modules, NotAnArrayTest, ::testing::ValuesIn(kNotAnArrayCases),
                         [](const ::testing::TestParamInfo<NotAnArrayCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tzmodeltest

namespace tzmodeltest {
namespace {

// How the merge finds the deciding module: by the same text, with a module
// that has no "id" entry apart from one whose id is empty, empty handles in
// the array passed over, and the lowest index deciding in a large array.
struct IdCase {
  const char* name;
  // A function and not a list, so that the nodes are made inside the running test and not while
  // the static table is set up.
  std::vector<TZDataPtr> (*stored)();
  std::vector<std::string> incoming;  // ids of one response, online
  std::vector<std::string> marks;     // the array afterwards ("<null>", "<new>")
  bool firstEmptied = false;          // element 0 made an empty handle before the merge
};

// The case's name in gtest's messages, instead of the bytes of its pointers.
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

// Offline on purpose: if the merge took a missing id for an empty one, this module would give way
// and its mark would vanish from the array.
TZDataPtr ModuleWithoutId(const std::string& mark) {
  TZDataPtr module = StringObject({{"mark", mark}});
  module->SetBool("IsModuleNeedOffLine", true);
  return module;
}

std::vector<std::string> MarksOrNull(const std::string& pageId) {
  std::vector<std::string> marks;
  const TZDataPtr array = StoredModules(pageId);
  unsigned count = 0;
  array->GetCount(&count);
  for (unsigned i = 0; i < count; ++i) {
    TZDataPtr module;
    array->GetChildAt(i, &module.Visitor());
    // Checked before the mark is read, so that an emptied element shows up as itself and not as a
    // module without a mark.
    if (!module) {
      marks.push_back("<null>");
      continue;
    }
    const std::string mark = StringOf(module, "mark");
    // No hand-made module here has an empty mark, so an empty one means that the module came from
    // the response.
    marks.push_back(mark.empty() ? "<new>" : mark);
  }
  return marks;
}

class MergeIdTest : public PageStoreTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(MergeIdTest, TheFirstModuleWithTheSameTextDecides) {
  const IdCase& c = GetParam();
  StorePage("p", c.stored());
  // Emptied in the stored array, which keeps its length. In the first case "x" at index 0 has the
  // wanted id until this line; the merge must then pass over the empty handle and replace "old" at
  // index 1.
  if (c.firstEmptied) StoredModules("p")->SetChildAt(0, TZDataPtr().Visitor());
  Merge(c.incoming, false);
  EXPECT_EQ(MarksOrNull("p"), c.marks);
}

const IdCase kIdCases[] = {
    {"empty handles are passed over",
     [] {
       return std::vector<TZDataPtr>{HandModule("a", true, "x"), HandModule("a", true, "old")};
     },
     {"a"},
     {"<null>", "<new>"},
     true},
    {"no id is not the empty id",
     [] { return std::vector<TZDataPtr>{ModuleWithoutId("noid")}; },
     {""},
     {"noid", "<new>"}},
    {"the empty id is an id",
     [] { return std::vector<TZDataPtr>{HandModule("", true, "old")}; },
     {""},
     {"<new>"}},
    {"non-ASCII ids compare by their text",
     [] {
       // The second id is the beginning of the first. Only the module whose whole id equals the
       // incoming one gives way, and "short" stays.
       return std::vector<TZDataPtr>{HandModule("\xe6\xa8\xa1\xe5\x9d\x97", true, "old"),
                                     HandModule("\xe6\xa8\xa1", true, "short")};
     },
     {"\xe6\xa8\xa1\xe5\x9d\x97"},
     {"<new>", "short"}},
    {"a large array",
     [] {
       std::vector<TZDataPtr> stored;
       for (int i = 0; i < 300; ++i) {
         // Each id is stored twice, 150 places apart, online first and offline second: "s7" is at
         // 7 and 157, "s149" at 149 and 299. The lower index decides, so both incoming modules are
         // dropped; if the higher one did, marks 157 and 299 would turn into "<new>".
         stored.push_back(HandModule("s" + std::to_string(i % 150), i >= 150, std::to_string(i)));
       }
       return stored;
     },
     {"s149", "s7", "fresh", "fresh"},
     [] {
       std::vector<std::string> marks;
       // All 300 stored modules keep their places, and the one new module makes the array 301
       // long.
       for (int i = 0; i < 300; ++i) marks.push_back(std::to_string(i));
       marks.push_back("<new>");  // "fresh" once: the second one meets it, online
       return marks;
     }()},
};

INSTANTIATE_TEST_SUITE_P(Ids, MergeIdTest, ::testing::ValuesIn(kIdCases),
                         [](const ::testing::TestParamInfo<IdCase>& info) {
                           // gtest takes only letters, digits and underscores in a test name, so
                           // the spaces and hyphens go: "a large array" becomes "alargearray". The
                           // names must still differ after that.
                           std::string name;
                           for (const char* p = info.param.name; *p != 0; ++p) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can have.
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace tzmodeltest
