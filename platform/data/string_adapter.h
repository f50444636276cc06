// String values of the data trees.
//
// IStringAdapter is an immutable, reference-counted wide string (a BSTR that
// the adapter owns, embedded NULs allowed). Made once, it never changes, so
// one adapter may be shared by any number of entries and threads.
//
// TZStringAdapterProxy is a value that holds at most one adapter:
//   - made empty, from UTF-8 text or from wide text;
//   - operator& is the out-parameter of getters (it releases what it held);
//   - Size() counts wide characters (0 when empty), ToCString() is the wide
//     text (never null: "" when empty), Data() the BSTR (null when empty);
//   - two proxies are equal when both are empty, or both hold the same text.
// Text given as a pointer ends at its first NUL; the (pointer, length) forms
// keep NULs.
//
// Thread-safety: adapters are immutable and counted atomically; a proxy is a
// value used by one thread at a time.
#ifndef TZ_PLATFORM_DATA_STRING_ADAPTER_H_
#define TZ_PLATFORM_DATA_STRING_ADAPTER_H_

#include <cstddef>

#include "platform/atl/bstr.h"
#include "platform/atl/ccomptr.h"
#include "platform/atl/unknown.h"

namespace UtilTZ {
namespace Data {

// {2B9E4C71-8A3F-4D55-B1E2-7C6D5A4F3E21}
inline constexpr IID IID_IStringAdapter = {
    0x2B9E4C71, 0x8A3F, 0x4D55, {0xB1, 0xE2, 0x7C, 0x6D, 0x5A, 0x4F, 0x3E, 0x21}};

class IStringAdapter : public IUnknown {
 public:
  // The adapter's own BSTR (borrowed; valid while the adapter lives). Never
  // null.
  virtual BSTR STDMETHODCALLTYPE GetBSTR() = 0;
  // Length in wide characters.
  virtual UINT STDMETHODCALLTYPE GetLength() = 0;
};

// New adapters with one reference owned by the caller. A null pointer gives
// empty text. Text of more characters than a BSTR's 32-bit byte count can
// say (2^30 - 1, and for UTF-8 more bytes than that) gives null. Allocation
// failure throws std::bad_alloc.
IStringAdapter* CreateStringAdapterUtf8(const char* text, std::size_t length);
IStringAdapter* CreateStringAdapterWide(const wchar_t* text, std::size_t length);

class TZStringAdapterProxy {
 public:
  TZStringAdapterProxy() = default;
  explicit TZStringAdapterProxy(const char* utf8);
  explicit TZStringAdapterProxy(const wchar_t* wide);
  TZStringAdapterProxy(const wchar_t* wide, std::size_t length);
  // Shares `adapter` (adds a reference); null makes an empty proxy.
  explicit TZStringAdapterProxy(IStringAdapter* adapter);

  TZStringAdapterProxy(const TZStringAdapterProxy& other) = default;
  TZStringAdapterProxy(TZStringAdapterProxy&& other) noexcept = default;
  TZStringAdapterProxy& operator=(const TZStringAdapterProxy& other) = default;
  TZStringAdapterProxy& operator=(TZStringAdapterProxy&& other) noexcept = default;

  IStringAdapter** operator&() { return &adapter_; }
  IStringAdapter* GetStringAdapter() const { return adapter_.p; }
  bool HasValue() const { return adapter_.p != nullptr; }

  UINT Size() const;
  const wchar_t* ToCString() const;
  BSTR Data() const;

  bool operator==(const TZStringAdapterProxy& other) const;
  bool operator!=(const TZStringAdapterProxy& other) const { return !(*this == other); }

  // A new adapter made from NUL-terminated UTF-8 text, holding one reference.
  static ATL::CComPtr<IStringAdapter> New(const char* utf8);

 private:
  ATL::CComPtr<IStringAdapter> adapter_;
};

}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_STRING_ADAPTER_H_
