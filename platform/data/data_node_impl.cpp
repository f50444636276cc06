#include "platform/data/data_node_impl.h"

#include <cassert>
#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <utility>

#include "platform/data/block_pool.h"
#include "platform/data/key_text.h"
#include "platform/data/live_counts.h"
#include "platform/data/walk_path.h"

namespace UtilTZ {
namespace Data {
namespace internal {

// ---- RecursiveLock ---------------------------------------------------------

void RecursiveLock::Backoff(unsigned attempts) {
  if (attempts < 64) return;  // spin: the holder is usually done in a moment
  // Attempts 64 to 1023 give up the time slice; from 1024 on the thread sleeps, so a long hold
  // does not keep a core busy.
  if (attempts < 1024) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// ---- Value -----------------------------------------------------------------

Value::Value(const Value& other) noexcept : type_(other.type_), u_(other.u_) {
  // The payload was copied as it is; strings and nodes also need a reference of their own, while
  // scalars are complete.
  if (type_ == TZValueType::String) u_.str->AddRef();
  if (type_ == TZValueType::Object || type_ == TZValueType::Array) u_.node->AddRef();
}

// The new reference is taken before the old value is released, so assigning something that only
// the old value kept alive still works.
Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The old value must go first: its pointer is overwritten by the next lines and its reference
    // would leak.
    Clear();
    type_ = other.type_;
    u_ = other.u_;
    // The source becomes Null, so that its destructor does not release the reference that has just
    // moved here.
    other.type_ = TZValueType::Null;
    other.u_.node = nullptr;
  }
  return *this;
}

// Leaves an explicit Null, so clearing twice releases once.
void Value::Clear() noexcept {
  if (type_ == TZValueType::String) u_.str->Release();
  if (type_ == TZValueType::Object || type_ == TZValueType::Array) u_.node->Release();
  type_ = TZValueType::Null;
  u_.node = nullptr;
}

// Gives the reference to the caller, who must release it. The type is not checked: call it only on
// a value that holds a node.
DataNode* Value::TakeNode() noexcept {
  DataNode* node = u_.node;
  type_ = TZValueType::Null;
  u_.node = nullptr;
  return node;
}

// The same handover for a string; again the caller must know that the value holds one.
IStringAdapter* Value::TakeString() noexcept {
  IStringAdapter* text = u_.str;
  type_ = TZValueType::Null;
  u_.node = nullptr;
  return text;
}

// Takes a reference of its own, so the caller keeps the one it has. A null pointer gives an
// explicit Null. The cast relies on the node behind the interface being a DataNode.
Value Value::Node(ITZDataVisitor* node) {
  Value v;
  if (node == nullptr) return v;
  auto* data = static_cast<DataNode*>(node->AsData());
  data->AddRef();
  v.type_ = data->kind() == TZNodeKind::Object ? TZValueType::Object : TZValueType::Array;
  v.u_.node = data;
  return v;
}

// Adds a reference, as Node does; null text becomes Null.
Value Value::String(IStringAdapter* text) {
  Value v;
  if (text == nullptr) return v;
  text->AddRef();
  v.type_ = TZValueType::String;
  v.u_.str = text;
  return v;
}

// Takes over the caller's reference instead of adding one: the caller must not release it
// afterwards.
Value Value::AdoptNode(ITZDataVisitor* node) noexcept {
  Value v;
  if (node == nullptr) return v;
  auto* data = static_cast<DataNode*>(node->AsData());
  v.type_ = data->kind() == TZNodeKind::Object ? TZValueType::Object : TZValueType::Array;
  v.u_.node = data;
  return v;
}

// The string form of AdoptNode: no AddRef, and the returned value will do the release.
Value Value::AdoptString(IStringAdapter* text) noexcept {
  Value v;
  if (text == nullptr) return v;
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

// ---- Entry -----------------------------------------------------------------

void Entry::Init(std::string_view key, Value&& value) {
  // Writes over the place without releasing anything, so it is meant for an unused one. A short
  // key lies inside the entry with its length as the tag; a longer one gets an array of its own
  // and the tag kHeapKey.
  if (key.size() <= kInlineKeyBytes) {
    CopyShortKey(key_, key.data(), key.size());
    keyTag_ = static_cast<std::uint8_t>(key.size());
  } else {
    // The only step that can throw. It comes before `value` is touched, so on failure the caller
    // still owns the value.
    HeapKey heap{new char[key.size()], static_cast<std::uint32_t>(key.size())};
    std::memcpy(heap.data, key.data(), key.size());
    std::memcpy(key_, &heap, sizeof(heap));
    keyTag_ = kHeapKey;
  }
  type_ = static_cast<std::uint8_t>(value.type_);
  u_ = value.u_;
  // The reference now belongs to the entry; the source must not release it.
  value.type_ = TZValueType::Null;
  value.u_.node = nullptr;
}

// Ends the entry's ownership of its key and value. The list calls it by hand, because it moves
// entries as raw bytes and discards the old places without releasing them.
void Entry::Release() noexcept {
  if (keyTag_ == kHeapKey) {
    HeapKey heap;
    std::memcpy(&heap, key_, sizeof(heap));
    delete[] heap.data;
  }
  // A tag of 0 is an empty inline key, so the freed array is not reached again.
  keyTag_ = 0;
  // The value moves into a local, which releases it at the closing brace.
  Value released = Exchange(Value());
}

Value Entry::value() const noexcept {
  Value v;
  v.type_ = type();
  v.u_ = u_;
  Value copy(v);                // the new reference
  v.type_ = TZValueType::Null;  // `v` only borrowed the payload
  return copy;
}

DataNode* Entry::TakeChild() noexcept {
  DataNode* const child = u_.node;
  type_ = static_cast<std::uint8_t>(TZValueType::Null);
  u_.node = nullptr;
  return child;
}

// Swaps payloads without touching a reference count: the entry takes over the new reference and
// the caller gets the old one, to release when it suits, usually outside the lock.
Value Entry::Exchange(Value&& value) noexcept {
  Value old;
  old.type_ = type();
  old.u_ = u_;
  type_ = static_cast<std::uint8_t>(value.type_);
  u_ = value.u_;
  value.type_ = TZValueType::Null;
  value.u_.node = nullptr;
  return old;
}

// ---- EntryList -------------------------------------------------------------

namespace {

// Spill blocks grow 2, 4, 8 and so on, unless Reserve asks for an exact size.
constexpr std::uint32_t kFirstSpillCapacity = 2;

}  // namespace

EntryList::~EntryList() {
  for (std::uint32_t i = 0; i < size_; ++i) (*this)[i].Release();
  // The size must be the one the block was allocated with, which is why the capacity is kept.
  // Without a spill block the pointer is null and nothing happens.
  FreeBlock(spill_, sizeof(Entry) * spillCapacity_);
}

void EntryList::Reserve(std::uint32_t capacity) {
  // Never shrinks; a request that already fits costs nothing.
  if (capacity <= kInline + spillCapacity_) return;
  const std::uint32_t spill = capacity - kInline;
  // Allocated before anything changes, so a throw leaves the list as it was.
  auto* grown = static_cast<Entry*>(AllocateBlock(sizeof(Entry) * spill));
  if (size_ > kInline) {
    // A bytewise move passes on ownership of keys and values; the old block is then freed without
    // releasing its entries.
    std::memcpy(static_cast<void*>(grown), spill_, sizeof(Entry) * (size_ - kInline));
  }
  FreeBlock(spill_, sizeof(Entry) * spillCapacity_);
  spill_ = grown;
  spillCapacity_ = spill;
}

// The size goes up last: if growing or copying the key throws, no half-made entry is counted and
// `value` stays with the caller. Growth may move the spilled entries, so pointers to them end
// here.
__attribute__((always_inline)) inline void EntryList::Append(std::string_view key, Value&& value) {
  if (size_ == kInline + spillCapacity_) {
    Reserve(kInline + (spillCapacity_ == 0 ? kFirstSpillCapacity : spillCapacity_ * 2));
  }
  (*this)[size_].Init(key, std::move(value));
  ++size_;
}

void EntryList::Erase(std::uint32_t index) noexcept {
  (*this)[index].Release();
  // The later entries move down one place: inside the inline part, then the
  // first spilled entry into the last inline place, then the rest of the
  // spill block.
  const std::uint32_t inlineEnd = size_ < kInline ? size_ : kInline;
  // Plain copies are enough, since the erased entry was released and each later one just changes
  // place; the last copy left behind is no longer counted.
  for (std::uint32_t i = index; i + 1 < inlineEnd; ++i) inline_[i] = inline_[i + 1];
  if (size_ > kInline) {
    std::uint32_t from = 0;  // the first spilled entry that moves
    if (index < kInline) {
      inline_[kInline - 1] = spill_[0];
    } else {
      from = index - kInline;
    }
    // With three spilled entries and an inline `index`, `from` is 0: spill_[0] has gone inline and
    // two entries move down. With index = kInline + 1, `from` is 1 and one entry moves.
    std::memmove(static_cast<void*>(spill_ + from), spill_ + from + 1,
                 sizeof(Entry) * (size_ - kInline - from - 1));
  }
  --size_;
}

// ---- KeyIndex --------------------------------------------------------------

namespace {

// The 13th entry of an object gets it an index; up to 12 are scanned.
constexpr std::size_t kIndexThreshold = 12;

// The key index hashes with a key drawn once per process: keys come from
// the network, and with a hash known in advance (the standard library's
// has a fixed seed) a body can pick keys that all land in one run of the
// table and make every insertion walk it. The clock and an address stand in
// when the system has no random device.
struct HashSecret {
  std::uint64_t k0;
  std::uint64_t k1;
};

// A failing random device is not an error: the words drawn so far stay, and the clock and address
// are mixed in either way.
HashSecret DrawSecret() {
  std::uint64_t a = 0, b = 0;
  try {
    std::random_device device;
    a = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    b = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
  }
  a ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  b ^= reinterpret_cast<std::uintptr_t>(&a);
  return HashSecret{a, b};
}

// Drawn on first use, once even with several threads. It must stay the same afterwards, as the
// slots of every index depend on it.
const HashSecret& Secret() {
  static const HashSecret secret = DrawSecret();
  return secret;
}

// Folds the 128-bit product by XOR of its halves, so high bits also affect the low ones, which
// pick the slot. For 2^63 and 4 the product is 2^65: low half 0, high half 2, result 2.
inline std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A keyed multiply-fold hash, eight bytes a step: about as fast as the
// standard library's on keys of a dozen bytes.
std::size_t HashKey(std::string_view key) {
  const HashSecret& secret = Secret();
  const char* p = key.data();
  std::size_t n = key.size();
  // The length goes in at the start, so a key ending in zero bytes differs from a shorter one
  // whose last word is padded with zeros.
  std::uint64_t h = secret.k0 ^ n;
  while (n >= 8) {
    h = Mix(Load8(p) ^ secret.k1, h ^ 0x9E3779B97F4A7C15ull);
    p += 8;
    n -= 8;
  }
  if (n != 0) {
    std::uint64_t word = 0;
    // Copies only the 1 to 7 bytes left, so nothing past the key's end is read.
    std::memcpy(&word, p, n);
    h = Mix(word ^ secret.k1, h ^ 0xC2B2AE3D27D4EB4Full);
  }
  return static_cast<std::size_t>(Mix(h ^ secret.k0, 0xD6E8FEB86659FD93ull));
}

}  // namespace

// The capacity is a power of two, so a mask can replace the division, and more than twice the
// entry count: 13 entries need 28 and get 32, 16 need 34 and get 64.
void KeyIndex::Build(const EntryList& entries) {
  std::size_t capacity = 32;
  while (capacity < entries.size() * 2 + 2) capacity *= 2;
  slots_.assign(capacity, 0);
  used_ = 0;
  for (std::uint32_t i = 0; i < entries.size(); ++i) Insert(entries, i);
}

// Takes the first free slot from the hash onwards, wrapping at the end. It does not look for an
// equal key and needs a free slot; callers see to both.
void KeyIndex::Insert(const EntryList& entries, std::uint32_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = HashKey(entries[position].key()) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  // Stored plus one, because 0 marks a free slot.
  slots_[slot] = position + 1;
  ++used_;
}

void KeyIndex::Add(const EntryList& entries, std::uint32_t position) {
  // Keeps the table at most half full. With 32 slots the 16th entry still fits (32 > 32 is false);
  // the 17th rebuilds with 64.
  if ((used_ + 1) * 2 > slots_.size()) {
    Build(entries);  // `position` is already in `entries`
    return;
  }
  Insert(entries, position);
}

// Returns the position, or -1. The walk ends because at least half the slots are free, and it may
// stop at the first free one because slots are never emptied singly.
std::int64_t KeyIndex::Find(const EntryList& entries, std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = HashKey(key) & mask;
  while (slots_[slot] != 0) {
    const std::uint32_t position = slots_[slot] - 1;
    // Different keys can share a run of slots, so the text itself decides.
    if (entries[position].KeyEquals(key)) return position;
    slot = (slot + 1) & mask;
  }
  return -1;
}

// ---- DataNode --------------------------------------------------------------

DataNode::DataNode(TZNodeKind kind) : kind_(static_cast<std::uint8_t>(kind)) { CountNode(+1); }

DataNode::~DataNode() { CountNode(-1); }

namespace {

// How many node ends the calling thread is inside of (ReleaseTreeOf).
__thread unsigned t_nestedEnds __attribute__((tls_model("initial-exec")));

// The ends that may nest: a few kilobytes of stack.
constexpr unsigned kMaxNestedEnds = 32;

}  // namespace

// Ending a node releases its entries, and a child whose last reference an
// entry held ends inside that release, one nested call per level: a deep
// enough tree would overflow the stack. The trees of a page are a dozen
// levels deep, and the nested ends free them in the order they were made,
// which is the fastest (the memory is read as it was written), so they
// nest up to kMaxNestedEnds deep; a node deeper than that ends in
// ReleaseTree's loop, with all below it.
void ReleaseTreeOf::Destroy(DataNode* node) noexcept {
  if (t_nestedEnds >= kMaxNestedEnds) {
    DataNode::ReleaseTree(node);
    return;
  }
  ++t_nestedEnds;
  delete node;
  --t_nestedEnds;
}

// A node is taken apart here from its last entry back, and a child that it
// held the last reference to is not ended from the entry: the loop goes
// down into it instead and comes back up once it is empty. The way back
// needs no memory of its own, so the release cannot fail: the entry that
// led down, which holds no reference any more, keeps a pointer to the node
// above its own node (Park) and stays its node's last entry until the loop
// comes back. A node whose last reference is held elsewhere only loses this
// one (its holder ends it later), and a cycle's nodes keep each other, as
// reference counting does.
void DataNode::ReleaseTree(DataNode* root) noexcept {
  DataNode* node = root;
  DataNode* up = nullptr;  // the node whose last entry led down to `node`
  for (;;) {
    EntryList& entries = node->entries_;
    if (entries.size() != 0) {
      Entry& last = entries.back();
      if (last.is_node()) {
        DataNode* const child = last.TakeChild();
        if (DropReference(child)) {
          last.Park(up);
          up = node;
          node = child;
          continue;
        }
      }
      entries.PopBack();
      continue;
    }
    DataNode* const parent = up;
    delete node;  // no entries left: nothing below it to end
    if (parent == nullptr) return;
    up = parent->entries_.back().Parked();
    parent->entries_.PopBack();  // the entry that led down: its key, and no reference
    node = parent;
  }
}

// Nodes come from the block pool, which makes the many small ones of a tree cheap.
void* DataNode::operator new(std::size_t bytes) { return AllocateBlock(bytes); }

// The sized form is needed: FreeBlock tells pooled blocks from heap blocks by the size.
void DataNode::operator delete(void* block, std::size_t bytes) noexcept { FreeBlock(block, bytes); }

HRESULT DataNode::GetCount(unsigned* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard<RecursiveLock> hold(lock_);
  *count = entries_.size();
  return S_OK;
}

// Call it with the lock held, or on a node no other thread uses. The entry pointer holds only
// until the list next grows or loses an entry.
__attribute__((always_inline)) inline Entry* DataNode::Find(std::string_view key) {
  if (index_ != nullptr) {
    const std::int64_t at = index_->Find(entries_, key);
    return at < 0 ? nullptr : &entries_[static_cast<std::size_t>(at)];
  }
  const std::uint32_t size = entries_.size();
  for (std::uint32_t i = 0; i < size; ++i) {
    if (entries_[i].KeyEquals(key)) return &entries_[i];
  }
  return nullptr;
}

HRESULT DataNode::Put(std::string_view key, Value value) {
  if (kind() != TZNodeKind::Object) return E_NOTIMPL;
  if (value.is_node() && value.node() == this) return E_INVALIDARG;
  Value old;  // released after the lock is dropped
  {
    std::lock_guard<RecursiveLock> hold(lock_);
    old = Store(key, std::move(value));
  }
  return S_OK;
}

HRESULT DataNode::PutUnshared(std::string_view key, Value value) {
  if (kind() != TZNodeKind::Object) return E_NOTIMPL;
  if (value.is_node() && value.node() == this) return E_INVALIDARG;
  Store(key, std::move(value));
  return S_OK;
}

// Replaces in place or appends, and returns what was replaced (Null for a new key). Locking is
// left to the caller.
Value DataNode::Store(std::string_view key, Value&& value) {
  if (Entry* existing = Find(key)) return existing->Exchange(std::move(value));
  AppendNew(key, std::move(value));
  return Value();
}

__attribute__((always_inline)) inline void DataNode::AppendNew(std::string_view key,
                                                               Value&& value) {
  // The caller must know that the key is new. With assertions off a repeated key would be added as
  // a second entry.
  assert(Find(key) == nullptr);
  entries_.Append(key, std::move(value));
  try {
    if (index_ != nullptr) {
      index_->Add(entries_, entries_.size() - 1);
    } else if (entries_.size() > kIndexThreshold) {
      // Built aside and moved in when complete, so a throw leaves the node without an index rather
      // than with half of one.
      auto index = std::make_unique<KeyIndex>();
      index->Build(entries_);
      index_ = std::move(index);
    }
  } catch (...) {
    // The index could not take the new entry: take it out again, so that
    // the node is as it was and its index stays true. (A failed growth of
    // the index leaves it as it was.)
    entries_.Erase(entries_.size() - 1);
    throw;
  }
}

HRESULT DataNode::GetValue(std::string_view key, TZValueType type, Value* out) {
  if (kind() != TZNodeKind::Object) return E_NOTIMPL;
  std::lock_guard<RecursiveLock> hold(lock_);
  const Entry* found = Find(key);
  if (found == nullptr) return E_INVALIDARG;
  const bool match = type == TZValueType::Object ? found->is_node() : found->type() == type;
  if (!match) return E_INVALIDARG;
  *out = found->value();
  return S_OK;
}

namespace {

// Hands the reference that `v` holds over to `out`, releasing what `out`
// held before.
void HandOver(Value&& v, ITZDataVisitor** out) { ATL::ReplaceOut(out, v.TakeNode()); }

// The string form; TakeString empties `v`, so no extra AddRef is needed.
void HandOver(Value&& v, IStringAdapter** out) { ATL::ReplaceOut(out, v.TakeString()); }

// Writes a new reference of `text` through `out`, releasing what it held.
void HandOut(IStringAdapter* text, IStringAdapter** out) {
  // Must come first: `out` may already hold this text, and releasing it could destroy the last
  // reference.
  text->AddRef();
  ATL::ReplaceOut(out, text);
}

// An array's element `index` when it holds `type` (any node for Object).
HRESULT ElementAt(EntryList& elements, RecursiveLock& lock, unsigned index, TZValueType type,
                  Value* out) {
  // Covers the bounds check and the read together, so another thread cannot remove the element in
  // between. The callers have already checked that the node is an array.
  std::lock_guard<RecursiveLock> hold(lock);
  if (index >= elements.size()) return E_BOUNDS;
  const Entry& element = elements[index];
  const bool match = type == TZValueType::Object ? element.is_node() : element.type() == type;
  if (!match) return E_INVALIDARG;
  *out = element.value();
  return S_OK;
}

}  // namespace

// GetValue copies the child out under the lock; the handover follows after it, so whatever `child`
// held before is released with this call's lock already dropped.
HRESULT DataNode::GetChild(const wchar_t* key, ITZDataVisitor** child) {
  KeyText text(key);
  if (child == nullptr) return E_POINTER;
  Value v;
  const HRESULT hr = GetValue(text.view(), TZValueType::Object, &v);
  if (SUCCEEDED(hr)) HandOver(std::move(v), child);
  return hr;
}

// Same path as the wide form: KeyText gives GetValue one form of key to compare.
HRESULT DataNode::GetChild(const char* key, ITZDataVisitor** child) {
  KeyText text(key);
  if (child == nullptr) return E_POINTER;
  Value v;
  const HRESULT hr = GetValue(text.view(), TZValueType::Object, &v);
  if (SUCCEEDED(hr)) HandOver(std::move(v), child);
  return hr;
}

HRESULT DataNode::GetChildAt(unsigned index, ITZDataVisitor** child) {
  if (child == nullptr) return E_POINTER;
  if (kind() != TZNodeKind::Array) return E_NOTIMPL;
  Value v;
  const HRESULT hr = ElementAt(entries_, lock_, index, TZValueType::Object, &v);
  if (SUCCEEDED(hr)) HandOver(std::move(v), child);
  return hr;
}

// Hands out the stored string itself with a new reference, not a copy of its text.
HRESULT DataNode::GetString(const wchar_t* key, IStringAdapter** value) {
  KeyText text(key);
  if (value == nullptr) return E_POINTER;
  Value v;
  const HRESULT hr = GetValue(text.view(), TZValueType::String, &v);
  if (SUCCEEDED(hr)) HandOver(std::move(v), value);
  return hr;
}

HRESULT DataNode::GetString(const char* key, IStringAdapter** value) {
  KeyText text(key);
  if (value == nullptr) return E_POINTER;
  Value v;
  const HRESULT hr = GetValue(text.view(), TZValueType::String, &v);
  if (SUCCEEDED(hr)) HandOver(std::move(v), value);
  return hr;
}

HRESULT DataNode::GetStringAt(unsigned index, IStringAdapter** value) {
  if (value == nullptr) return E_POINTER;
  if (kind() != TZNodeKind::Array) return E_NOTIMPL;
  Value v;
  const HRESULT hr = ElementAt(entries_, lock_, index, TZValueType::String, &v);
  if (SUCCEEDED(hr)) HandOver(std::move(v), value);
  return hr;
}

#define TZ_SCALAR_GETTER(Name, KeyType, OutType, Kind, Accessor)     \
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
  if (kind() != TZNodeKind::Object) return TZValueType::None;
  KeyText text(key);
  std::lock_guard<RecursiveLock> hold(lock_);
  const Entry* found = Find(text.view());
  return found == nullptr ? TZValueType::None : found->type();
}

// The kind is not checked: on an object this gives the type of the entry at that place in
// insertion order.
TZValueType DataNode::GetTypeAt(unsigned index) {
  std::lock_guard<RecursiveLock> hold(lock_);
  return index < entries_.size() ? entries_[index].type() : TZValueType::None;
}

// Value::Make wraps the argument and, for strings and nodes, takes a reference, so the caller
// keeps its own. A null child or string is stored as an explicit null.
#define TZ_SETTER(Name, KeyType, ArgType, Make)        \
  HRESULT DataNode::Name(KeyType key, ArgType value) { \
    KeyText text(key);                                 \
    return Put(text.view(), Value::Make(value));       \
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
  if (kind() != TZNodeKind::Array) return E_NOTIMPL;
  if (value.is_node() && value.node() == this) return E_INVALIDARG;
  Value old;  // released after the lock is dropped
  {
    std::lock_guard<RecursiveLock> hold(lock_);
    if (index > entries_.size()) return E_BOUNDS;
    if (index == entries_.size()) {
      entries_.Append(std::string_view(), std::move(value));
    } else {
      old = entries_[index].Exchange(std::move(value));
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
  if (kind() != TZNodeKind::Array) return E_NOTIMPL;
  Value v = Value::Node(child);
  if (v.is_node() && v.node() == this) return E_INVALIDARG;
  std::lock_guard<RecursiveLock> hold(lock_);
  entries_.Append(std::string_view(), std::move(v));
  return S_OK;
}

HRESULT DataNode::RemoveAt(unsigned index) {
  if (kind() != TZNodeKind::Array) return E_NOTIMPL;
  Value removed;  // released after the lock is dropped
  {
    std::lock_guard<RecursiveLock> hold(lock_);
    if (index >= entries_.size()) return E_BOUNDS;
    removed = entries_[index].Exchange(Value());
    entries_.Erase(index);
  }
  return S_OK;
}

HRESULT DataNode::CreateChild(const char* key, int /*flags*/, int kind) {
  if (this->kind() != TZNodeKind::Object) return E_NOTIMPL;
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

// ---- ITZDataWriter --------------------------------------------------------

HRESULT DataNode::PutString(const char* key, unsigned size, IStringAdapter* value) {
  // The reference passes to this node even when the call fails: the adopting Value releases it on
  // the way out. The key is taken by its size, so a NUL does not end it.
  return PutUnshared(std::string_view(key, size), Value::AdoptString(value));
}

// Takes over the child's reference in the same way, on failure too.
HRESULT DataNode::PutChild(const char* key, unsigned size, ITZDataVisitor* child) {
  return PutUnshared(std::string_view(key, size), Value::AdoptNode(child));
}

HRESULT DataNode::PutInt32(const char* key, unsigned size, int value) {
  return PutUnshared(std::string_view(key, size), Value::Int32(value));
}

HRESULT DataNode::PutInt64(const char* key, unsigned size, std::int64_t value) {
  return PutUnshared(std::string_view(key, size), Value::Int64(value));
}

HRESULT DataNode::PutBool(const char* key, unsigned size, bool value) {
  return PutUnshared(std::string_view(key, size), Value::Bool(value));
}

HRESULT DataNode::PutFloat(const char* key, unsigned size, float value) {
  return PutUnshared(std::string_view(key, size), Value::Float(value));
}

HRESULT DataNode::AppendElement(ITZDataVisitor* child) {
  Value v = Value::AdoptNode(child);
  if (kind() != TZNodeKind::Array) return E_NOTIMPL;
  if (v.is_node() && v.node() == this) return E_INVALIDARG;
  entries_.Append(std::string_view(), std::move(v));
  return S_OK;
}

HRESULT DataNode::AppendString(const char* key, unsigned size, IStringAdapter* value) {
  Value v = Value::AdoptString(value);
  if (kind() != TZNodeKind::Object) return E_NOTIMPL;
  AppendNew(std::string_view(key, size), std::move(v));
  return S_OK;
}

namespace {

// Holds its own references to the key strings, so later changes to the node do not reach it.
class KeyVector final
    : public ATL::RefCounted<KeyVector, ITZDataKeyVector, ATL::DeleteObject, IID_ITZDataKeyVector> {
 public:
  UINT STDMETHODCALLTYPE Length() override { return static_cast<UINT>(keys_.size()); }
  HRESULT STDMETHODCALLTYPE GetKey(UINT index, IStringAdapter** key) override {
    if (key == nullptr) return E_POINTER;
    if (index >= keys_.size()) return E_BOUNDS;
    HandOut(keys_[index].p, key);
    return S_OK;
  }

  // Filled by GetKeys before the vector is handed out and only read after that, so it has no lock.
  std::vector<ATL::CComPtr<IStringAdapter>> keys_;
};

}  // namespace

HRESULT DataNode::GetKeys(ITZDataKeyVector** keys) {
  if (keys == nullptr) return E_POINTER;
  // Held from its first line, so that a failed allocation on the way frees
  // the vector and every key made for it.
  ATL::CComPtr<KeyVector> vector;
  try {
    vector.Attach(new KeyVector);
    std::lock_guard<RecursiveLock> hold(lock_);
    // An array's elements have no keys.
    const std::uint32_t keyCount = kind() == TZNodeKind::Object ? entries_.size() : 0;
    vector->keys_.reserve(keyCount);
    for (std::uint32_t i = 0; i < keyCount; ++i) {
      const Entry& e = entries_[i];
      ATL::CComPtr<IStringAdapter> key;
      key.Attach(CreateStringAdapterUtf8(e.key().data(), e.key().size()));
      vector->keys_.push_back(std::move(key));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  ATL::ReplaceOut(keys, vector.Detach());
  return S_OK;
}

// A copy made in constant stack: the path of the walk (walk_path.h) holds
// each source node on the way down, locked, with its copy, which is already
// attached to the copy of its parent; so a copy that fails half-way is
// released whole with its root.
HRESULT DataNode::CopyTree(DataNode** copy) {
  NodeRef root(MakeNode(kind()));
  if (!root) return E_OUTOFMEMORY;
  WalkPath<DataNode*> path;  // each level's payload: the copy of its node
  if (!path.Enter(this, root.get())) return E_INVALIDARG;
  root->entries_.Reserve(entries_.size());
  while (!path.empty()) {
    auto& level = path.top();
    DataNode* const target = level.payload;
    const Entry* const e = path.NextEntry();
    if (e == nullptr) {
      if (level.node->index_ != nullptr) {
        target->index_ = std::make_unique<KeyIndex>();
        target->index_->Build(target->entries_);
      }
      path.Leave();
      continue;
    }
    if (!e->is_node()) {
      target->entries_.Append(e->key(), e->value());
      continue;
    }
    // A child that cannot be copied fails the whole copy: a copy with a
    // hole reported as a good one would silently lose data.
    DataNode* const child = e->node();
    DataNode* const made = MakeNode(child->kind());
    if (made == nullptr) return E_OUTOFMEMORY;
    target->entries_.Append(e->key(), Value::AdoptNode(made));
    // Down the path: a child that is on it already closes a cycle, whose
    // copy would never end.
    if (!path.Enter(child, made)) return E_INVALIDARG;
    made->entries_.Reserve(child->entries_.size());
  }
  *copy = root.Detach();
  return S_OK;
}

HRESULT DataNode::Clone(ITZDataVisitor** copy) {
  if (copy == nullptr) return E_POINTER;
  DataNode* made = nullptr;
  try {
    const HRESULT hr = CopyTree(&made);
    if (FAILED(hr)) return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // CopyTree freed what it had made
  }
  ATL::ReplaceOut(copy, made);  // the new node's first reference
  return S_OK;
}

}  // namespace internal
}  // namespace Data
}  // namespace UtilTZ
