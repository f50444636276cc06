// IUnknown: the base of every reference-counted interface that crosses
// between the library and the platform.
//
// Contract: AddRef and Release return the new count; an object is destroyed
// by the Release that brings its count to 0. QueryInterface answers E_POINTER
// for a null out-pointer and E_NOINTERFACE (out set to null) for an interface
// that the object does not implement.
//
// Thread-safety: implementations count references atomically.
#ifndef TZ_PLATFORM_ATL_UNKNOWN_H_
#define TZ_PLATFORM_ATL_UNKNOWN_H_

#include "platform/atl/win_types.h"

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};

#endif  // TZ_PLATFORM_ATL_UNKNOWN_H_
