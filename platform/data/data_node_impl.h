// The data manager's node class. Internal to the data manager library: the
// rest of the system sees nodes only through ITZData and TZDataPtr.
#ifndef TZ_PLATFORM_DATA_DATA_NODE_IMPL_H_
#define TZ_PLATFORM_DATA_DATA_NODE_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/data_node.h"
#include "platform/data/recursive_lock.h"

namespace UtilTZ {
namespace Data {
namespace internal {

class DataNode;

// One value of an entry or element; owns its reference (string or node).
class Value {
 public:
  Value() noexcept : type_(TZValueType::Null) { u_.node = nullptr; }
  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept : type_(other.type_), u_(other.u_) {
    other.type_ = TZValueType::Null;
    other.u_.node = nullptr;
  }
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value() { Clear(); }

  static Value Node(ITZDataVisitor* node);  // adds a reference; null gives Null
  static Value String(IStringAdapter* text);  // adds a reference; null gives Null
  static Value Int32(int v);
  static Value Int64(std::int64_t v);
  static Value Bool(bool v);
  static Value Float(float v);

  TZValueType type() const { return type_; }
  bool is_node() const { return type_ == TZValueType::Object || type_ == TZValueType::Array; }
  DataNode* node() const { return u_.node; }
  IStringAdapter* string() const { return u_.str; }
  int int32() const { return u_.i32; }
  std::int64_t int64() const { return u_.i64; }
  bool boolean() const { return u_.b; }
  float real() const { return u_.f; }

 private:
  void Clear() noexcept;

  TZValueType type_;
  union {
    DataNode* node;
    IStringAdapter* str;
    int i32;
    std::int64_t i64;
    bool b;
    float f;
  } u_;
};

struct Entry {
  std::string key;  // UTF-8
  Value value;
};

// Hash index over an object's entries, built once an object grows past a few
// entries so that lookups in large objects (a page store root, a big map)
// stay O(1).
class KeyIndex {
 public:
  void Build(const std::vector<Entry>& entries);
  // Position of `key` in `entries`, or -1.
  std::int64_t Find(const std::vector<Entry>& entries, std::string_view key) const;
  void Add(const std::vector<Entry>& entries, std::uint32_t position);

 private:
  void Insert(const std::vector<Entry>& entries, std::uint32_t position);

  std::vector<std::uint32_t> slots_;  // position + 1; 0 is free
  std::size_t used_ = 0;
};

class DataNode final : public ITZData {
 public:
  explicit DataNode(TZNodeKind kind);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  ITZData* STDMETHODCALLTYPE AsData() override { return this; }

  TZNodeKind STDMETHODCALLTYPE GetKind() override { return kind_; }
  HRESULT STDMETHODCALLTYPE GetCount(unsigned* count) override;

  HRESULT STDMETHODCALLTYPE GetChild(const wchar_t* key, ITZDataVisitor** child) override;
  HRESULT STDMETHODCALLTYPE GetChild(const char* key, ITZDataVisitor** child) override;
  HRESULT STDMETHODCALLTYPE GetChildAt(unsigned index, ITZDataVisitor** child) override;
  HRESULT STDMETHODCALLTYPE GetString(const wchar_t* key, IStringAdapter** value) override;
  HRESULT STDMETHODCALLTYPE GetString(const char* key, IStringAdapter** value) override;
  HRESULT STDMETHODCALLTYPE GetStringAt(unsigned index, IStringAdapter** value) override;
  HRESULT STDMETHODCALLTYPE GetBool(const wchar_t* key, bool* value) override;
  HRESULT STDMETHODCALLTYPE GetBool(const char* key, bool* value) override;
  HRESULT STDMETHODCALLTYPE GetInt32(const wchar_t* key, int* value) override;
  HRESULT STDMETHODCALLTYPE GetInt32(const char* key, int* value) override;
  HRESULT STDMETHODCALLTYPE GetInt64(const wchar_t* key, std::int64_t* value) override;
  HRESULT STDMETHODCALLTYPE GetInt64(const char* key, std::int64_t* value) override;
  HRESULT STDMETHODCALLTYPE GetFloat(const wchar_t* key, float* value) override;
  HRESULT STDMETHODCALLTYPE GetFloat(const char* key, float* value) override;
  TZValueType STDMETHODCALLTYPE GetType(const char* key) override;
  TZValueType STDMETHODCALLTYPE GetTypeAt(unsigned index) override;

  HRESULT STDMETHODCALLTYPE SetChild(const wchar_t* key, ITZDataVisitor* child) override;
  HRESULT STDMETHODCALLTYPE SetChild(const char* key, ITZDataVisitor* child) override;
  HRESULT STDMETHODCALLTYPE SetString(const wchar_t* key, IStringAdapter* value) override;
  HRESULT STDMETHODCALLTYPE SetString(const char* key, IStringAdapter* value) override;
  HRESULT STDMETHODCALLTYPE SetBool(const wchar_t* key, bool value) override;
  HRESULT STDMETHODCALLTYPE SetBool(const char* key, bool value) override;
  HRESULT STDMETHODCALLTYPE SetInt32(const wchar_t* key, int value) override;
  HRESULT STDMETHODCALLTYPE SetInt32(const char* key, int value) override;
  HRESULT STDMETHODCALLTYPE SetInt64(const wchar_t* key, std::int64_t value) override;
  HRESULT STDMETHODCALLTYPE SetInt64(const char* key, std::int64_t value) override;
  HRESULT STDMETHODCALLTYPE SetFloat(const wchar_t* key, float value) override;
  HRESULT STDMETHODCALLTYPE SetFloat(const char* key, float value) override;

  HRESULT STDMETHODCALLTYPE SetChildAt(unsigned index, ITZDataVisitor* child) override;
  HRESULT STDMETHODCALLTYPE SetStringAt(unsigned index, IStringAdapter* value) override;
  HRESULT STDMETHODCALLTYPE AppendChild(ITZDataVisitor* child) override;
  HRESULT STDMETHODCALLTYPE RemoveAt(unsigned index) override;

  HRESULT STDMETHODCALLTYPE CreateChild(const char* key, int flags, int kind) override;
  HRESULT STDMETHODCALLTYPE GetKeys(ITZDataKeyVector** keys) override;
  HRESULT STDMETHODCALLTYPE Clone(ITZDataVisitor** copy) override;

  void STDMETHODCALLTYPE Lock() override { lock_.lock(); }
  void STDMETHODCALLTYPE Unlock() override { lock_.unlock(); }

  // Reading for the JSON writer: calls `visit` for each entry (key empty for
  // array elements) while holding the lock.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    lock_.lock();
    if (kind_ == TZNodeKind::Object) {
      for (const Entry& e : entries_) visit(std::string_view(e.key), e.value);
    } else {
      for (const Value& v : elements_) visit(std::string_view(), v);
    }
    lock_.unlock();
  }

  // A deep copy; nullptr when any of its nodes could not be made (only when
  // a test makes node creation fail).
  DataNode* DeepCopy();

 private:
  ~DataNode();

  const Value* Find(std::string_view key) const;
  HRESULT Put(std::string_view key, Value value);
  HRESULT GetValue(std::string_view key, TZValueType type, Value* out);
  HRESULT PutAt(unsigned index, Value value);

  std::atomic<ULONG> refs_{1};
  const TZNodeKind kind_;
  RecursiveLock lock_;
  std::vector<Entry> entries_;  // objects
  std::vector<Value> elements_;  // arrays
  std::unique_ptr<KeyIndex> index_;
};

// Makes a node, honouring the test plan for failed creations (null then).
DataNode* MakeNode(TZNodeKind kind);

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_DATA_NODE_IMPL_H_
