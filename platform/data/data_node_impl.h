// The data manager's node class. Internal to the data manager library: the
// rest of the system sees nodes only through ITZData and TZDataPtr.
#ifndef TZ_PLATFORM_DATA_DATA_NODE_IMPL_H_
#define TZ_PLATFORM_DATA_DATA_NODE_IMPL_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/atl/ref_counted.h"
#include "platform/data/data_node.h"
#include "platform/data/data_writer.h"
#include "platform/data/recursive_lock.h"

// The node's classes are the library's own: hidden, so that calls among
// them bind inside the library and can be inlined (a default-visibility
// member of a shared library is called through the PLT and never inlined,
// as it could be interposed). About 5% of building a tree.
#define TZ_DATA_INTERNAL __attribute__((visibility("hidden")))

namespace UtilTZ {
namespace Data {
namespace internal {

class DataNode;
class Entry;

// Copying and comparing short keys (at most 24 bytes) with a few moves of
// fixed size, which the compiler makes plain loads and stores, instead of a
// call into the C library: each entry's key is copied once and compared on
// every later insertion into its node, and keys are a dozen bytes. Only the
// n bytes at `src` (or `a` and `b`) are read; the moves of 8 and 4 bytes
// overlap where n is not a multiple of them.
inline std::uint64_t Load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline std::uint32_t Load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline void CopyShortKey(char* dst, const char* src, std::size_t n) {
  if (n >= 8) {
    if (n > 16) std::memcpy(dst + 8, src + 8, 8);
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

inline bool EqualShortKeys(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    return Load8(a) == Load8(b) && Load8(a + n - 8) == Load8(b + n - 8) &&
           (n <= 16 || Load8(a + 8) == Load8(b + 8));
  }
  if (n >= 4) return Load4(a) == Load4(b) && Load4(a + n - 4) == Load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// One value of an entry or element; owns its reference (string or node).
class TZ_DATA_INTERNAL Value {
 public:
  Value() noexcept : type_(TZValueType::Null) { u_.node = nullptr; }
  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept : type_(other.type_), u_(other.u_) {
    other.type_ = TZValueType::Null;
    other.u_.node = nullptr;
  }
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  // Most values that come and go in a node's operations hold no reference
  // (scalars, nulls, moved-from values): they need no call.
  ~Value() {
    if (HoldsReference()) Clear();
  }

  static Value Node(ITZDataVisitor* node);    // adds a reference; null gives Null
  static Value String(IStringAdapter* text);  // adds a reference; null gives Null
  // The same, taking over the caller's reference instead of adding one.
  static Value AdoptNode(ITZDataVisitor* node) noexcept;
  static Value AdoptString(IStringAdapter* text) noexcept;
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

  // Give the held reference to the caller; the value is Null afterwards.
  DataNode* TakeNode() noexcept;
  IStringAdapter* TakeString() noexcept;

 private:
  friend class Entry;
  union Payload {
    DataNode* node;
    IStringAdapter* str;
    int i32;
    std::int64_t i64;
    bool b;
    float f;
  };

  bool HoldsReference() const { return type_ == TZValueType::String || is_node(); }
  void Clear() noexcept;

  TZValueType type_;
  Payload u_;
};

// One entry of an object (key and value) or element of an array (empty
// key), in 32 bytes. Converted pages hold tens of thousands of entries, so
// their size and their allocations decide much of a page's memory and
// conversion time: keys of up to kInlineKeyBytes bytes (every field name of
// the protocol but a few) are kept inside the entry, longer keys in a heap
// block of their own; the value's kind and payload follow the key.
//
// An entry is a plain record (trivially copyable), so that a growing list
// moves its entries with one memcpy. Its key block and its value's
// reference belong to the EntryList that holds it, which makes and releases
// them.
class TZ_DATA_INTERNAL Entry {
 public:
  static constexpr std::size_t kInlineKeyBytes = 22;  // at most 24 (CopyShortKey)

  std::string_view key() const noexcept {
    if (keyTag_ != kHeapKey) return std::string_view(key_, keyTag_);
    HeapKey heap;
    std::memcpy(&heap, key_, sizeof(heap));
    return std::string_view(heap.data, heap.size);
  }

  // Same as key() == key, without making the view first.
  bool KeyEquals(std::string_view key) const noexcept {
    if (keyTag_ != kHeapKey) {
      return keyTag_ == key.size() && EqualShortKeys(key_, key.data(), key.size());
    }
    return this->key() == key;
  }

  TZValueType type() const { return static_cast<TZValueType>(type_); }
  bool is_node() const { return type() == TZValueType::Object || type() == TZValueType::Array; }
  DataNode* node() const { return u_.node; }
  IStringAdapter* string() const { return u_.str; }
  int int32() const { return u_.i32; }
  std::int64_t int64() const { return u_.i64; }
  bool boolean() const { return u_.b; }
  float real() const { return u_.f; }

  // A new reference to the value.
  Value value() const noexcept;
  // Puts `value` in place of the value held, which is returned (so that the
  // caller releases it outside the node's lock).
  Value Exchange(Value&& value) noexcept;

  // For the release of a tree (DataNode::ReleaseTree) only. TakeChild gives
  // the caller the reference to the child node that the entry holds (the
  // entry holds null then). Park keeps a node pointer in a null entry,
  // holding no reference, and Parked reads it back; the entry is still
  // null to everything else.
  DataNode* TakeChild() noexcept;
  void Park(DataNode* node) noexcept { u_.node = node; }
  DataNode* Parked() const noexcept { return u_.node; }

 private:
  friend class EntryList;

  static constexpr std::uint8_t kHeapKey = 0xFF;
  // What key_ holds for a long key (copied in and out with memcpy, as key_
  // is a plain byte array).
  struct HeapKey {
    char* data;
    std::uint32_t size;
  };

  // Fills raw storage: copies `key` (may throw std::bad_alloc for a long
  // key, before anything is taken) and takes over `value`'s reference.
  void Init(std::string_view key, Value&& value);
  // Frees the key block and releases the value.
  void Release() noexcept;

  char key_[kInlineKeyBytes];  // the key's bytes, or a HeapKey
  std::uint8_t keyTag_;        // the inline key's length, or kHeapKey
  std::uint8_t type_;          // a TZValueType
  Value::Payload u_;
};

static_assert(sizeof(Entry) == 32, "an entry is half a cache line");
static_assert(std::is_trivially_copyable<Entry>::value, "entries move with memcpy");

// The entries of one node in insertion order, owning their keys and values.
// The first kInline entries live inside the list (and so inside the node):
// most nodes of a converted page have one to four entries, and a node that
// takes one heap block instead of two is made faster and touches less
// memory. Later entries go to a heap block that holds two at first and
// doubles: many nodes have five or six entries (posters, mark labels, most
// advertising objects), and room for four more would leave half of it
// unused in a page's tree.
class TZ_DATA_INTERNAL EntryList {
 public:
  static constexpr std::uint32_t kInline = 4;

  EntryList() = default;
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;
  ~EntryList();

  std::uint32_t size() const { return size_; }
  Entry& operator[](std::size_t index) {
    return index < kInline ? inline_[index] : spill_[index - kInline];
  }
  const Entry& operator[](std::size_t index) const {
    return index < kInline ? inline_[index] : spill_[index - kInline];
  }

  // Both may throw std::bad_alloc; then the list is unchanged and `value`
  // keeps its reference.
  void Reserve(std::uint32_t capacity);
  void Append(std::string_view key, Value&& value);
  // Removes entry `index`, releasing it; the later entries move down by one.
  void Erase(std::uint32_t index) noexcept;

  // The last entry (the list is not empty), and its removal, which releases
  // it: the release of a tree takes its nodes apart from the end.
  Entry& back() { return (*this)[size_ - 1]; }
  void PopBack() noexcept {
    back().Release();
    --size_;
  }

 private:
  Entry inline_[kInline];
  Entry* spill_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t spillCapacity_ = 0;
};

// Hash index over an object's entries, built once an object grows past a few
// entries so that lookups in large objects (a page store root, a big map)
// stay O(1).
class TZ_DATA_INTERNAL KeyIndex {
 public:
  void Build(const EntryList& entries);
  // Position of `key` in `entries`, or -1.
  std::int64_t Find(const EntryList& entries, std::string_view key) const;
  void Add(const EntryList& entries, std::uint32_t position);

 private:
  void Insert(const EntryList& entries, std::uint32_t position);

  std::vector<std::uint32_t> slots_;  // position + 1; 0 is free
  std::size_t used_ = 0;
};

// How a node ends when its last reference goes: nested in the end of the
// node above it, or in DataNode::ReleaseTree's loop (see the definition).
struct TZ_DATA_INTERNAL ReleaseTreeOf {
  static void Destroy(DataNode* node) noexcept;
};

class TZ_DATA_INTERNAL DataNode final
    : public ATL::RefCounted<DataNode, ITZDataWriter, ReleaseTreeOf, IID_ITZDataVisitor,
                             IID_ITZData, IID_ITZDataWriter> {
 public:
  explicit DataNode(TZNodeKind kind);

  ITZData* STDMETHODCALLTYPE AsData() override { return this; }

  TZNodeKind STDMETHODCALLTYPE GetKind() override { return kind(); }
  // GetKind without the virtual call.
  TZNodeKind kind() const { return static_cast<TZNodeKind>(kind_); }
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

  // ITZDataWriter: the same writes without the lock, for the node's maker.
  HRESULT STDMETHODCALLTYPE PutString(const char* key, unsigned size,
                                      IStringAdapter* value) override;
  HRESULT STDMETHODCALLTYPE PutChild(const char* key, unsigned size,
                                     ITZDataVisitor* child) override;
  HRESULT STDMETHODCALLTYPE PutInt32(const char* key, unsigned size, int value) override;
  HRESULT STDMETHODCALLTYPE PutInt64(const char* key, unsigned size, std::int64_t value) override;
  HRESULT STDMETHODCALLTYPE PutBool(const char* key, unsigned size, bool value) override;
  HRESULT STDMETHODCALLTYPE PutFloat(const char* key, unsigned size, float value) override;
  HRESULT STDMETHODCALLTYPE AppendElement(ITZDataVisitor* child) override;
  HRESULT STDMETHODCALLTYPE AppendString(const char* key, unsigned size,
                                         IStringAdapter* value) override;

  // For the walks of a whole tree (walk_path.h). EnterWalk locks the node
  // and marks it as on the calling thread's walk; when it is already (the
  // walk came round to it again: a cycle), it leaves the node as it was and
  // returns false. LeaveWalk undoes EnterWalk. The entries may be read
  // between the two.
  bool EnterWalk() {
    lock_.lock();
    if (onWalk_) {
      lock_.unlock();
      return false;
    }
    onWalk_ = true;
    return true;
  }
  void LeaveWalk() noexcept {
    onWalk_ = false;
    lock_.unlock();
  }
  const EntryList& entries() const { return entries_; }

  // A deep copy through `copy`: S_OK; E_OUTOFMEMORY when one of its nodes
  // could not be made (only when a test makes node creation fail);
  // E_INVALIDARG when the tree holds a cycle. Throws std::bad_alloc when
  // memory runs out. Whatever fails, nothing is left made.
  HRESULT CopyTree(DataNode** copy);

  // Nodes come from the data tree's block pool (block_pool.h).
  static void* operator new(std::size_t bytes);
  static void operator delete(void* block, std::size_t bytes) noexcept;

 private:
  friend ReleaseTreeOf;
  ~DataNode();

  // Ends `root`, whose last reference went, and each node below it whose
  // last reference was held in the tree, in a loop in constant stack.
  static void ReleaseTree(DataNode* root) noexcept;

  Entry* Find(std::string_view key);
  HRESULT Put(std::string_view key, Value value);
  // Put's work inside the lock (or without it, for the maker): writes the
  // entry and returns the value it replaced, for the caller to release.
  Value Store(std::string_view key, Value&& value);
  // Adds an entry of a key that is not in the node yet at the end, and to
  // the key index (made once the object grows past a few entries).
  void AppendNew(std::string_view key, Value&& value);
  // Put without the lock.
  HRESULT PutUnshared(std::string_view key, Value value);
  HRESULT GetValue(std::string_view key, TZValueType type, Value* out);
  HRESULT PutAt(unsigned index, Value value);

  // 184 bytes with the inline entries (the count of the base included), so
  // that a node and its first four entries take one 192-byte heap chunk.
  // The kind and the walk's mark share the word of the reference count.
  const std::uint8_t kind_;  // a TZNodeKind
  bool onWalk_ = false;      // guarded by lock_ (EnterWalk)
  RecursiveLock lock_;
  EntryList entries_;                // an object's entries, an array's elements (empty keys)
  std::unique_ptr<KeyIndex> index_;  // objects past a few entries
};

static_assert(sizeof(DataNode) <= 184, "a node and its inline entries fit a 192-byte chunk");

// Makes a node, honouring the test plan for failed creations (null then).
TZ_DATA_INTERNAL DataNode* MakeNode(TZNodeKind kind);

// Owns one reference to a node (taken over, not added) and releases it on
// every way out of a scope, so that a node being made is never lost when an
// allocation after it fails.
class TZ_DATA_INTERNAL NodeRef {
 public:
  explicit NodeRef(DataNode* node) noexcept : node_(node) {}
  NodeRef(const NodeRef&) = delete;
  NodeRef& operator=(const NodeRef&) = delete;
  ~NodeRef() {
    if (node_ != nullptr) node_->Release();
  }

  explicit operator bool() const noexcept { return node_ != nullptr; }
  DataNode* operator->() const noexcept { return node_; }
  DataNode* get() const noexcept { return node_; }
  // Gives the reference to the caller.
  DataNode* Detach() noexcept {
    DataNode* node = node_;
    node_ = nullptr;
    return node;
  }

 private:
  DataNode* node_;
};

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_DATA_NODE_IMPL_H_
