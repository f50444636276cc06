// Logging of the channel base: the global log level and the process logger.
//
// Callers test their message's level against GetGlobalLogLevel() themselves
// (a message is written when its level is at least the global level) and
// then hand the text to GetLogger(); the logger never sees a level.
//
// GetLogger() never returns null. By default it writes one line per call to
// stderr: "file:line function text". A host or test may install its own
// logger; the installed object is not owned and must outlive its use.
//
// Thread-safety: all functions may be called from any thread; the default
// logger serialises its lines. An installed logger is called from whatever
// thread logs.
#ifndef TZ_PLATFORM_CHANNEL_LOGGER_H_
#define TZ_PLATFORM_CHANNEL_LOGGER_H_

namespace UtilTZ {
namespace Base {

enum TZLogLevel : int {
  TZLogLevel_Trace = 0,
  TZLogLevel_Debug = 1,
  TZLogLevel_Info = 2,
  TZLogLevel_Warning = 3,
  TZLogLevel_Error = 4,
  TZLogLevel_Fatal = 5,
  TZLogLevel_Off = 6,
};

class ILogger {
 public:
  // Texts are NUL-terminated and valid only during the call.
  virtual void Write(const char* file, int line, const char* function, const char* text) = 0;
  virtual void WriteW(const char* file, int line, const char* function, const wchar_t* text) = 0;

 protected:
  ~ILogger() = default;
};

// The default global level is TZLogLevel_Warning.
TZLogLevel GetGlobalLogLevel();
void SetGlobalLogLevel(TZLogLevel level);

ILogger* GetLogger();
// Installs `logger` (not owned); null restores the default stderr logger.
void SetLogger(ILogger* logger);

}  // namespace Base
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_CHANNEL_LOGGER_H_
