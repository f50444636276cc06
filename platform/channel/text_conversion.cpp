/*
 * Converts text by walking the input once and turning each sequence into one code point, with
 * U+FFFD in place of what is malformed. DecodeOne reads the UTF-8 side and PutUtf8 writes it; the
 * appending functions and DecodeUtf8 loop over them, with a short cut for ASCII. The
 * string-returning forms only measure the text and call an appending form on an empty string. No
 * state is kept between calls, so a sequence split over two calls is not joined.
 */
#include "platform/channel/text_conversion.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace UtilTZ {
namespace Base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one code point at `in` (with `left` bytes available) and returns
// the number of bytes consumed. Follows the "maximal subpart" rule: an
// invalid sequence consumes only the bytes that could have begun a valid one.
std::size_t DecodeOne(const unsigned char* in, std::size_t left, char32_t* out) {
  // `left` must be at least 1, as the lead byte is read before `left` is looked at; the callers'
  // loops see to that.
  const unsigned char lead = in[0];
  if (lead < 0x80) {
    *out = lead;
    return 1;
  }
  std::size_t need;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  // C0 and C1 are left out: they could only begin overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    *out = kReplacement;
    return 1;
  }
  std::size_t used = 1;
  for (std::size_t i = 0; i < need; ++i) {
    // Text that ends inside a sequence gives one U+FFFD for the whole stub: E2 82 at the end
    // consumes both bytes.
    if (used >= left) {
      *out = kReplacement;
      return used;
    }
    const unsigned char byte = in[used];
    // For ED A0 80 the second byte is above 9F, so only ED is consumed; A0 and 80 then fail as
    // lead bytes, giving three U+FFFD in all.
    const bool ok = (i == 0) ? (byte >= low && byte <= high) : IsContinuation(byte);
    if (!ok) {
      *out = kReplacement;
      return used;
    }
    // E2 82 AC: 0x2, then 0x82, then 0x20AC.
    value = (value << 6) | (byte & 0x3F);
    ++used;
  }
  *out = value;
  return used;
}

// Expects a value already checked by the caller: a surrogate or a value past U+10FFFF would be
// encoded as it stands. U+20AC gives E2 82 AC.
void PutUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

void AppendUtf8AsWide(const char* text, std::size_t length, std::wstring* out) {
  if (text == nullptr) return;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  // An upper bound, since each decoded character uses up at least one byte.
  out->reserve(out->size() + length);
  std::size_t i = 0;
  while (i < length) {
    // ASCII runs are the common case: copy them without decoding.
    if (in[i] < 0x80) {
      out->push_back(static_cast<wchar_t>(in[i]));
      ++i;
      continue;
    }
    char32_t cp;
    i += DecodeOne(in + i, length - i, &cp);
    out->push_back(static_cast<wchar_t>(cp));
  }
}

std::size_t DecodeUtf8(const char* text, std::size_t length, wchar_t* out) {
  if (text == nullptr) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < length) {
    if (in[i] < 0x80) {
      out[written++] = static_cast<wchar_t>(in[i]);
      ++i;
      continue;
    }
    char32_t cp;
    i += DecodeOne(in + i, length - i, &cp);
    out[written++] = static_cast<wchar_t>(cp);
  }
  return written;
}

void AppendWideAsUtf8(const wchar_t* text, std::size_t length, std::string* out) {
  if (text == nullptr) return;
  out->reserve(out->size() + length);
  for (std::size_t i = 0; i < length; ++i) {
    // Made unsigned first, so that a negative wchar_t lands above 0x10FFFF and is replaced.
    const auto unit = static_cast<std::uint32_t>(text[i]);
    if (unit < 0x80) {
      out->push_back(static_cast<char>(unit));
      continue;
    }
    char32_t cp = unit;
    if (IsHighSurrogate(unit)) {
      if (i + 1 < length && IsLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) {
        // D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
        // Skips the low half, which would otherwise be read again as a lone surrogate.
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (IsLowSurrogate(unit) || unit > 0x10FFFF) {
      cp = kReplacement;
    }
    PutUtf8(cp, out);
  }
}

std::wstring Utf8ToUtf16(const char* text, std::size_t length) {
  std::wstring out;
  AppendUtf8AsWide(text, length, &out);
  return out;
}

std::wstring Utf8ToUtf16(const char* text) {
  // Null is tested here because strlen may not be given a null pointer.
  return Utf8ToUtf16(text, text == nullptr ? 0 : std::strlen(text));
}

std::string Utf16ToUtf8(const wchar_t* text, std::size_t length) {
  std::string out;
  AppendWideAsUtf8(text, length, &out);
  return out;
}

std::string Utf16ToUtf8(const wchar_t* text) {
  return Utf16ToUtf8(text, text == nullptr ? 0 : std::wcslen(text));
}

}  // namespace Base
}  // namespace UtilTZ
