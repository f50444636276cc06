/*
 * Holds the process-wide log level and logger pointer in atomics, so both can change while other
 * threads log. A null pointer stands for the built-in stderr logger.
 */
#include "platform/channel/logger.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/channel/text_conversion.h"

namespace UtilTZ {
namespace Base {

namespace {

class StderrLogger final : public ILogger {
 public:
  void Write(const char* file, int line, const char* function, const char* text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::fprintf(stderr, "%s:%d %s %s\n", file, line, function, text);
  }
  void WriteW(const char* file, int line, const char* function, const wchar_t* text) override {
    // Takes no lock here: Write locks the same non-recursive mutex, and holding it already would
    // deadlock.
    Write(file, line, function, Utf16ToUtf8(text).c_str());
  }

 private:
  std::mutex mutex_;
};

StderrLogger g_default_logger;
std::atomic<int> g_level{TZLogLevel_Warning};
std::atomic<ILogger*> g_logger{nullptr};

}  // namespace

TZLogLevel GetGlobalLogLevel() {
  return static_cast<TZLogLevel>(g_level.load(std::memory_order_relaxed));
}

void SetGlobalLogLevel(TZLogLevel level) { g_level.store(level); }

ILogger* GetLogger() {
  // Loaded once into a local, so a concurrent SetLogger(nullptr) cannot make the tested pointer
  // null before it is returned.
  ILogger* installed = g_logger.load(std::memory_order_acquire);
  return installed != nullptr ? installed : &g_default_logger;
}

// The release store pairs with the acquire load in GetLogger, so a thread that sees the new
// pointer also sees the logger's construction.
void SetLogger(ILogger* logger) { g_logger.store(logger, std::memory_order_release); }

}  // namespace Base
}  // namespace UtilTZ
