// What the page model does with an exception that must not leave it: the
// platform's calls into the model (OnFinish, the functions it runs on the
// main thread) have no catch above them, so the model ends the step at hand
// and writes one level-4 line.
//
// CurrentExceptionText, called inside a catch block, names the exception
// being handled without allocating: "out of memory" for std::bad_alloc and
// for the class library's E_OUTOFMEMORY, what() for another std::exception,
// fixed texts otherwise. The text lives as long as the exception.
//
// LogFailure writes a narrow line as LogFormatA does, and swallows whatever
// the formatting or the logger throws: short of memory, the line is lost and
// nothing else.
//
// Thread-safety: no state; any thread.
#ifndef TZ_MODEL_FAILURE_LOG_H_
#define TZ_MODEL_FAILURE_LOG_H_

#include <exception>
#include <new>

#include "Model/PageModelLog.h"
#include "platform/atl/atl_exception.h"

namespace UtilTZ {
namespace Model {

inline const char* CurrentExceptionText() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (const ATL::CAtlException& e) {
    return e.m_hr == E_OUTOFMEMORY ? "out of memory" : "class library error";
  } catch (...) {
    return "unknown exception";
  }
}

template <typename... Args>
void LogFailure(int line, const char* function, const char* format, const Args&... args) noexcept {
  try {
    LogFormatA(Base::TZLogLevel_Error, line, function, format, args...);
  } catch (...) {
  }
}

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_FAILURE_LOG_H_
