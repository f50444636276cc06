// ATL::CComPtr<T>: owner of one counted reference to a COM interface.
//
// Construction from a raw pointer adds a reference; destruction and Release()
// drop it. Attach() takes over a reference without adding one; Detach() hands
// it out. operator& releases what is held and gives the address for an
// out-parameter that returns a new reference.
//
// Thread-safety: a CComPtr is a value; the object it points at counts
// atomically.
#ifndef TZ_PLATFORM_ATL_CCOMPTR_H_
#define TZ_PLATFORM_ATL_CCOMPTR_H_

#include <memory>
#include <utility>

#include "platform/atl/unknown.h"

namespace ATL {

template <typename T>
class CComPtr {
 public:
  CComPtr() noexcept : p(nullptr) {}
  CComPtr(T* raw) noexcept : p(raw) {  // NOLINT: implicit like the class library's
    if (p != nullptr) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* raw) noexcept {
    if (raw != nullptr) raw->AddRef();
    T* old = p;
    p = raw;
    if (old != nullptr) old->Release();
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      T* old = p;
      p = other.p;
      other.p = nullptr;
      if (old != nullptr) old->Release();
    }
    return *this;
  }

  T* operator->() const noexcept { return p; }
  operator T*() const noexcept { return p; }
  T** operator&() noexcept {
    Release();
    return &p;
  }
  bool operator!() const noexcept { return p == nullptr; }

  void Release() noexcept {
    T* old = p;
    p = nullptr;
    if (old != nullptr) old->Release();
  }
  void Attach(T* raw) noexcept {
    T* old = p;
    p = raw;
    if (old != nullptr) old->Release();
  }
  T* Detach() noexcept {
    T* raw = p;
    p = nullptr;
    return raw;
  }

  T* p;
};

}  // namespace ATL

#endif  // TZ_PLATFORM_ATL_CCOMPTR_H_
