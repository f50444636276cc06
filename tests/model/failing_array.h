// Test support: an array node whose changes can run out of memory, which
// the stand-in's arrays never do when an element is replaced or removed.
//
// FailingArray forwards every operation to a real array node. Its changes
// (SetChildAt, SetStringAt, AppendChild, RemoveAt) are counted from 0; the
// changes whose number `fails` picks fail, leaving the array as it was, by
// throwing std::bad_alloc or by returning E_OUTOFMEMORY.
//
// The object lives on the test's stack: its count is kept but never deletes
// it. Thread-safety: one thread at a time.
#ifndef TZ_TESTS_MODEL_FAILING_ARRAY_H_
#define TZ_TESTS_MODEL_FAILING_ARRAY_H_

#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include "platform/data/data_node.h"
#include "platform/data/data_ptr.h"

namespace tzmodeltest {

class FailingArray final : public UtilTZ::Data::ITZData {
 public:
  enum class Failure { Throw, Result };

  FailingArray(UtilTZ::Data::TZDataPtr inner, Failure failure,
               std::function<bool(unsigned change)> fails)
      : inner_(std::move(inner)), failure_(failure), fails_(std::move(fails)) {}

  // Whether a change failed.
  bool Failed() const { return failed_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == UtilTZ::Data::IID_ITZDataVisitor ||
        riid == UtilTZ::Data::IID_ITZData) {
      *object = static_cast<UtilTZ::Data::ITZData*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  UtilTZ::Data::ITZData* STDMETHODCALLTYPE AsData() override { return this; }

  UtilTZ::Data::TZNodeKind STDMETHODCALLTYPE GetKind() override { return inner_->GetKind(); }
  HRESULT STDMETHODCALLTYPE GetCount(unsigned* count) override { return inner_->GetCount(count); }

  HRESULT STDMETHODCALLTYPE SetChildAt(unsigned index,
                                       UtilTZ::Data::ITZDataVisitor* child) override {
    return Change() ? inner_->SetChildAt(index, child) : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE SetStringAt(unsigned index,
                                        UtilTZ::Data::IStringAdapter* value) override {
    return Change() ? inner_->SetStringAt(index, value) : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE AppendChild(UtilTZ::Data::ITZDataVisitor* child) override {
    return Change() ? inner_->AppendChild(child) : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE RemoveAt(unsigned index) override {
    return Change() ? inner_->RemoveAt(index) : E_OUTOFMEMORY;
  }

  // The rest as the real array does it.
  HRESULT STDMETHODCALLTYPE GetChild(const wchar_t* k, UtilTZ::Data::ITZDataVisitor** c) override {
    return inner_->GetChild(k, c);
  }
  HRESULT STDMETHODCALLTYPE GetChild(const char* k, UtilTZ::Data::ITZDataVisitor** c) override {
    return inner_->GetChild(k, c);
  }
  HRESULT STDMETHODCALLTYPE GetChildAt(unsigned i, UtilTZ::Data::ITZDataVisitor** c) override {
    return inner_->GetChildAt(i, c);
  }
  HRESULT STDMETHODCALLTYPE GetString(const wchar_t* k, UtilTZ::Data::IStringAdapter** v) override {
    return inner_->GetString(k, v);
  }
  HRESULT STDMETHODCALLTYPE GetString(const char* k, UtilTZ::Data::IStringAdapter** v) override {
    return inner_->GetString(k, v);
  }
  HRESULT STDMETHODCALLTYPE GetStringAt(unsigned i, UtilTZ::Data::IStringAdapter** v) override {
    return inner_->GetStringAt(i, v);
  }
  HRESULT STDMETHODCALLTYPE GetBool(const wchar_t* k, bool* v) override {
    return inner_->GetBool(k, v);
  }
  HRESULT STDMETHODCALLTYPE GetBool(const char* k, bool* v) override {
    return inner_->GetBool(k, v);
  }
  HRESULT STDMETHODCALLTYPE GetInt32(const wchar_t* k, int* v) override {
    return inner_->GetInt32(k, v);
  }
  HRESULT STDMETHODCALLTYPE GetInt32(const char* k, int* v) override {
    return inner_->GetInt32(k, v);
  }
  HRESULT STDMETHODCALLTYPE GetInt64(const wchar_t* k, std::int64_t* v) override {
    return inner_->GetInt64(k, v);
  }
  HRESULT STDMETHODCALLTYPE GetInt64(const char* k, std::int64_t* v) override {
    return inner_->GetInt64(k, v);
  }
  HRESULT STDMETHODCALLTYPE GetFloat(const wchar_t* k, float* v) override {
    return inner_->GetFloat(k, v);
  }
  HRESULT STDMETHODCALLTYPE GetFloat(const char* k, float* v) override {
    return inner_->GetFloat(k, v);
  }
  UtilTZ::Data::TZValueType STDMETHODCALLTYPE GetType(const char* k) override {
    return inner_->GetType(k);
  }
  UtilTZ::Data::TZValueType STDMETHODCALLTYPE GetTypeAt(unsigned i) override {
    return inner_->GetTypeAt(i);
  }
  HRESULT STDMETHODCALLTYPE SetChild(const wchar_t* k, UtilTZ::Data::ITZDataVisitor* c) override {
    return inner_->SetChild(k, c);
  }
  HRESULT STDMETHODCALLTYPE SetChild(const char* k, UtilTZ::Data::ITZDataVisitor* c) override {
    return inner_->SetChild(k, c);
  }
  HRESULT STDMETHODCALLTYPE SetString(const wchar_t* k, UtilTZ::Data::IStringAdapter* v) override {
    return inner_->SetString(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetString(const char* k, UtilTZ::Data::IStringAdapter* v) override {
    return inner_->SetString(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetBool(const wchar_t* k, bool v) override {
    return inner_->SetBool(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetBool(const char* k, bool v) override {
    return inner_->SetBool(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetInt32(const wchar_t* k, int v) override {
    return inner_->SetInt32(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetInt32(const char* k, int v) override {
    return inner_->SetInt32(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetInt64(const wchar_t* k, std::int64_t v) override {
    return inner_->SetInt64(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetInt64(const char* k, std::int64_t v) override {
    return inner_->SetInt64(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetFloat(const wchar_t* k, float v) override {
    return inner_->SetFloat(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetFloat(const char* k, float v) override {
    return inner_->SetFloat(k, v);
  }
  HRESULT STDMETHODCALLTYPE CreateChild(const char* k, int flags, int kind) override {
    return inner_->CreateChild(k, flags, kind);
  }
  HRESULT STDMETHODCALLTYPE GetKeys(UtilTZ::Data::ITZDataKeyVector** keys) override {
    return inner_->GetKeys(keys);
  }
  HRESULT STDMETHODCALLTYPE Clone(UtilTZ::Data::ITZDataVisitor** copy) override {
    return inner_->Clone(copy);
  }
  void STDMETHODCALLTYPE Lock() override { inner_->Lock(); }
  void STDMETHODCALLTYPE Unlock() override { inner_->Unlock(); }

 private:
  // Whether the next change goes ahead; throws when it fails by throwing.
  bool Change() {
    if (!fails_(changes_++)) return true;
    failed_ = true;
    if (failure_ == Failure::Throw) throw std::bad_alloc();
    return false;
  }

  UtilTZ::Data::TZDataPtr inner_;
  Failure failure_;
  std::function<bool(unsigned)> fails_;
  unsigned changes_ = 0;
  bool failed_ = false;
  ULONG refs_ = 0;
};

}  // namespace tzmodeltest

#endif  // TZ_TESTS_MODEL_FAILING_ARRAY_H_
