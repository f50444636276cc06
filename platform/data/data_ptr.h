// Handles of data tree nodes, node generators and key-list proxies.
//
// TZDataPtr holds one counted reference to a node, or nothing. operator! is
// true and the ITZData conversion null when it holds nothing. Visitor() is
// the inner pointer: its address is the out-parameter of node getters and
// Clone, its value is what a setter attaches.
//
// TZObjectDataGenerator::New and TZArrayDataGenerator::New return a handle
// of a new empty node (an empty handle only when tests make creation fail).
//
// Thread-safety: a handle is a value for one thread at a time; the node
// behind it may be shared (see data_node.h).
#ifndef TZ_PLATFORM_DATA_DATA_PTR_H_
#define TZ_PLATFORM_DATA_DATA_PTR_H_

#include "platform/data/data_node.h"

namespace UtilTZ {
namespace Data {

class TZDataPtr {
 public:
  TZDataPtr() noexcept : p_(nullptr) {}
  // Shares `node` (adds a reference).
  explicit TZDataPtr(ITZDataVisitor* node) noexcept : p_(node) {
    if (p_ != nullptr) p_->AddRef();
  }
  TZDataPtr(const TZDataPtr& other) noexcept : TZDataPtr(other.p_) {}
  TZDataPtr(TZDataPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~TZDataPtr() { Reset(); }

  TZDataPtr& operator=(const TZDataPtr& other) noexcept {
    if (other.p_ != nullptr) other.p_->AddRef();
    ITZDataVisitor* old = p_;
    p_ = other.p_;
    if (old != nullptr) old->Release();
    return *this;
  }
  TZDataPtr& operator=(TZDataPtr&& other) noexcept {
    if (this != &other) {
      ITZDataVisitor* old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      if (old != nullptr) old->Release();
    }
    return *this;
  }

  bool operator!() const noexcept { return p_ == nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  operator ITZData*() const noexcept { return p_ != nullptr ? p_->AsData() : nullptr; }
  ITZData* operator->() const noexcept { return p_->AsData(); }

  ITZDataVisitor*& Visitor() noexcept { return p_; }
  ITZDataVisitor* Visitor() const noexcept { return p_; }

  void Reset() noexcept {
    ITZDataVisitor* old = p_;
    p_ = nullptr;
    if (old != nullptr) old->Release();
  }
  // Takes over one reference without adding one.
  void Attach(ITZDataVisitor* node) noexcept {
    ITZDataVisitor* old = p_;
    p_ = node;
    if (old != nullptr) old->Release();
  }

  // Same node (or both empty).
  bool operator==(const TZDataPtr& other) const noexcept { return p_ == other.p_; }
  bool operator!=(const TZDataPtr& other) const noexcept { return p_ != other.p_; }

 private:
  ITZDataVisitor* p_;
};

struct TZObjectDataGenerator {
  static TZDataPtr New();
};

struct TZArrayDataGenerator {
  static TZDataPtr New();
};

class TZDataKeyVectorProxy {
 public:
  TZDataKeyVectorProxy() = default;
  TZDataKeyVectorProxy(const TZDataKeyVectorProxy&) = delete;
  TZDataKeyVectorProxy& operator=(const TZDataKeyVectorProxy&) = delete;
  ~TZDataKeyVectorProxy() { Reset(); }

  ITZDataKeyVector*& Visitor() noexcept { return keys_; }
  // 0 when no key list was given.
  UINT Length() const { return keys_ != nullptr ? keys_->Length() : 0; }
  HRESULT GetKey(UINT index, IStringAdapter** key) const {
    return keys_ != nullptr ? keys_->GetKey(index, key) : E_BOUNDS;
  }
  void Reset() noexcept {
    if (keys_ != nullptr) keys_->Release();
    keys_ = nullptr;
  }

 private:
  ITZDataKeyVector* keys_ = nullptr;
};

}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_DATA_PTR_H_
