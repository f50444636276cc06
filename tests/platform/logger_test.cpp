// The channel base's logging: the global level, the default logger and an
// installed logger.
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/channel/logger.h"

namespace {

using UtilTZ::Base::GetGlobalLogLevel;
using UtilTZ::Base::GetLogger;
using UtilTZ::Base::ILogger;
using UtilTZ::Base::SetGlobalLogLevel;
using UtilTZ::Base::SetLogger;
using UtilTZ::Base::TZLogLevel;

// One recorded call. wide tells which of text and wideText was filled; the other is empty.
struct Line {
  std::string file;
  int line;
  std::string function;
  std::string text;
  std::wstring wideText;
  bool wide;
};

// Copies the strings of each call, so the caller's pointers need not outlive it. The mutex covers
// adding only; lines is read without it, so read it once no thread is writing any more.
class RecordingLogger final : public ILogger {
 public:
  void Write(const char* file, int line, const char* function, const char* text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines.push_back(Line{file, line, function, text, std::wstring(), false});
  }
  void WriteW(const char* file, int line, const char* function, const wchar_t* text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines.push_back(Line{file, line, function, std::string(), text, true});
  }

  std::vector<Line> lines;

 private:
  std::mutex mutex_;
};

// Level and logger are global state shared by all tests in the process, so the fixture puts both
// back after each test.
class Logger : public ::testing::Test {
 protected:
  void SetUp() override { savedLevel_ = GetGlobalLogLevel(); }
  void TearDown() override {
    // Needed also when an ASSERT leaves a test early: its logger lives on the test's stack and
    // would otherwise remain installed after it is gone.
    SetLogger(nullptr);
    SetGlobalLogLevel(savedLevel_);
  }

 private:
  TZLogLevel savedLevel_ = UtilTZ::Base::TZLogLevel_Warning;
};

TEST_F(Logger, LevelsTheModelUsesAreTwoThreeAndFour) {
  EXPECT_EQ(static_cast<int>(UtilTZ::Base::TZLogLevel_Info), 2);
  EXPECT_EQ(static_cast<int>(UtilTZ::Base::TZLogLevel_Warning), 3);
  EXPECT_EQ(static_cast<int>(UtilTZ::Base::TZLogLevel_Error), 4);
}

TEST_F(Logger, GlobalLevelStartsAtWarningAndCanBeSet) {
  // Sees the starting value whatever the test order within this fixture, because TearDown restores
  // the level that each test found.
  EXPECT_EQ(GetGlobalLogLevel(), UtilTZ::Base::TZLogLevel_Warning);
  for (TZLogLevel level : {UtilTZ::Base::TZLogLevel_Trace, UtilTZ::Base::TZLogLevel_Info,
                           UtilTZ::Base::TZLogLevel_Error, UtilTZ::Base::TZLogLevel_Off}) {
    SetGlobalLogLevel(level);
    EXPECT_EQ(GetGlobalLogLevel(), level);
  }
}

TEST_F(Logger, DefaultLoggerIsNeverNullAndWritesLinesToStderr) {
  ILogger* logger = GetLogger();
  ASSERT_NE(logger, nullptr);
  // Repeated calls return the same object, so a caller may compare the pointers.
  EXPECT_EQ(GetLogger(), logger);
  ::testing::internal::CaptureStderr();
  logger->Write("Model/Page.cpp", 42, "OnFinish", "Begin OnFinish requestId=7");
  logger->WriteW("Model/Page.cpp", 43, "OnFinish", L"wide \u00e9\u4e2d");
  const std::string out = ::testing::internal::GetCapturedStderr();
  // One line per call, made of file, line number, function and text. Wide text comes out as UTF-8:
  // U+00E9 as C3 A9 and U+4E2D as E4 B8 AD.
  EXPECT_EQ(out,
            "Model/Page.cpp:42 OnFinish Begin OnFinish requestId=7\n"
            "Model/Page.cpp:43 OnFinish wide \xC3\xA9\xE4\xB8\xAD\n");
}

TEST_F(Logger, DefaultLoggerKeepsLinesFromSeveralThreadsWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats its own letter and passes its number as the line number, so thread 2
      // writes "f.cpp:2 F ccc...". A line mixed from two threads cannot match.
      const std::string text(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) GetLogger()->Write("f.cpp", t, "F", text.c_str());
    });
  }
  // All threads must be done before the capture ends, or their last lines would be missing from
  // the count.
  for (std::thread& thread : threads) thread.join();
  std::istringstream out(::testing::internal::GetCapturedStderr());
  int count = 0;
  for (std::string line; std::getline(out, line); ++count) {
    // The prefix "f.cpp:0 F " alone has 10 characters; a shorter fragment must stop the test
    // before line[6] is read.
    ASSERT_GE(line.size(), 10u);
    // Reads a single digit, which is enough as long as kThreads is at most 10.
    const int t = line[6] - '0';  // "f.cpp:<t> F <text>"
    ASSERT_EQ(line,
              "f.cpp:" + std::to_string(t) + " F " + std::string(200, static_cast<char>('a' + t)));
  }
  // Whole lines are not enough: 4 threads with 50 lines each must give 200, so a lost line shows
  // here.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(Logger, InstalledLoggerReceivesBothWritesAndCanBeRemoved) {
  // Kept so that the end of the test can check that this same logger comes back.
  ILogger* standard = GetLogger();
  RecordingLogger recording;
  SetLogger(&recording);
  ASSERT_EQ(GetLogger(), &recording);
  GetLogger()->Write("a.cpp", 1, "Narrow", "text one");
  GetLogger()->WriteW("b.cpp", 2, "Wide", L"text \u00e9");
  // An ASSERT, since the checks below index both elements.
  ASSERT_EQ(recording.lines.size(), 2u);
  EXPECT_EQ(recording.lines[0].file, "a.cpp");
  EXPECT_EQ(recording.lines[0].line, 1);
  EXPECT_EQ(recording.lines[0].function, "Narrow");
  EXPECT_EQ(recording.lines[0].text, "text one");
  EXPECT_FALSE(recording.lines[0].wide);
  EXPECT_EQ(recording.lines[1].file, "b.cpp");
  EXPECT_EQ(recording.lines[1].line, 2);
  EXPECT_EQ(recording.lines[1].function, "Wide");
  EXPECT_EQ(recording.lines[1].wideText, L"text \u00e9");
  EXPECT_TRUE(recording.lines[1].wide);

  // Null removes the installed logger and brings the default one back; GetLogger() does not become
  // null.
  SetLogger(nullptr);
  EXPECT_EQ(GetLogger(), standard);
}

}  // namespace
