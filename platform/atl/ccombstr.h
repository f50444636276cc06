// ATL::CComBSTR: owner of one BSTR (possibly null).
//
// Copies are byte-exact: the same byte length, embedded NULs included. An
// allocation that fails while a CComBSTR is built or assigned raises
// ATL::CAtlException(E_OUTOFMEMORY); Copy() instead returns null.
//
// Thread-safety: a CComBSTR is a value; one thread at a time.
#ifndef TZ_PLATFORM_ATL_CCOMBSTR_H_
#define TZ_PLATFORM_ATL_CCOMBSTR_H_

#include "platform/atl/bstr.h"

namespace ATL {

class CComBSTR {
 public:
  CComBSTR() noexcept : m_str(nullptr) {}
  // A copy of `text` up to its NUL; null for a null `text`.
  CComBSTR(const OLECHAR* text);  // NOLINT: implicit like the class library's
  // `length` characters of `text`.
  CComBSTR(UINT length, const OLECHAR* text);
  CComBSTR(const CComBSTR& other);
  CComBSTR(CComBSTR&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other);
  CComBSTR& operator=(CComBSTR&& other) noexcept;
  CComBSTR& operator=(const OLECHAR* text);

  // Replaces the string with a byte-exact copy of `source`; nothing happens
  // when `source` is the string already held. On failure the old string is
  // gone, the object is null, and CAtlException(E_OUTOFMEMORY) is thrown.
  void AssignBSTR(BSTR source);

  operator BSTR() const noexcept { return m_str; }
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }

  UINT Length() const noexcept { return SysStringLen(m_str); }
  UINT ByteLength() const noexcept { return SysStringByteLen(m_str); }

  // A new byte-exact BSTR owned by the caller; null when this object is
  // null or the allocation fails.
  BSTR Copy() const noexcept;

  void Attach(BSTR text) noexcept;
  BSTR Detach() noexcept;
  void Empty() noexcept;

  BSTR m_str;
};

// Byte-exact comparison of two BSTRs (null equals the empty string).
bool BstrEquals(BSTR a, BSTR b) noexcept;

}  // namespace ATL

#endif  // TZ_PLATFORM_ATL_CCOMBSTR_H_
