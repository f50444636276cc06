// RefCounted: IUnknown written once for the platform's own objects, and
// ReplaceOut, the hand-over of a new reference through an out-pointer.
//
// A class Derived implements Interface (an IUnknown) by deriving from
// RefCounted<Derived, Interface, Destroyer, kIids...>:
//   - the count starts at 1, the creator's reference, taken without AddRef;
//   - AddRef adds 1 and returns the new count. Relaxed: a new reference is
//     made from one already held, so it orders nothing;
//   - Release subtracts 1 and returns the new count; at 0 it ends the object
//     with Destroyer::Destroy(Derived*). Acquire-release: the last Release
//     sees every write made through the other references before it;
//   - QueryInterface answers E_POINTER for a null out-pointer (the id is not
//     read); for IID_IUnknown (tested first) and each of kIids it writes the
//     object as Interface* and adds a reference (S_OK); otherwise it writes
//     null and answers E_NOINTERFACE.
// Destroyer says how the object ends: DeleteObject (`delete`) unless the
// object was made otherwise. It must be a friend of Derived when Derived's
// destructor is private. Derived may also drop a reference that it holds to
// another object of its class with DropReference, which ends nothing: when
// that was the last reference, the caller has the object to end itself (so
// that objects which hold others can end a whole graph of them in a loop
// instead of a nest of Destroy calls).
//
// ReplaceOut(out, fresh) writes `fresh` (whose reference passes to the
// caller) to *out and then releases the reference *out held before, if any:
// the caller's old object is let go only once the new one is in place.
//
// Thread-safety: AddRef and Release from any thread; the object is destroyed
// on the thread whose Release brings the count to 0.
#ifndef TZ_PLATFORM_ATL_REF_COUNTED_H_
#define TZ_PLATFORM_ATL_REF_COUNTED_H_

#include <atomic>

#include "platform/atl/unknown.h"
#include "platform/atl/win_types.h"

namespace ATL {

// Ends an object made with `new`.
struct DeleteObject {
  template <typename T>
  static void Destroy(T* object) {
    delete object;
  }
};

template <typename Derived, typename Interface, typename Destroyer, const IID&... kIids>
class RefCounted : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || ((riid == kIids) || ...)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) Destroyer::Destroy(static_cast<Derived*>(this));
    return left;
  }

 protected:
  RefCounted() = default;
  ~RefCounted() = default;

  // Release without the end: true when the count reached 0, and then the
  // object is the caller's to end (with what Destroyer would do).
  static bool DropReference(Derived* object) noexcept {
    RefCounted* const counted = object;
    return counted->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

namespace internal {
template <typename T>
struct OutType {
  using type = T;
};
}  // namespace internal

// `T` comes from the out-pointer alone: `fresh` converts to it.
template <typename T>
void ReplaceOut(T** out, typename internal::OutType<T>::type* fresh) noexcept {
  T* old = *out;
  *out = fresh;
  if (old != nullptr) old->Release();
}

}  // namespace ATL

#endif  // TZ_PLATFORM_ATL_REF_COUNTED_H_
