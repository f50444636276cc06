// The page model's log messages: the helpers' level test and formatting, and
// every message of the model with its fixed line, function, level and text.
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Model/PageModelLog.h"
#include "ModelTestSupport.h"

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
  // Long enough to show a message cut off by a small fixed buffer.
  const std::wstring longId(700, L'p');
  LogFormatW(UtilTZ::Base::TZLogLevel_Error, 253, "fn", L"Fatal Error! pageid={} is nullptr",
             longId);
  // 5000000000 does not fit in 32 bits, so a narrowed argument would print another number.
  // Likewise, 4294967295 below would print as -1 if taken as a signed int.
  LogFormatW(UtilTZ::Base::TZLogLevel_Info, 462, "fn", L"Before cache requestId={} spend={}", -5,
             std::int64_t{5000000000});
  LogFormatW(UtilTZ::Base::TZLogLevel_Info, 531, "fn", L"Has task pending={} {}", true, false);
  LogFormatW(UtilTZ::Base::TZLogLevel_Info, 288, "fn", L"modulesValue size={}", 4294967295u);
  LogFormatA(UtilTZ::Base::TZLogLevel_Error, 379, "fn", "requestId={}, prase failed", -7);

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
  // The line number is the one passed to the helper, not the place of the call in this test.
  EXPECT_EQ(lines[0].line, 253);
  EXPECT_EQ(lines[4].line, 379);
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

// These three messages carry a function name that continues after the OnFinish prefix, so they are
// compared by prefix instead of as a whole.
bool IsMainThreadCallbackLine(int line) { return line == 514 || line == 531 || line == 534; }

std::string Escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character, so "a.b" becomes "a\.b".
  return std::regex_replace(text, special, R"(\$&)");
}

// The format as a pattern whose placeholders match any text.
std::regex FormatPattern(const std::string& format) {
  // For "requestId={}, prase failed" the placeholder is found at 10, "requestId=" is escaped and
  // followed by (.*), and the search goes on from 12. The tail is added after the loop, so a
  // format without placeholders is simply escaped.
  std::string pattern;
  std::size_t from = 0;
  for (std::size_t at; (at = format.find("{}", from)) != std::string::npos; from = at + 2) {
    pattern += Escaped(format.substr(from, at - from)) + "(.*)";
  }
  return std::regex(pattern + Escaped(format.substr(from)));
}

struct Expected {
  int line;
  std::string text;  // a regular expression
};

// The parameter is the global log level. The same scenario runs at each level, and the test
// filters the full list down to what that level lets through.
class ModelLogTableTest : public ModelTest, public ::testing::WithParamInterface<int> {
 protected:
  // Drives the model through every message of the table and returns the
  // messages expected at level 2, in order.
  std::vector<Expected> RunEveryMessage() {
    const std::string longPageId(600, 'x');
    // A string stored under this page id makes the later merge find an entry that is not a page,
    // which leads to message 253.
    PutString(Root(), longPageId.c_str(), std::string("not a page"));
    TZDataPtr brokenPage = NewObject();
    PutString(brokenPage, "modules", std::string("not an array"));
    Root()->SetChild("q", brokenPage.Visitor());
    // Each 0xff byte has the varint continuation bit set, so the first field tag never ends. The
    // check below confirms that protobuf rejects it, which the last step relies on.
    const std::string unparsable(11, '\xff');
    EXPECT_FALSE(pb::PageResponse().ParseFromString(unparsable));

    ModelPtr model = NewModel();
    const std::string spend = "[0-9]+";
    std::vector<Expected> all;
    // Adds the messages of one delivered response. Those from storing its modules, passed in
    // store, come between the begin message and the "Before cache" one.
    auto finish = [&](int id, std::vector<Expected> store) {
      all.push_back({354, "Begin OnFinish requestId=" + std::to_string(id)});
      all.push_back({462, "Before cache requestId=" + std::to_string(id) + " spend=" + spend});
      for (Expected& e : store) all.push_back(e);
      all.push_back({509, "End OnFinish requestId=" + std::to_string(id) + " spend=" + spend});
      all.push_back({514, "End OnFinish main thread callback requestId=" + std::to_string(id)});
    };

    // A merge into a new page, with an ask queued behind it.
    const int first = Send(model, PageParams("p"));
    int queuedId = -1;
    EXPECT_EQ(model->Request(&queuedId, PageParams("p"), false, false),
              RequestModelResult::Pending);
    transport.Add(ResponseWithModules({"a", "b"}));
    Exchange();
    finish(first, {{288, "modulesValue size=2"}});
    all.push_back({531, "Has task pending=true"});
    // The message names the request that has just finished, not the queued one that is being
    // started.
    all.push_back({534, "Start pending task requestId=" + std::to_string(first)});

    // The queued ask went out; its module is dropped against the stored one.
    transport.Add(ResponseWithModules({"a"}));
    EXPECT_TRUE(tzplatform::testing::RunNextExchange());
    // The queued ask was sent by the model itself, so its id is read from the request that the
    // transport received.
    const int secondId = transport.Requests().back().requestId;
    UtilTZ::Async::MainThread::RunPending();
    // The page already holds a and b, so the repeated a adds nothing and the size stays 2.
    finish(secondId, {{283, "modulesValue == afterSize"}, {288, "modulesValue size=2"}});
    all.push_back({531, "Has task pending=false"});

    // A page id whose entry is not a page.
    const int third = Send(model, PageParams(longPageId));
    transport.Add(ResponseWithModules({"a"}));
    Exchange();
    // The failed merge ends without a size message, but the response is still delivered, so the
    // messages after it are the usual ones.
    finish(third, {{253, "Fatal Error! pageid=" + longPageId + " is nullptr"}});
    all.push_back({531, "Has task pending=false"});

    // A page whose "modules" is not an array.
    const int fourth = Send(model, PageParams("q"));
    transport.Add(ResponseWithModules({"a"}));
    Exchange();
    finish(fourth, {{265, "!modulesValue , it must be some fatal error"}});
    all.push_back({531, "Has task pending=false"});

    // A body that does not parse: no delivery, and nothing queued to send.
    const int fifth = Send(model, PageParams("p"));
    transport.Add(unparsable);
    Exchange();
    // The finish helper is not used here, because a parse failure skips the cache, end and
    // callback messages.
    all.push_back({354, "Begin OnFinish requestId=" + std::to_string(fifth)});
    all.push_back({379, "requestId=" + std::to_string(fifth) + ", prase failed"});
    all.push_back({164, "No HasTaskPending"});
    return all;
  }
};

TEST_P(ModelLogTableTest, MessagesFollowTheTable) {
  const int globalLevel = GetParam();
  // Set before the model runs, because messages are dropped at the moment they are logged.
  UtilTZ::Base::SetGlobalLogLevel(static_cast<TZLogLevel>(globalLevel));
  const std::vector<Expected> all = RunEveryMessage();

  std::vector<Expected> expected;
  for (const Expected& e : all) {
    // Level 2 keeps the whole list. Level 3 keeps four messages, 253, 265, 379 and 164 in that
    // order, and level 5 keeps none.
    if (LogTable().at(e.line).level >= globalLevel) expected.push_back(e);
  }
  const std::vector<LogLine> lines = logger.Lines();
  // The loop indexes both lists by the same i, so the test stops here if their sizes differ.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + lines[i].text);
    const LogLine& line = lines[i];
    ASSERT_EQ(line.line, expected[i].line);
    const TableEntry& entry = LogTable().at(line.line);
    EXPECT_EQ(line.file, kSourcePath);
    EXPECT_EQ(line.wide, entry.wide);
    if (IsMainThreadCallbackLine(line.line)) {
      // rfind with position 0 can match only at the start, so this tests for a prefix; the next
      // check requires more text after it.
      EXPECT_EQ(line.function.rfind(entry.function, 0), 0u) << line.function;
      EXPECT_GT(line.function.size(), entry.function.size());
    } else {
      EXPECT_EQ(line.function, entry.function);
    }
    EXPECT_TRUE(std::regex_match(line.text, FormatPattern(entry.format)));
    // The table pattern accepts any values in the placeholders; this one also fixes the ids, sizes
    // and flags, leaving only the spend time open.
    EXPECT_TRUE(std::regex_match(line.text, std::regex(expected[i].text)));
  }
  // Higher levels filter out part of the table, so full coverage can be asked for only here.
  if (globalLevel <= 2) {
    // Every message of the table was written at least once.
    std::map<int, int> seen;
    for (const LogLine& line : lines) ++seen[line.line];
    EXPECT_EQ(seen.size(), LogTable().size());
  }
}

// The table's levels run from 2 to 4, so 2 lets everything through, 3 cuts between them and 5 must
// leave the log empty.
INSTANTIATE_TEST_SUITE_P(GlobalLevels, ModelLogTableTest, ::testing::Values(2, 3, 5),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

}  // namespace
}  // namespace tzmodeltest
