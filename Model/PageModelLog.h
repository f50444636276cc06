// Log helpers of the page model, and the fixed places of its log messages.
//
// LogFormatW (wide format) and LogFormatA (narrow format) write one message
// through the channel base's logger when `level` is at least the global log
// level; below it they return after reading the level, before any
// formatting or allocation. The message is formatted with fmt ("{}" takes the
// next argument in fmt's default form: decimal integers, "true"/"false",
// text) into a buffer with room for 500 characters of its own (longer texts
// move to the heap and are never cut), and handed to the logger with the
// model's source path, the given line and function name. The level itself is
// not passed on. Nothing is kept; an allocation failure passes to the caller
// with nothing written.
//
// The line numbers and function names below are what log readers key the
// model's messages on; they are fixed values, independent of where the calls
// sit in the source.
//
// Thread-safety: no state, no lock; called from the main thread and from the
// request manager's thread.
#ifndef TZ_MODEL_PAGE_MODEL_LOG_H_
#define TZ_MODEL_PAGE_MODEL_LOG_H_

#include <iterator>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/channel/logger.h"

namespace UtilTZ {
namespace Model {

namespace PageModelLog {

inline constexpr char kSourcePath[] = "Model\\PageServiceGetPageModel.cpp";

inline constexpr char kStartFrontPendingTask[] =
    "UtilTZ::Model::PageServiceGetPageModel::StartFrontPendingTask";
inline constexpr char kAddModulesToPageModules[] =
    "UtilTZ::Model::PageServiceGetPageModel::AddModulesToPageModules";
inline constexpr char kOnFinish[] = "UtilTZ::Model::PageServiceGetPageModel::OnFinish";
// The call operator of the function object that OnFinish hands to the main thread.
inline constexpr char kOnFinishMainThreadCallback[] =
    "UtilTZ::Model::PageServiceGetPageModel::OnFinish::OnFinishMainThreadCallback::operator ()";

// Line of each message, with its level and format.
inline constexpr int kLineNoTaskPending = 164;   // 3 "No HasTaskPending"
inline constexpr int kLinePageMissing = 253;     // 4 "Fatal Error! pageid={} is nullptr"
inline constexpr int kLineModulesMissing = 265;  // 4 "!modulesValue , it must be some fatal error"
inline constexpr int kLineModulesUnchanged = 283;  // 2 "modulesValue == afterSize"
inline constexpr int kLineModulesSize = 288;       // 2 "modulesValue size={}"
inline constexpr int kLineBeginOnFinish = 354;     // 2 "Begin OnFinish requestId={}"
inline constexpr int kLineParseFailed = 379;       // 4 "requestId={}, prase failed" (narrow)
inline constexpr int kLineBeforeCache = 462;       // 2 "Before cache requestId={} spend={}"
inline constexpr int kLineEndOnFinish = 509;       // 2 "End OnFinish requestId={} spend={}"
inline constexpr int kLineEndMainThreadCallback =
    514;  // 2 "End OnFinish main thread callback requestId={}"
inline constexpr int kLineHasTaskPending = 531;    // 2 "Has task pending={}"
inline constexpr int kLineStartPendingTask = 534;  // 2 "Start pending task requestId={}"

// The model's own failures that no host or platform call reports: what was
// thrown (out of memory, or an exception of the host's callback or logger)
// ends the step at hand, never the calling thread. Narrow text; the last
// placeholder names the exception.
inline constexpr int kLinePendingTaskNotSent = 170;  // 4 "pending task not sent: {}"
inline constexpr int kLineResponseLost = 511;        // 4 "requestId={}, response lost: {}"
inline constexpr int kLineDeliveryFailed = 537;      // 4 "requestId={}, delivery failed: {}"
inline constexpr int kLineCallbackFailed = 540;      // 4 "requestId={}, callback failed: {}"

}  // namespace PageModelLog

// True when a message of `level` is to be written.
inline bool IsLogLevelOn(Base::TZLogLevel level) {
  return static_cast<int>(level) >= static_cast<int>(Base::GetGlobalLogLevel());
}

template <typename... Args>
void LogFormatW(Base::TZLogLevel level, int line, const char* function, const wchar_t* format,
                const Args&... args) {
  if (!IsLogLevelOn(level)) return;
  fmt::basic_memory_buffer<wchar_t, 500> buffer;
  fmt::vformat_to(std::back_inserter(buffer), fmt::basic_string_view<wchar_t>(format),
                  fmt::make_wformat_args(args...));
  Base::ILogger* logger = Base::GetLogger();
  const std::wstring text(buffer.data(), buffer.size());
  logger->WriteW(PageModelLog::kSourcePath, line, function, text.c_str());
}

template <typename... Args>
void LogFormatA(Base::TZLogLevel level, int line, const char* function, const char* format,
                const Args&... args) {
  if (!IsLogLevelOn(level)) return;
  fmt::basic_memory_buffer<char, 500> buffer;
  fmt::vformat_to(std::back_inserter(buffer), fmt::string_view(format),
                  fmt::make_format_args(args...));
  Base::ILogger* logger = Base::GetLogger();
  const std::string text(buffer.data(), buffer.size());
  logger->Write(PageModelLog::kSourcePath, line, function, text.c_str());
}

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_PAGE_MODEL_LOG_H_
