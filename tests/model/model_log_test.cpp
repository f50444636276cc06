// The page model's log messages: the helpers' level test and formatting, and
// every message of the model with its fixed line, function, level and text.
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Model/PageModelLog.h"
#include "tests/model/model_test_support.h"

namespace tzmodeltest {

// An argument that counts how often fmt formats it.
struct Counted {
  // Points at the test's own counter, so every copy of the argument adds to the same count.
  int* count;
};

}  // namespace tzmodeltest

template <>
struct fmt::formatter<tzmodeltest::Counted, wchar_t> {
  // Returning the start of the range consumes no format specification, so only a plain {} is
  // accepted for this type.
  constexpr auto parse(fmt::wformat_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(const tzmodeltest::Counted& value, Context& ctx) const {
    // The method and the value are const, but the int behind the pointer is not, so formatting can
    // still be counted.
    ++*value.count;
    auto out = ctx.out();
    for (wchar_t ch : std::wstring_view(L"counted")) *out++ = ch;
    // fmt goes on writing from the returned iterator, so it must be the advanced one.
    return out;
  }
};

namespace tzmodeltest {
namespace {

using UtilTZ::Base::TZLogLevel;
using UtilTZ::Model::LogFormatA;
using UtilTZ::Model::LogFormatW;

// The helpers are called without a file argument, yet each captured line must carry this path,
// even when the call comes from this test.
constexpr char kSourcePath[] = "Model\\PageServiceGetPageModel.cpp";
constexpr char kModel[] = "UtilTZ::Model::PageServiceGetPageModel::";

// ------------------------------------------------------------ the helpers

class LogHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { UtilTZ::Base::SetLogger(&logger); }
  // The global logger pointer refers to a fixture member, so it is cleared here, before that
  // member is destroyed.
  void TearDown() override {
    UtilTZ::Base::SetLogger(nullptr);
    UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Warning);
  }
  CapturingLogger logger;
};

TEST_F(LogHelperTest, NothingIsFormattedBelowTheGlobalLevel) {
  int formatted = 0;
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Fatal);
  LogFormatW(UtilTZ::Base::TZLogLevel_Error, 1, "f", L"x={}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(logger.Lines().empty());

  // A message at exactly the global level is written. The count going from 0 to 1 also shows that
  // the formatter does run when the level allows it.
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Error);
  LogFormatW(UtilTZ::Base::TZLogLevel_Error, 1, "f", L"x={}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(logger.Lines().size(), 1u);
  EXPECT_EQ(logger.Lines()[0].text, "x=counted");
}

TEST_F(LogHelperTest, ArgumentsAreWrittenWholeInFmtsDefaultForm) {
  UtilTZ::Base::SetGlobalLogLevel(UtilTZ::Base::TZLogLevel_Info);
  const std::wstring longId(700, L'p');
  LogFormatW(UtilTZ::Base::TZLogLevel_Error, Log::kLinePageMissing, "fn",
             L"Fatal Error! pageid={} is nullptr", longId);
  LogFormatW(UtilTZ::Base::TZLogLevel_Info, Log::kLineBeforeCache, "fn",
             L"Before cache requestId={} spend={}", -5, std::int64_t{5000000000});
  LogFormatW(UtilTZ::Base::TZLogLevel_Info, Log::kLineHasTaskPending, "fn",
             L"Has task pending={} {}", true, false);
  LogFormatW(UtilTZ::Base::TZLogLevel_Info, Log::kLineModulesSize, "fn", L"modulesValue size={}",
             4294967295u);
  LogFormatA(UtilTZ::Base::TZLogLevel_Error, Log::kLineParseFailed, "fn",
             "requestId={}, prase failed", -7);

  const std::vector<LogLine> lines = logger.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "Fatal Error! pageid=" + std::string(700, 'p') + " is nullptr");
  EXPECT_EQ(lines[1].text, "Before cache requestId=-5 spend=5000000000");
  EXPECT_EQ(lines[2].text, "Has task pending=true false");
  EXPECT_EQ(lines[3].text, "modulesValue size=4294967295");
  EXPECT_EQ(lines[4].text, "requestId=-7, prase failed");
  EXPECT_FALSE(lines[4].wide);
  for (const LogLine& line : lines) {
    EXPECT_EQ(line.file, kSourcePath);
    EXPECT_EQ(line.function, "fn");
  }
  EXPECT_EQ(lines[0].line, Log::kLinePageMissing);
  EXPECT_EQ(lines[4].line, Log::kLineParseFailed);
}

// ------------------------------------------------------------ the model's table

struct TableEntry {
  // A message is expected when this is at least the global level.
  int level;
  std::string function;  // for the main-thread callback: its required prefix
  bool wide;
  const char* format;
};

// Keyed by the line number that each message carries. A message logged under a number that is not
// here makes at() throw in the test.
const std::map<int, TableEntry>& LogTable() {
  static const std::map<int, TableEntry> table = {
      {164, {3, std::string(kModel) + "StartFrontPendingTask", true, "No HasTaskPending"}},
      {253,
       {4, std::string(kModel) + "AddModulesToPageModules", true,
        "Fatal Error! pageid={} is nullptr"}},
      {265,
       {4, std::string(kModel) + "AddModulesToPageModules", true,
        "!modulesValue , it must be some fatal error"}},
      {283,
       {2, std::string(kModel) + "AddModulesToPageModules", true, "modulesValue == afterSize"}},
      {288, {2, std::string(kModel) + "AddModulesToPageModules", true, "modulesValue size={}"}},
      {354, {2, std::string(kModel) + "OnFinish", true, "Begin OnFinish requestId={}"}},
      {379, {4, std::string(kModel) + "OnFinish", false, "requestId={}, prase failed"}},
      {462, {2, std::string(kModel) + "OnFinish", true, "Before cache requestId={} spend={}"}},
      {509, {2, std::string(kModel) + "OnFinish", true, "End OnFinish requestId={} spend={}"}},
      {514,
       {2, std::string(kModel) + "OnFinish", true,
        "End OnFinish main thread callback requestId={}"}},
      {531, {2, std::string(kModel) + "OnFinish", true, "Has task pending={}"}},
      {534, {2, std::string(kModel) + "OnFinish", true, "Start pending task requestId={}"}},
  };
  return table;
}

bool IsMainThreadCallbackLine(int line) {
  return line == Log::kLineEndMainThreadCallback || line == Log::kLineHasTaskPending ||
         line == Log::kLineStartPendingTask;
}

// Whether `text` is `pattern` with each "{}" filled: by any text when
// `fill` is AnyText, by one or more decimal digits when it is Digits.
enum class Fill { AnyText, Digits };

bool MatchesPattern(std::string_view text, std::string_view pattern, Fill fill) {
  const std::size_t at = pattern.find("{}");
  if (at == std::string_view::npos) return text == pattern;
  if (text.substr(0, at) != pattern.substr(0, at)) return false;
  text.remove_prefix(at);
  pattern.remove_prefix(at + 2);
  // Try every length of the fill, the shortest first.
  for (std::size_t n = fill == Fill::Digits ? 1 : 0; n <= text.size(); ++n) {
    if (fill == Fill::Digits && !std::isdigit(static_cast<unsigned char>(text[n - 1]))) break;
    if (MatchesPattern(text.substr(n), pattern, fill)) return true;
  }
  return false;
}

// The matcher stands between the log lines and their expectations: it must
// reject what it should.
TEST(LogPatterns, FillsTakeOnlyWhatTheyMay) {
  EXPECT_TRUE(
      MatchesPattern("Begin OnFinish requestId=12", "Begin OnFinish requestId={}", Fill::AnyText));
  EXPECT_TRUE(MatchesPattern("a b", "a{}b", Fill::AnyText));
  EXPECT_TRUE(MatchesPattern("ab", "a{}b", Fill::AnyText));
  EXPECT_FALSE(
      MatchesPattern("Begin OnFinish requestId=12 ", "Begin OnFinish requestId={}", Fill::Digits));
  EXPECT_FALSE(MatchesPattern("spend=", "spend={}", Fill::Digits));
  EXPECT_FALSE(MatchesPattern("spend=-5", "spend={}", Fill::Digits));
  EXPECT_TRUE(MatchesPattern("id=3 spend=5000000000", "id=3 spend={}", Fill::Digits));
  EXPECT_FALSE(MatchesPattern("id=4 spend=5", "id=3 spend={}", Fill::Digits));
  EXPECT_FALSE(
      MatchesPattern("requestId=7, parse failed", "requestId={}, prase failed", Fill::AnyText));
  EXPECT_FALSE(MatchesPattern("x", "", Fill::AnyText));
}

struct Expected {
  int line;
  std::string text;  // each "{}" stands for a number
};

class ModelLogTableTest : public ModelTest, public ::testing::WithParamInterface<int> {
 protected:
  // Drives the model through every message of the table and returns the
  // messages expected at level 2, in order.
  std::vector<Expected> RunEveryMessage() {
    const std::string longPageId(600, 'x');
    PutString(Root(), longPageId.c_str(), std::string("not a page"));
    TZDataPtr brokenPage = NewObject();
    PutString(brokenPage, "modules", std::string("not an array"));
    Root()->SetChild("q", brokenPage.Visitor());
    const std::string unparsable(11, '\xff');
    EXPECT_FALSE(pb::PageResponse().ParseFromString(unparsable));

    ModelPtr model = NewModel();
    const std::string spend = "{}";
    std::vector<Expected> all;
    auto finish = [&](int id, std::vector<Expected> store) {
      all.push_back({Log::kLineBeginOnFinish, "Begin OnFinish requestId=" + std::to_string(id)});
      all.push_back({Log::kLineBeforeCache,
                     "Before cache requestId=" + std::to_string(id) + " spend=" + spend});
      for (Expected& e : store) all.push_back(e);
      all.push_back({Log::kLineEndOnFinish,
                     "End OnFinish requestId=" + std::to_string(id) + " spend=" + spend});
      all.push_back({Log::kLineEndMainThreadCallback,
                     "End OnFinish main thread callback requestId=" + std::to_string(id)});
    };

    // A merge into a new page, with an ask queued behind it.
    const int first = Send(model, PageParams("p"));
    int queuedId = -1;
    EXPECT_EQ(model->Request(&queuedId, PageParams("p"), false, false),
              RequestModelResult::Pending);
    transport.Add(ResponseWithModules({"a", "b"}));
    Exchange();
    finish(first, {{Log::kLineModulesSize, "modulesValue size=2"}});
    all.push_back({Log::kLineHasTaskPending, "Has task pending=true"});
    all.push_back(
        {Log::kLineStartPendingTask, "Start pending task requestId=" + std::to_string(first)});

    // The queued ask went out; its module is dropped against the stored one.
    transport.Add(ResponseWithModules({"a"}));
    EXPECT_TRUE(tzplatform::testing::RunNextExchange());
    const int secondId = transport.Requests().back().requestId;
    UtilTZ::Async::MainThread::RunPending();
    finish(secondId, {{Log::kLineModulesUnchanged, "modulesValue == afterSize"},
                      {Log::kLineModulesSize, "modulesValue size=2"}});
    all.push_back({Log::kLineHasTaskPending, "Has task pending=false"});

    // A page id whose entry is not a page.
    const int third = Send(model, PageParams(longPageId));
    transport.Add(ResponseWithModules({"a"}));
    Exchange();
    finish(third, {{Log::kLinePageMissing, "Fatal Error! pageid=" + longPageId + " is nullptr"}});
    all.push_back({Log::kLineHasTaskPending, "Has task pending=false"});

    // A page whose "modules" is not an array.
    const int fourth = Send(model, PageParams("q"));
    transport.Add(ResponseWithModules({"a"}));
    Exchange();
    finish(fourth, {{Log::kLineModulesMissing, "!modulesValue , it must be some fatal error"}});
    all.push_back({Log::kLineHasTaskPending, "Has task pending=false"});

    // A body that does not parse: no delivery, and nothing queued to send.
    const int fifth = Send(model, PageParams("p"));
    transport.Add(unparsable);
    Exchange();
    all.push_back({Log::kLineBeginOnFinish, "Begin OnFinish requestId=" + std::to_string(fifth)});
    all.push_back({Log::kLineParseFailed, "requestId=" + std::to_string(fifth) + ", prase failed"});
    // The model only leaves the requesting state: with nothing queued it
    // does not start a queued ask, so "No HasTaskPending" is not written.
    return all;
  }
};

TEST_P(ModelLogTableTest, MessagesFollowTheTable) {
  const int globalLevel = GetParam();
  UtilTZ::Base::SetGlobalLogLevel(static_cast<TZLogLevel>(globalLevel));
  const std::vector<Expected> all = RunEveryMessage();

  std::vector<Expected> expected;
  for (const Expected& e : all) {
    if (LogTable().at(e.line).level >= globalLevel) expected.push_back(e);
  }
  const std::vector<LogLine> lines = logger.Lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + lines[i].text);
    const LogLine& line = lines[i];
    ASSERT_EQ(line.line, expected[i].line);
    const TableEntry& entry = LogTable().at(line.line);
    EXPECT_EQ(line.file, kSourcePath);
    EXPECT_EQ(line.wide, entry.wide);
    if (IsMainThreadCallbackLine(line.line)) {
      EXPECT_EQ(line.function.rfind(entry.function, 0), 0u) << line.function;
      EXPECT_GT(line.function.size(), entry.function.size());
    } else {
      EXPECT_EQ(line.function, entry.function);
    }
    EXPECT_TRUE(MatchesPattern(line.text, entry.format, Fill::AnyText)) << entry.format;
    EXPECT_TRUE(MatchesPattern(line.text, expected[i].text, Fill::Digits)) << expected[i].text;
  }
  if (globalLevel <= 2) {
    // Every message of the table was written at least once, but for
    // "No HasTaskPending": the delivery starts a queued ask only when one is
    // queued, so no flow reaches it with an empty queue.
    std::map<int, int> seen;
    for (const LogLine& line : lines) ++seen[line.line];
    for (const auto& entry : LogTable()) {
      EXPECT_EQ(seen.count(entry.first), entry.first == 164 ? 0u : 1u) << entry.first;
    }
  }
}

// The tests name log lines by the model's constants; each constant is the
// line of its message in the table above.
TEST(ModelLogLines, NamedLinesAreTheTableLines) {
  const std::pair<int, const char*> named[] = {
      {Log::kLineNoTaskPending, "No HasTaskPending"},
      {Log::kLinePageMissing, "Fatal Error! pageid={} is nullptr"},
      {Log::kLineModulesMissing, "!modulesValue , it must be some fatal error"},
      {Log::kLineModulesUnchanged, "modulesValue == afterSize"},
      {Log::kLineModulesSize, "modulesValue size={}"},
      {Log::kLineBeginOnFinish, "Begin OnFinish requestId={}"},
      {Log::kLineParseFailed, "requestId={}, prase failed"},
      {Log::kLineBeforeCache, "Before cache requestId={} spend={}"},
      {Log::kLineEndOnFinish, "End OnFinish requestId={} spend={}"},
      {Log::kLineEndMainThreadCallback, "End OnFinish main thread callback requestId={}"},
      {Log::kLineHasTaskPending, "Has task pending={}"},
      {Log::kLineStartPendingTask, "Start pending task requestId={}"},
  };
  ASSERT_EQ(std::size(named), LogTable().size());
  for (const auto& [line, format] : named) {
    ASSERT_EQ(LogTable().count(line), 1u) << line;
    EXPECT_STREQ(LogTable().at(line).format, format) << line;
  }
}

// The table's levels run from 2 to 4, so 2 lets everything through, 3 cuts between them and 5 must
// leave the log empty.
INSTANTIATE_TEST_SUITE_P(GlobalLevels, ModelLogTableTest, ::testing::Values(2, 3, 5),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

}  // namespace
}  // namespace tzmodeltest
