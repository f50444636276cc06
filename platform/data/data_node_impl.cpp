#include "platform/data/data_node_impl.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/data/key_text.h"
#include "platform/data/live_counts.h"

namespace UtilTZ {
namespace Data {
namespace internal {

// ---- RecursiveLock ---------------------------------------------------------

void RecursiveLock::Backoff(unsigned attempts) {
  if (attempts < 64) return;  // spin: the holder is usually done in a moment
  if (attempts < 1024) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// ---- Value -----------------------------------------------------------------

Value::Value(const Value& other) noexcept : type_(other.type_), u_(other.u_) {
  if (type_ == TZValueType::String) u_.str->AddRef();
  if (type_ == TZValueType::Object || type_ == TZValueType::Array) u_.node->AddRef();
}

Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Clear();
    type_ = other.type_;
    u_ = other.u_;
    other.type_ = TZValueType::Null;
    other.u_.node = nullptr;
  }
  return *this;
}

void Value::Clear() noexcept {
  if (type_ == TZValueType::String) u_.str->Release();
  if (type_ == TZValueType::Object || type_ == TZValueType::Array) u_.node->Release();
  type_ = TZValueType::Null;
  u_.node = nullptr;
}

Value Value::Node(ITZDataVisitor* node) {
  Value v;
  if (node == nullptr) return v;
  auto* data = static_cast<DataNode*>(node->AsData());
  data->AddRef();
  v.type_ = data->GetKind() == TZNodeKind::Object ? TZValueType::Object : TZValueType::Array;
  v.u_.node = data;
  return v;
}

Value Value::String(IStringAdapter* text) {
  Value v;
  if (text == nullptr) return v;
  text->AddRef();
  v.type_ = TZValueType::String;
  v.u_.str = text;
  return v;
}

Value Value::Int32(int value) {
  Value v;
  v.type_ = TZValueType::Int32;
  v.u_.i32 = value;
  return v;
}

Value Value::Int64(std::int64_t value) {
  Value v;
  v.type_ = TZValueType::Int64;
  v.u_.i64 = value;
  return v;
}

Value Value::Bool(bool value) {
  Value v;
  v.type_ = TZValueType::Bool;
  v.u_.b = value;
  return v;
}

Value Value::Float(float value) {
  Value v;
  v.type_ = TZValueType::Float;
  v.u_.f = value;
  return v;
}

// ---- KeyIndex --------------------------------------------------------------

namespace {

constexpr std::size_t kIndexThreshold = 12;

std::size_t HashKey(std::string_view key) { return std::hash<std::string_view>()(key); }

}  // namespace

void KeyIndex::Build(const std::vector<Entry>& entries) {
  std::size_t capacity = 32;
  while (capacity < entries.size() * 2 + 2) capacity *= 2;
  slots_.assign(capacity, 0);
  used_ = 0;
  for (std::uint32_t i = 0; i < entries.size(); ++i) Insert(entries, i);
}

void KeyIndex::Insert(const std::vector<Entry>& entries, std::uint32_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = HashKey(entries[position].key) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = position + 1;
  ++used_;
}

void KeyIndex::Add(const std::vector<Entry>& entries, std::uint32_t position) {
  if ((used_ + 1) * 2 > slots_.size()) {
    Build(entries);  // `position` is already in `entries`
    return;
  }
  Insert(entries, position);
}

std::int64_t KeyIndex::Find(const std::vector<Entry>& entries, std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = HashKey(key) & mask;
  while (slots_[slot] != 0) {
    const std::uint32_t position = slots_[slot] - 1;
    if (entries[position].key == key) return position;
    slot = (slot + 1) & mask;
  }
  return -1;
}

// ---- DataNode --------------------------------------------------------------

DataNode::DataNode(TZNodeKind kind) : kind_(kind) { CountNode(+1); }

DataNode::~DataNode() { CountNode(-1); }

HRESULT DataNode::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITZDataVisitor || riid == IID_ITZData) {
    *object = static_cast<ITZData*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG DataNode::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG DataNode::Release() {
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT DataNode::GetCount(unsigned* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard<RecursiveLock> hold(lock_);
  *count = static_cast<unsigned>(kind_ == TZNodeKind::Object ? entries_.size()
                                                             : elements_.size());
  return S_OK;
}

const Value* DataNode::Find(std::string_view key) const {
  if (index_ != nullptr) {
    const std::int64_t at = index_->Find(entries_, key);
    return at < 0 ? nullptr : &entries_[static_cast<std::size_t>(at)].value;
  }
  for (const Entry& e : entries_) {
    if (e.key.size() == key.size() && e.key == key) return &e.value;
  }
  return nullptr;
}

HRESULT DataNode::Put(std::string_view key, Value value) {
  if (kind_ != TZNodeKind::Object) return E_NOTIMPL;
  if (value.is_node() && value.node() == this) return E_INVALIDARG;
  Value old;  // released after the lock is dropped
  {
    std::lock_guard<RecursiveLock> hold(lock_);
    if (auto* existing = const_cast<Value*>(Find(key))) {
      old = std::move(*existing);
      *existing = std::move(value);
    } else {
      entries_.push_back(Entry{std::string(key), std::move(value)});
      if (index_ != nullptr) {
        index_->Add(entries_, static_cast<std::uint32_t>(entries_.size() - 1));
      } else if (entries_.size() > kIndexThreshold) {
        index_ = std::make_unique<KeyIndex>();
        index_->Build(entries_);
      }
    }
  }
  return S_OK;
}

HRESULT DataNode::GetValue(std::string_view key, TZValueType type, Value* out) {
  if (kind_ != TZNodeKind::Object) return E_NOTIMPL;
  std::lock_guard<RecursiveLock> hold(lock_);
  const Value* found = Find(key);
  if (found == nullptr) return E_INVALIDARG;
  const bool isNode = type == TZValueType::Object;
  const bool match = isNode ? (found->type() == TZValueType::Object ||
                               found->type() == TZValueType::Array)
                            : found->type() == type;
  if (!match) return E_INVALIDARG;
  *out = *found;
  return S_OK;
}

namespace {

// Writes a new reference of `node` through `out`, releasing what it held.
void HandOut(DataNode* node, ITZDataVisitor** out) {
  node->AddRef();
  ITZDataVisitor* old = *out;
  *out = node;
  if (old != nullptr) old->Release();
}

void HandOut(IStringAdapter* text, IStringAdapter** out) {
  text->AddRef();
  IStringAdapter* old = *out;
  *out = text;
  if (old != nullptr) old->Release();
}

}  // namespace

HRESULT DataNode::GetChild(const wchar_t* key, ITZDataVisitor** child) {
  KeyText text(key);
  if (child == nullptr) return E_POINTER;
  Value v;
  const HRESULT hr = GetValue(text.view(), TZValueType::Object, &v);
  if (SUCCEEDED(hr)) HandOut(v.node(), child);
  return hr;
}

HRESULT DataNode::GetChild(const char* key, ITZDataVisitor** child) {
  KeyText text(key);
  if (child == nullptr) return E_POINTER;
  Value v;
  const HRESULT hr = GetValue(text.view(), TZValueType::Object, &v);
  if (SUCCEEDED(hr)) HandOut(v.node(), child);
  return hr;
}

HRESULT DataNode::GetChildAt(unsigned index, ITZDataVisitor** child) {
  if (child == nullptr) return E_POINTER;
  if (kind_ != TZNodeKind::Array) return E_NOTIMPL;
  Value v;
  {
    std::lock_guard<RecursiveLock> hold(lock_);
    if (index >= elements_.size()) return E_BOUNDS;
    v = elements_[index];
  }
  if (!v.is_node()) return E_INVALIDARG;
  HandOut(v.node(), child);
  return S_OK;
}

HRESULT DataNode::GetString(const wchar_t* key, IStringAdapter** value) {
  KeyText text(key);
  if (value == nullptr) return E_POINTER;
  Value v;
  const HRESULT hr = GetValue(text.view(), TZValueType::String, &v);
  if (SUCCEEDED(hr)) HandOut(v.string(), value);
  return hr;
}

HRESULT DataNode::GetString(const char* key, IStringAdapter** value) {
  KeyText text(key);
  if (value == nullptr) return E_POINTER;
  Value v;
  const HRESULT hr = GetValue(text.view(), TZValueType::String, &v);
  if (SUCCEEDED(hr)) HandOut(v.string(), value);
  return hr;
}

HRESULT DataNode::GetStringAt(unsigned index, IStringAdapter** value) {
  if (value == nullptr) return E_POINTER;
  if (kind_ != TZNodeKind::Array) return E_NOTIMPL;
  Value v;
  {
    std::lock_guard<RecursiveLock> hold(lock_);
    if (index >= elements_.size()) return E_BOUNDS;
    v = elements_[index];
  }
  if (v.type() != TZValueType::String) return E_INVALIDARG;
  HandOut(v.string(), value);
  return S_OK;
}

#define TZ_SCALAR_GETTER(Name, KeyType, OutType, Kind, Accessor)      \
  HRESULT DataNode::Name(KeyType key, OutType* value) {              \
    KeyText text(key);                                               \
    if (value == nullptr) return E_POINTER;                          \
    Value v;                                                         \
    const HRESULT hr = GetValue(text.view(), TZValueType::Kind, &v); \
    if (SUCCEEDED(hr)) *value = v.Accessor();                        \
    return hr;                                                       \
  }

TZ_SCALAR_GETTER(GetBool, const wchar_t*, bool, Bool, boolean)
TZ_SCALAR_GETTER(GetBool, const char*, bool, Bool, boolean)
TZ_SCALAR_GETTER(GetInt32, const wchar_t*, int, Int32, int32)
TZ_SCALAR_GETTER(GetInt32, const char*, int, Int32, int32)
TZ_SCALAR_GETTER(GetInt64, const wchar_t*, std::int64_t, Int64, int64)
TZ_SCALAR_GETTER(GetInt64, const char*, std::int64_t, Int64, int64)
TZ_SCALAR_GETTER(GetFloat, const wchar_t*, float, Float, real)
TZ_SCALAR_GETTER(GetFloat, const char*, float, Float, real)

#undef TZ_SCALAR_GETTER

TZValueType DataNode::GetType(const char* key) {
  if (kind_ != TZNodeKind::Object) return TZValueType::None;
  KeyText text(key);
  std::lock_guard<RecursiveLock> hold(lock_);
  const Value* found = Find(text.view());
  return found == nullptr ? TZValueType::None : found->type();
}

TZValueType DataNode::GetTypeAt(unsigned index) {
  std::lock_guard<RecursiveLock> hold(lock_);
  if (kind_ == TZNodeKind::Object) {
    return index < entries_.size() ? entries_[index].value.type() : TZValueType::None;
  }
  return index < elements_.size() ? elements_[index].type() : TZValueType::None;
}

#define TZ_SETTER(Name, KeyType, ArgType, Make)           \
  HRESULT DataNode::Name(KeyType key, ArgType value) {    \
    KeyText text(key);                                    \
    return Put(text.view(), Value::Make(value));          \
  }

TZ_SETTER(SetChild, const wchar_t*, ITZDataVisitor*, Node)
TZ_SETTER(SetChild, const char*, ITZDataVisitor*, Node)
TZ_SETTER(SetString, const wchar_t*, IStringAdapter*, String)
TZ_SETTER(SetString, const char*, IStringAdapter*, String)
TZ_SETTER(SetBool, const wchar_t*, bool, Bool)
TZ_SETTER(SetBool, const char*, bool, Bool)
TZ_SETTER(SetInt32, const wchar_t*, int, Int32)
TZ_SETTER(SetInt32, const char*, int, Int32)
TZ_SETTER(SetInt64, const wchar_t*, std::int64_t, Int64)
TZ_SETTER(SetInt64, const char*, std::int64_t, Int64)
TZ_SETTER(SetFloat, const wchar_t*, float, Float)
TZ_SETTER(SetFloat, const char*, float, Float)

#undef TZ_SETTER

HRESULT DataNode::PutAt(unsigned index, Value value) {
  if (kind_ != TZNodeKind::Array) return E_NOTIMPL;
  if (value.is_node() && value.node() == this) return E_INVALIDARG;
  Value old;  // released after the lock is dropped
  {
    std::lock_guard<RecursiveLock> hold(lock_);
    if (index > elements_.size()) return E_BOUNDS;
    if (index == elements_.size()) {
      elements_.push_back(std::move(value));
    } else {
      old = std::move(elements_[index]);
      elements_[index] = std::move(value);
    }
  }
  return S_OK;
}

HRESULT DataNode::SetChildAt(unsigned index, ITZDataVisitor* child) {
  return PutAt(index, Value::Node(child));
}

HRESULT DataNode::SetStringAt(unsigned index, IStringAdapter* value) {
  return PutAt(index, Value::String(value));
}

HRESULT DataNode::AppendChild(ITZDataVisitor* child) {
  if (kind_ != TZNodeKind::Array) return E_NOTIMPL;
  Value v = Value::Node(child);
  if (v.is_node() && v.node() == this) return E_INVALIDARG;
  std::lock_guard<RecursiveLock> hold(lock_);
  elements_.push_back(std::move(v));
  return S_OK;
}

HRESULT DataNode::RemoveAt(unsigned index) {
  if (kind_ != TZNodeKind::Array) return E_NOTIMPL;
  Value removed;  // released after the lock is dropped
  {
    std::lock_guard<RecursiveLock> hold(lock_);
    if (index >= elements_.size()) return E_BOUNDS;
    removed = std::move(elements_[index]);
    elements_.erase(elements_.begin() + index);
  }
  return S_OK;
}

HRESULT DataNode::CreateChild(const char* key, int /*flags*/, int kind) {
  if (kind_ != TZNodeKind::Object) return E_NOTIMPL;
  if (kind != static_cast<int>(TZNodeKind::Object) && kind != static_cast<int>(TZNodeKind::Array)) {
    return E_INVALIDARG;
  }
  KeyText text(key);
  std::lock_guard<RecursiveLock> hold(lock_);
  if (Find(text.view()) != nullptr) return S_FALSE;
  DataNode* made = MakeNode(static_cast<TZNodeKind>(kind));
  if (made == nullptr) return E_OUTOFMEMORY;
  Value v = Value::Node(made);
  made->Release();  // `v` holds it now
  return Put(text.view(), std::move(v));
}

namespace {

class KeyVector final : public ITZDataKeyVector {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITZDataKeyVector) {
      *object = static_cast<ITZDataKeyVector*>(this);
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
  UINT STDMETHODCALLTYPE Length() override { return static_cast<UINT>(keys_.size()); }
  HRESULT STDMETHODCALLTYPE GetKey(UINT index, IStringAdapter** key) override {
    if (key == nullptr) return E_POINTER;
    if (index >= keys_.size()) return E_BOUNDS;
    HandOut(keys_[index].p, key);
    return S_OK;
  }

  std::vector<ATL::CComPtr<IStringAdapter>> keys_;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT DataNode::GetKeys(ITZDataKeyVector** keys) {
  if (keys == nullptr) return E_POINTER;
  auto* vector = new KeyVector;
  {
    std::lock_guard<RecursiveLock> hold(lock_);
    vector->keys_.reserve(entries_.size());
    for (const Entry& e : entries_) {
      ATL::CComPtr<IStringAdapter> key;
      key.Attach(CreateStringAdapterUtf8(e.key.data(), e.key.size()));
      vector->keys_.push_back(std::move(key));
    }
  }
  ITZDataKeyVector* old = *keys;
  *keys = vector;
  if (old != nullptr) old->Release();
  return S_OK;
}

DataNode* DataNode::DeepCopy() {
  DataNode* copy = MakeNode(kind_);
  if (copy == nullptr) return nullptr;
  // A child that cannot be copied fails the whole copy: a copy with a hole
  // reported as a good one would silently lose data.
  bool complete = true;
  auto copyValue = [&complete](const Value& v) {
    if (!v.is_node()) return v;
    DataNode* child = v.node()->DeepCopy();
    if (child == nullptr) {
      complete = false;
      return Value();
    }
    Value copied = Value::Node(child);
    child->Release();
    return copied;
  };
  std::lock_guard<RecursiveLock> hold(lock_);
  if (kind_ == TZNodeKind::Object) {
    copy->entries_.reserve(entries_.size());
    for (const Entry& e : entries_) {
      copy->entries_.push_back(Entry{e.key, copyValue(e.value)});
      if (!complete) break;
    }
    if (index_ != nullptr) {
      copy->index_ = std::make_unique<KeyIndex>();
      copy->index_->Build(copy->entries_);
    }
  } else {
    copy->elements_.reserve(elements_.size());
    for (const Value& v : elements_) {
      copy->elements_.push_back(copyValue(v));
      if (!complete) break;
    }
  }
  if (!complete) {
    copy->Release();
    return nullptr;
  }
  return copy;
}

HRESULT DataNode::Clone(ITZDataVisitor** copy) {
  if (copy == nullptr) return E_POINTER;
  DataNode* made = DeepCopy();
  if (made == nullptr) return E_OUTOFMEMORY;
  ITZDataVisitor* old = *copy;
  *copy = made;  // hands over the new node's first reference
  if (old != nullptr) old->Release();
  return S_OK;
}

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ
