// Canonical form of a key: UTF-8 text up to the key's first NUL. Wide keys
// (the converters' field names) are ASCII almost always and are narrowed on
// the stack without an allocation.
#ifndef TZ_PLATFORM_DATA_KEY_TEXT_H_
#define TZ_PLATFORM_DATA_KEY_TEXT_H_

#include <cstring>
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
    std::size_t n = 0;
    bool ascii = true;
    for (; key[n] != 0; ++n) {
      if (static_cast<unsigned>(key[n]) >= 0x80) ascii = false;
      if (ascii && n < sizeof(inline_)) inline_[n] = static_cast<char>(key[n]);
    }
    if (ascii && n <= sizeof(inline_)) {
      view_ = std::string_view(inline_, n);
    } else {
      Base::AppendWideAsUtf8(key, n, &heap_);
      view_ = heap_;
    }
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
