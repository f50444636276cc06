// Canonical form of a key: UTF-8 text up to the key's first NUL. Wide keys
// (the converters' field names) are ASCII almost always and are narrowed on
// the stack without an allocation.
#ifndef TZ_PLATFORM_DATA_KEY_TEXT_H_
#define TZ_PLATFORM_DATA_KEY_TEXT_H_

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/channel/text_conversion.h"

namespace UtilTZ {
namespace Data {
namespace internal {

class KeyText {
 public:
  explicit KeyText(const char* key)
      : view_(key == nullptr ? std::string_view() : std::string_view(key)) {}

  explicit KeyText(const wchar_t* key) {
    if (key == nullptr) return;
    // One pass finds the end, narrows and tests for ASCII: every key of a
    // page conversion comes through here, and field names are short. Two
    // characters a round halve the loop's own work.
    std::size_t n = 0;
    std::uint32_t bits = 0;
    while (n + 2 <= sizeof(inline_) && key[n] != 0 && key[n + 1] != 0) {
      bits |= static_cast<std::uint32_t>(key[n]) | static_cast<std::uint32_t>(key[n + 1]);
      inline_[n] = static_cast<char>(key[n]);
      inline_[n + 1] = static_cast<char>(key[n + 1]);
      n += 2;
    }
    if (n < sizeof(inline_) && key[n] != 0) {  // an odd last character
      bits |= static_cast<std::uint32_t>(key[n]);
      inline_[n] = static_cast<char>(key[n]);
      ++n;
    }
    if (key[n] == 0 && bits < 0x80) {
      view_ = std::string_view(inline_, n);
      return;
    }
    n += std::wcslen(key + n);
    Base::AppendWideAsUtf8(key, n, &heap_);
    view_ = heap_;
  }

  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;

  std::string_view view() const { return view_; }

 private:
  char inline_[64];
  std::string heap_;
  std::string_view view_;
};

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_KEY_TEXT_H_
