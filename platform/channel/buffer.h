// Byte buffers of the channel base.
//
// IBuffer is a counted, immutable block of bytes (a response body, say).
// TZBufferProxy owns one reference to an IBuffer: it starts empty, its
// InnerBuffer() is the out-parameter through which a producer hands it a
// buffer, and its bytes stay valid until the proxy is destroyed.
//
// Thread-safety: an IBuffer never changes after it is made, so any thread may
// read it; references are counted atomically. A proxy is a value.
#ifndef TZ_PLATFORM_CHANNEL_BUFFER_H_
#define TZ_PLATFORM_CHANNEL_BUFFER_H_

#include <cstddef>

#include "platform/atl/unknown.h"

namespace UtilTZ {
namespace Base {

// {6A1C2F3E-5B7D-4E21-9C0A-3F8B2D4E6A11}
inline constexpr IID IID_IBuffer = {
    0x6A1C2F3E, 0x5B7D, 0x4E21, {0x9C, 0x0A, 0x3F, 0x8B, 0x2D, 0x4E, 0x6A, 0x11}};

class IBuffer : public IUnknown {
 public:
  virtual const unsigned char* STDMETHODCALLTYPE GetData() = 0;
  virtual std::size_t STDMETHODCALLTYPE GetLength() = 0;
};

// A new buffer holding a copy of `length` bytes at `data`, with one
// reference owned by the caller. Never null (allocation failure throws).
IBuffer* CreateBuffer(const void* data, std::size_t length);

class TZBufferProxy {
 public:
  TZBufferProxy() = default;
  ~TZBufferProxy();
  TZBufferProxy(const TZBufferProxy&) = delete;
  TZBufferProxy& operator=(const TZBufferProxy&) = delete;

  // The held buffer pointer; its address is an out-parameter that hands
  // over one reference. Assign only into an empty proxy.
  IBuffer*& InnerBuffer() { return buffer_; }

  // The bytes (null when no buffer was given) and their count (0 then).
  const unsigned char* GetData() const;
  std::size_t Length() const;

 private:
  IBuffer* buffer_ = nullptr;
};

}  // namespace Base
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_CHANNEL_BUFFER_H_
