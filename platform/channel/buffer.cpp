#include "platform/channel/buffer.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace UtilTZ {
namespace Base {

namespace {

class HeapBuffer final : public IBuffer {
 public:
  HeapBuffer(const void* data, std::size_t length)
      : bytes_(new unsigned char[length == 0 ? 1 : length]), length_(length) {
    if (length != 0) std::memcpy(bytes_.get(), data, length);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBuffer) {
      *object = static_cast<IBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  const unsigned char* STDMETHODCALLTYPE GetData() override { return bytes_.get(); }
  std::size_t STDMETHODCALLTYPE GetLength() override { return length_; }

 private:
  ~HeapBuffer() = default;

  std::atomic<ULONG> refs_{1};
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
