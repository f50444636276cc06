// UtilTZ::Base::UnknownObjectImpl<I>: the IUnknown half of an object that
// implements one counted interface I (itself derived from IUnknown).
//
// Contract:
//   - A new object has count 1; its creator owns that reference without
//     calling AddRef and gives it up with Release.
//   - AddRef and Release return the new count; the Release that brings the
//     count to 0 destroys the object through its virtual destructor.
//   - QueryInterface answers IID_IUnknown and the id of I (InterfaceTraits<I>,
//     which every I must specialise) with the object itself and one more
//     reference; any other id with E_NOINTERFACE and a null out-value; a null
//     out-pointer with E_POINTER.
//   - Only derived classes are made, and an object ends only through Release:
//     constructor and destructor are protected.
//   - For derived classes that keep references of their own (never virtual,
//     so the table below is unchanged): TryAddRefUnlessZero adds a reference
//     only while the count is above 0, never to an object whose destruction
//     has begun; ReleaseUnlessLast gives one up only when it is not the last
//     (the last one goes through Release); DropReference gives one up and
//     returns the count left without destroying anything, for a derived
//     Release that ends the object itself; RefCount reads the count.
//
// Table of virtual operations: QueryInterface, AddRef, Release, the
// operations of I (left to the derived class), the destructor.
//
// Thread-safety: the count changes by atomic read-modify-write operations
// with full ordering, so AddRef and Release may come from any thread; the
// object is destroyed on the thread whose Release brings the count to 0.
#ifndef TZ_MODEL_UNKNOWN_OBJECT_IMPL_H_
#define TZ_MODEL_UNKNOWN_OBJECT_IMPL_H_

#include <atomic>
#include <cstdint>

#include "platform/atl/unknown.h"

namespace UtilTZ {
namespace Base {

// The interface id that QueryInterface answers for I. Specialise with
//   static const IID& Id();
template <typename I>
struct InterfaceTraits;

template <typename I>
class UnknownObjectImpl : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, InterfaceTraits<I>::Id())) {
      *object = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(m_refCount.fetch_add(1, std::memory_order_seq_cst) + 1);
  }

  ULONG STDMETHODCALLTYPE Release() override {
    // The result comes from this call's own decrement: once another thread's
    // Release may have run, the object must not be read again.
    const std::int32_t left = m_refCount.fetch_sub(1, std::memory_order_seq_cst) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  UnknownObjectImpl() : m_refCount(1) {}

  bool TryAddRefUnlessZero() {
    std::int32_t count = m_refCount.load(std::memory_order_seq_cst);
    while (count > 0) {
      if (m_refCount.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst)) {
        return true;
      }
    }
    return false;
  }

  bool ReleaseUnlessLast() {
    std::int32_t count = m_refCount.load(std::memory_order_seq_cst);
    while (count > 1) {
      if (m_refCount.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst)) {
        return true;
      }
    }
    return false;
  }

  std::int32_t DropReference() { return m_refCount.fetch_sub(1, std::memory_order_seq_cst) - 1; }

  std::int32_t RefCount() const { return m_refCount.load(std::memory_order_seq_cst); }
  virtual ~UnknownObjectImpl() {}

  UnknownObjectImpl(const UnknownObjectImpl&) = delete;
  UnknownObjectImpl& operator=(const UnknownObjectImpl&) = delete;

 private:
  std::atomic<std::int32_t> m_refCount;
};

}  // namespace Base
}  // namespace UtilTZ

#endif  // TZ_MODEL_UNKNOWN_OBJECT_IMPL_H_
