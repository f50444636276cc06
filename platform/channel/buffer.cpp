/*
 * Copies bytes into a counted heap object and lets a proxy hold one reference to it. The creator's
 * reference can pass through InnerBuffer() into a proxy, whose destructor then releases it.
 */
#include "platform/channel/buffer.h"

#include <cstring>
#include <memory>

#include "platform/atl/ref_counted.h"

namespace UtilTZ {
namespace Base {

namespace {

class HeapBuffer final
    : public ATL::RefCounted<HeapBuffer, IBuffer, ATL::DeleteObject, IID_IBuffer> {
 public:
  HeapBuffer(const void* data, std::size_t length)
      : bytes_(new unsigned char[length == 0 ? 1 : length]), length_(length) {
    if (length != 0) std::memcpy(bytes_.get(), data, length);
  }

  const unsigned char* STDMETHODCALLTYPE GetData() override { return bytes_.get(); }
  std::size_t STDMETHODCALLTYPE GetLength() override { return length_; }

 private:
  // DeleteObject needs friendship to reach the private destructor, which keeps other code from
  // deleting a buffer that still has references.
  friend ATL::DeleteObject;
  ~HeapBuffer() = default;

  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t length_;
};

}  // namespace

IBuffer* CreateBuffer(const void* data, std::size_t length) { return new HeapBuffer(data, length); }

TZBufferProxy::~TZBufferProxy() {
  if (buffer_ != nullptr) buffer_->Release();
}

const unsigned char* TZBufferProxy::GetData() const {
  return buffer_ != nullptr ? buffer_->GetData() : nullptr;
}

std::size_t TZBufferProxy::Length() const { return buffer_ != nullptr ? buffer_->GetLength() : 0; }

}  // namespace Base
}  // namespace UtilTZ
