#include "platform/data/string_adapter.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "platform/atl/ref_counted.h"
#include "platform/channel/text_conversion.h"
#include "platform/data/block_pool.h"
#include "platform/data/live_counts.h"

namespace UtilTZ {
namespace Data {

namespace {

class StringAdapter;

// Ends an adapter, which was made in one block with its characters.
struct DestroyInPlace {
  static void Destroy(StringAdapter* adapter);
};

// One allocation per string: the object header, then a BSTR laid out in
// place (its 4-byte byte-length prefix directly before the characters, and a
// NUL after them). GetBSTR hands out a pointer into the block, which lives as
// long as the adapter.
class StringAdapter final
    : public ATL::RefCounted<StringAdapter, IStringAdapter, DestroyInPlace, IID_IStringAdapter> {
 public:
  static StringAdapter* Make(const wchar_t* text, std::size_t length) {
    const std::size_t bytes = BlockBytes(length);
    void* block = internal::AllocateBlock(bytes);
    auto* adapter = new (block) StringAdapter(static_cast<std::uint32_t>(length));
    wchar_t* chars = adapter->Chars();
    if (length != 0) std::memcpy(chars, text, length * sizeof(wchar_t));
    chars[length] = 0;
    return adapter;
  }

  // Makes the characters in place from UTF-8 text when it is all ASCII, in
  // one pass that widens and tests every byte together (most protocol
  // strings are ASCII, and a page holds tens of thousands); null when it is
  // not, for the caller to decode.
  static StringAdapter* MakeIfAscii(const char* text, std::size_t length) {
    const std::size_t bytes = BlockBytes(length);
    void* block = internal::AllocateBlock(bytes);
    auto* chars = reinterpret_cast<wchar_t*>(static_cast<char*>(block) + sizeof(StringAdapter));
    if (WidenAscii(text, length, chars) >= 0x80) {
      internal::FreeBlock(block, bytes);
      return nullptr;
    }
    chars[length] = 0;
    return new (block) StringAdapter(static_cast<std::uint32_t>(length));
  }

  // The block of an adapter of `length` characters: header, characters, NUL.
  static std::size_t BlockBytes(std::size_t length) {
    return sizeof(StringAdapter) + (length + 1) * sizeof(wchar_t);
  }
  std::size_t BlockBytes() const { return BlockBytes(byteLength_ / sizeof(wchar_t)); }

  BSTR STDMETHODCALLTYPE GetBSTR() override { return Chars(); }
  UINT STDMETHODCALLTYPE GetLength() override { return byteLength_ / sizeof(wchar_t); }

  // Widens each byte to a wide character and returns the bytes or-ed
  // together (0x80 or more when any was not ASCII). The pointers do not
  // overlap, and the loop has no early exit, so that the compiler handles
  // many bytes at once.
  static unsigned WidenAscii(const char* __restrict text, std::size_t length,
                             wchar_t* __restrict out) {
    unsigned bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned byte = static_cast<unsigned char>(text[i]);
      bits |= byte;
      out[i] = static_cast<wchar_t>(byte);
    }
    return bits;
  }

 private:
  explicit StringAdapter(std::uint32_t length)
      : byteLength_(static_cast<std::uint32_t>(length * sizeof(wchar_t))) {
    internal::CountString(+1);
  }
  friend DestroyInPlace;
  ~StringAdapter() { internal::CountString(-1); }

  wchar_t* Chars() { return reinterpret_cast<wchar_t*>(this + 1); }

  // The BSTR prefix: must be the last member, directly before the characters.
  std::uint32_t byteLength_;
};

void DestroyInPlace::Destroy(StringAdapter* adapter) {
  const std::size_t bytes = adapter->BlockBytes();
  adapter->~StringAdapter();
  internal::FreeBlock(adapter, bytes);
}

static_assert(sizeof(StringAdapter) % alignof(wchar_t) == 0, "characters follow the header");
static_assert(sizeof(StringAdapter) == 16, "the byte-length prefix ends the header");

}  // namespace

// The most characters a BSTR can hold: its prefix is a 32-bit byte count.
// The adapter's block is freed by the size that prefix gives back, so a
// longer text must not wrap it.
constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max() / sizeof(wchar_t);

IStringAdapter* CreateStringAdapterUtf8(const char* text, std::size_t length) {
  if (text == nullptr) length = 0;
  // UTF-8 never decodes to more characters than it has bytes.
  if (length > kMaxLength) return nullptr;
  // ASCII text (nearly all) is widened straight into the adapter's block.
  if (StringAdapter* ascii = StringAdapter::MakeIfAscii(text, length)) return ascii;
  // Short other text is decoded on the stack, so that the adapter, sized to
  // the decoded characters, is its only heap block.
  constexpr std::size_t kOnStack = 512;
  if (length <= kOnStack) {
    wchar_t wide[kOnStack];
    return StringAdapter::Make(wide, Base::DecodeUtf8(text, length, wide));
  }
  std::unique_ptr<wchar_t[]> wide(new wchar_t[length]);
  return StringAdapter::Make(wide.get(), Base::DecodeUtf8(text, length, wide.get()));
}

IStringAdapter* CreateStringAdapterWide(const wchar_t* text, std::size_t length) {
  if (text == nullptr) length = 0;
  if (length > kMaxLength) return nullptr;
  return StringAdapter::Make(text, length);
}

TZStringAdapterProxy::TZStringAdapterProxy(const char* utf8) {
  if (utf8 == nullptr) return;
  adapter_.Attach(CreateStringAdapterUtf8(utf8, std::strlen(utf8)));
}

TZStringAdapterProxy::TZStringAdapterProxy(const wchar_t* wide) {
  if (wide == nullptr) return;
  adapter_.Attach(CreateStringAdapterWide(wide, std::wcslen(wide)));
}

TZStringAdapterProxy::TZStringAdapterProxy(const wchar_t* wide, std::size_t length) {
  adapter_.Attach(CreateStringAdapterWide(wide, length));
}

TZStringAdapterProxy::TZStringAdapterProxy(IStringAdapter* adapter) : adapter_(adapter) {}

UINT TZStringAdapterProxy::Size() const {
  return adapter_.p != nullptr ? adapter_.p->GetLength() : 0;
}

const wchar_t* TZStringAdapterProxy::ToCString() const {
  return adapter_.p != nullptr ? adapter_.p->GetBSTR() : L"";
}

BSTR TZStringAdapterProxy::Data() const {
  return adapter_.p != nullptr ? adapter_.p->GetBSTR() : nullptr;
}

bool TZStringAdapterProxy::operator==(const TZStringAdapterProxy& other) const {
  if (adapter_.p == other.adapter_.p) return true;
  if (adapter_.p == nullptr || other.adapter_.p == nullptr) return false;
  const UINT length = adapter_.p->GetLength();
  if (length != other.adapter_.p->GetLength()) return false;
  return std::wmemcmp(adapter_.p->GetBSTR(), other.adapter_.p->GetBSTR(), length) == 0;
}

ATL::CComPtr<IStringAdapter> TZStringAdapterProxy::New(const char* utf8) {
  ATL::CComPtr<IStringAdapter> made;
  made.Attach(CreateStringAdapterUtf8(utf8, utf8 == nullptr ? 0 : std::strlen(utf8)));
  return made;
}

}  // namespace Data
}  // namespace UtilTZ
