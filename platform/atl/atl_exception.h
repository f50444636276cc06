// ATL::CAtlException: the class library's exception, carrying an HRESULT.
// Thrown for BSTR allocation failures (E_OUTOFMEMORY) by CComBSTR.
#ifndef TZ_PLATFORM_ATL_ATL_EXCEPTION_H_
#define TZ_PLATFORM_ATL_ATL_EXCEPTION_H_

#include "platform/atl/win_types.h"

namespace ATL {

class CAtlException {
 public:
  CAtlException() noexcept : m_hr(E_FAIL) {}
  explicit CAtlException(HRESULT hr) noexcept : m_hr(hr) {}
  operator HRESULT() const noexcept { return m_hr; }

  HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

}  // namespace ATL

#endif  // TZ_PLATFORM_ATL_ATL_EXCEPTION_H_
