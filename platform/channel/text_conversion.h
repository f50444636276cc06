// Text conversion between UTF-8 and the platform's wide text.
//
// The platform's "UTF-16" text is held in wchar_t, which is 32 bits here:
// one wide character per code point. A valid surrogate pair found in wide
// input is still combined into its code point.
//
// Invalid input never crashes and never cuts the rest of the text: a
// malformed UTF-8 sequence (each maximal invalid subpart), an encoded
// surrogate, an overlong form, a lone surrogate in wide text and a value past
// U+10FFFF all become U+FFFD.
//
// The pointer forms stop at the first NUL; the (pointer, length) forms
// convert exactly `length` units, NULs included. A null pointer is empty text.
//
// Thread-safety: pure functions.
#ifndef TZ_PLATFORM_CHANNEL_TEXT_CONVERSION_H_
#define TZ_PLATFORM_CHANNEL_TEXT_CONVERSION_H_

#include <cstddef>
#include <string>

namespace UtilTZ {
namespace Base {

std::wstring Utf8ToUtf16(const char* text);
std::wstring Utf8ToUtf16(const char* text, std::size_t length);
std::string Utf16ToUtf8(const wchar_t* text);
std::string Utf16ToUtf8(const wchar_t* text, std::size_t length);

// Appending forms, for callers that reuse a buffer.
void AppendUtf8AsWide(const char* text, std::size_t length, std::wstring* out);
void AppendWideAsUtf8(const wchar_t* text, std::size_t length, std::string* out);

// Decodes `length` bytes of UTF-8 into `out`, which has room for `length`
// wide characters (each character takes at least one byte, so no more are
// ever needed), and returns how many it wrote.
std::size_t DecodeUtf8(const char* text, std::size_t length, wchar_t* out);

}  // namespace Base
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_CHANNEL_TEXT_CONVERSION_H_
