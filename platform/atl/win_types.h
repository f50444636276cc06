// Windows base types used across the platform stand-ins: HRESULT and its
// common codes, GUID/IID, and the COM calling-convention macro.
//
// Thread-safety: plain values and constants only.
#ifndef TZ_PLATFORM_ATL_WIN_TYPES_H_
#define TZ_PLATFORM_ATL_WIN_TYPES_H_

#include <cstdint>
#include <cstring>

typedef std::int32_t HRESULT;
typedef std::uint32_t ULONG;
typedef std::uint32_t UINT;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_BOUNDS ((HRESULT)0x8000000BL)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// COM methods use the standard calling convention on 32-bit Windows; this
// platform has a single calling convention, so the macro is empty.
#define STDMETHODCALLTYPE

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
typedef GUID IID;
typedef const IID& REFIID;

// Interface ids compare as their 16 bytes.
inline bool operator==(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }

#endif  // TZ_PLATFORM_ATL_WIN_TYPES_H_
