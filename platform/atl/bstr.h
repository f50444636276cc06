// OLE Automation strings (BSTR).
//
// A BSTR points at wide characters preceded by a 32-bit prefix that counts the
// string's bytes (not characters) and followed by a NUL character that the
// prefix does not count. Embedded NULs are part of the string. A null BSTR is
// a valid, empty string for every function here.
//
// wchar_t is 32 bits on this platform, so SysStringLen is the byte length
// divided by four (rounded down).
//
// Thread-safety: every function may be called from any thread.
#ifndef TZ_PLATFORM_ATL_BSTR_H_
#define TZ_PLATFORM_ATL_BSTR_H_

#include "platform/atl/win_types.h"

typedef wchar_t OLECHAR;
typedef OLECHAR* BSTR;

// A copy of `text` up to its terminating NUL; null for a null `text` or when
// the allocation fails.
BSTR SysAllocString(const OLECHAR* text);
// `length` characters copied from `text` (which may hold NULs); when `text`
// is null the characters are zero. Null when the allocation fails.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `length` bytes copied from `bytes`; when `bytes` is null the bytes are
// zero. Null when the allocation fails.
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
void SysFreeString(BSTR text);

#endif  // TZ_PLATFORM_ATL_BSTR_H_
