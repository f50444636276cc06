// Test support: COM objects whose references are booked in a ledger that
// outlives them, so that a test can tell who still holds a reference and
// whether the object is gone.
//
// An object starts with one reference (its creator's). Ledger::Held() is the
// number of references still held; Ledger::destroyed turns true when the last
// one is released.
//
// Thread-safety: the ledger counts atomically; objects may be released from
// any thread.
#ifndef TZ_TESTS_PLATFORM_COUNTED_OBJECT_H_
#define TZ_TESTS_PLATFORM_COUNTED_OBJECT_H_

#include <atomic>
#include <memory>

#include "platform/atl/unknown.h"

namespace tztest {

struct Ledger {
  std::atomic<int> addRefs{0};
  std::atomic<int> releases{0};
  std::atomic<bool> destroyed{false};

  int Held() const { return 1 + addRefs.load() - releases.load(); }
};

// Implements IUnknown for `Interface`, answering IID_IUnknown and `iid`.
template <typename Interface>
class Counted : public Interface {
 public:
  explicit Counted(const IID& iid) : iid_(iid), ledger_(std::make_shared<Ledger>()) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid_) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ledger_->addRefs.fetch_add(1);
    return refs_.fetch_add(1) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    ledger_->releases.fetch_add(1);
    if (left == 0) {
      ledger_->destroyed.store(true);
      delete this;
    }
    return left;
  }

  const std::shared_ptr<Ledger>& ledger() const { return ledger_; }

 protected:
  virtual ~Counted() = default;

 private:
  const IID iid_;
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<Ledger> ledger_;
};

// {9D3E0A51-0B7C-4C2E-8F11-2A3B4C5D6E7F}: a plain counted object for tests.
inline constexpr IID IID_ITestThing = {
    0x9D3E0A51, 0x0B7C, 0x4C2E, {0x8F, 0x11, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F}};

struct ITestThing : IUnknown {};

class TestThing final : public Counted<ITestThing> {
 public:
  TestThing() : Counted<ITestThing>(IID_ITestThing) {}
};

}  // namespace tztest

#endif  // TZ_TESTS_PLATFORM_COUNTED_OBJECT_H_
