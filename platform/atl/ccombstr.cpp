/*
 * Manages one BSTR per object in m_str, freeing the old string whenever another takes its place.
 * Copies from another BSTR go by its byte-length prefix, while those from plain text without a
 * length stop at the first NUL.
 */
#include "platform/atl/ccombstr.h"

#include <cstring>

#include "platform/atl/atl_exception.h"

namespace ATL {

namespace {

// Copies by bytes because a character count would round down: a 6-byte string has a SysStringLen
// of 1, which would keep only 4 bytes. Null can mean a null source or a failed allocation, so
// callers that throw rule out the null source first.
BSTR CopyExact(BSTR source) {
  if (source == nullptr) return nullptr;
  return SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
}

}  // namespace

CComBSTR::CComBSTR(const OLECHAR* text) : m_str(nullptr) {
  if (text == nullptr) return;
  m_str = SysAllocString(text);
  if (m_str == nullptr) AtlThrow(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(UINT length, const OLECHAR* text) : m_str(nullptr) {
  m_str = SysAllocStringLen(text, length);
  if (m_str == nullptr) AtlThrow(E_OUTOFMEMORY);
}

CComBSTR::CComBSTR(const CComBSTR& other) : m_str(nullptr) {
  if (other.m_str == nullptr) return;
  m_str = CopyExact(other.m_str);
  if (m_str == nullptr) AtlThrow(E_OUTOFMEMORY);
}

CComBSTR& CComBSTR::operator=(const CComBSTR& other) {
  AssignBSTR(other.m_str);
  return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept {
  // Without this test a self-move would free the string and leave the object null.
  if (m_str != other.m_str) {
    SysFreeString(m_str);
    m_str = other.m_str;
    other.m_str = nullptr;
  }
  return *this;
}

CComBSTR& CComBSTR::operator=(const OLECHAR* text) {
  if (text == m_str) return *this;
  // Copy before freeing: `text` may point into the string held now.
  BSTR copy = SysAllocString(text);
  SysFreeString(m_str);
  m_str = copy;
  // A null copy is an error only when there was text to copy. By now the old string is freed and
  // m_str is null, so the object stays destructible after the throw.
  if (m_str == nullptr && text != nullptr) AtlThrow(E_OUTOFMEMORY);
  return *this;
}

void CComBSTR::AssignBSTR(BSTR source) {
  if (source == m_str) return;
  SysFreeString(m_str);
  m_str = nullptr;
  if (source == nullptr) return;
  m_str = CopyExact(source);
  if (m_str == nullptr) AtlThrow(E_OUTOFMEMORY);
}

BSTR CComBSTR::Copy() const noexcept { return CopyExact(m_str); }

void CComBSTR::Attach(BSTR text) noexcept {
  if (text == m_str) return;
  SysFreeString(m_str);
  m_str = text;
}

BSTR CComBSTR::Detach() noexcept {
  BSTR text = m_str;
  m_str = nullptr;
  return text;
}

void CComBSTR::Empty() noexcept {
  SysFreeString(m_str);
  m_str = nullptr;
}

bool BstrEquals(BSTR a, BSTR b) noexcept {
  const UINT length = SysStringByteLen(a);
  if (length != SysStringByteLen(b)) return false;
  // The zero-length case returns before memcmp, which must not be given null pointers.
  return length == 0 || std::memcmp(a, b, length) == 0;
}

}  // namespace ATL
