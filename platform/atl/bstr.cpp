#include "platform/atl/bstr.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Layout of one allocation: [8-byte header whose last 4 bytes hold the byte
// length][string bytes][one zero wchar_t]. The 8-byte header keeps the
// characters 8-byte aligned.
constexpr std::size_t kHeader = 8;

std::atomic<unsigned> g_failures{0};

bool ShouldFail() {
  unsigned pending = g_failures.load(std::memory_order_relaxed);
  while (pending != 0) {
    if (g_failures.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

char* Base(BSTR text) { return reinterpret_cast<char*>(text) - kHeader; }

BSTR Allocate(const void* bytes, UINT byteLength) {
  if (ShouldFail()) return nullptr;
  const std::size_t total = kHeader + std::size_t{byteLength} + sizeof(OLECHAR) * 2;
  char* block = static_cast<char*>(std::malloc(total));
  if (block == nullptr) return nullptr;
  std::uint32_t prefix = byteLength;
  std::memset(block, 0, kHeader);
  std::memcpy(block + kHeader - sizeof(prefix), &prefix, sizeof(prefix));
  char* data = block + kHeader;
  if (bytes != nullptr) {
    std::memcpy(data, bytes, byteLength);
  } else {
    std::memset(data, 0, byteLength);
  }
  // Terminating zeros; a byte length that is no multiple of the character
  // size still ends in a whole NUL character.
  std::memset(data + byteLength, 0, sizeof(OLECHAR) * 2);
  return reinterpret_cast<BSTR>(data);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) return nullptr;
  return Allocate(text, static_cast<UINT>(length * sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
  if (length > std::numeric_limits<UINT>::max() - kHeader - 16) return nullptr;
  return Allocate(bytes, length);
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(text) - sizeof(prefix), sizeof(prefix));
  return prefix;
}

UINT SysStringLen(BSTR text) { return static_cast<UINT>(SysStringByteLen(text) / sizeof(OLECHAR)); }

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(Base(text));
}

namespace tzplatform {
namespace testing {

void FailNextBstrAllocations(unsigned count) { g_failures.store(count); }

}  // namespace testing
}  // namespace tzplatform
