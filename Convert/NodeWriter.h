// NodeWriter: how the converters fill the nodes they have just made
// (internal to the library).
//
// A converter makes its node, fills it and returns it; until then no other
// thread can reach the node. Where the platform has the writer extension
// (platform/data/data_writer.h) the writes go through it: no lock, the key's
// length known from the literal, and the value's reference handed over
// instead of added and dropped again. Elsewhere they go through ITZData's
// setters, with the same result: the trees are the same either way.
//
//   NodeWriter out(node)   borrows `node` (a node that this thread made and
//                          has not let any other thread reach) for as long
//                          as `out` lives; `out->Set...` then writes to it.
//   SetInt32, SetInt64, SetBool, SetFloat, SetString, SetChild
//                          as ITZData's setters, keyed by a wide literal
//                          (L"id") or by UTF-8 text ending at its first NUL
//                          (map keys). A string or child given as a raw
//                          pointer is shared (the node adds a reference); one
//                          given as an rvalue handle is handed over.
//   AppendChild            adds an element at the end of an array node.
//   AddNewString           a string under UTF-8 `key` (no NUL in it) that the
//                          caller knows is not in the node yet: appended
//                          without looking for the key where the platform
//                          allows it, else set as SetString sets it.
//
// Thread-safety: one thread, the one that made the node.
#ifndef TZ_CONVERT_NODE_WRITER_H_
#define TZ_CONVERT_NODE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/atl/ccomptr.h"
#include "platform/data/data_ptr.h"
#include "platform/data/data_writer.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {
namespace internal {

// A wide key literal as UTF-8, up to its first NUL; `ascii` is false when it
// holds anything else, which is then left to the platform to encode.
template <std::size_t N>
struct NarrowKey {
  explicit NarrowKey(const wchar_t (&key)[N]) noexcept {
    std::uint32_t bits = 0;
    while (size < N - 1 && key[size] != 0) {
      bits |= static_cast<std::uint32_t>(key[size]);
      text[size] = static_cast<char>(key[size]);
      ++size;
    }
    ascii = bits < 0x80;
  }

  char text[N];
  unsigned size = 0;
  bool ascii = true;
};

// The node's writer interface when the platform has it, else null. The
// platform is asked once per process: where the extension exists, every
// node has it.
UtilTZ::Data::ITZDataWriter* WriterOf(UtilTZ::Data::ITZData* node);

class NodeWriter {
 public:
  explicit NodeWriter(UtilTZ::Data::ITZData* node) : node_(node), writer_(WriterOf(node)) {}
  NodeWriter(const NodeWriter&) = delete;
  NodeWriter& operator=(const NodeWriter&) = delete;

  // The setters read like a node's: out->SetInt32(L"key", 1).
  const NodeWriter* operator->() const { return this; }
  UtilTZ::Data::ITZData* node() const { return node_; }

  template <std::size_t N>
  void SetInt32(const wchar_t (&key)[N], int value) const {
    const NarrowKey<N> k(key);
    if (writer_ != nullptr && k.ascii) {
      writer_->PutInt32(k.text, k.size, value);
    } else {
      node_->SetInt32(key, value);
    }
  }
  void SetInt32(const char* key, int value) const {
    if (writer_ != nullptr) {
      writer_->PutInt32(key, Size(key), value);
    } else {
      node_->SetInt32(key, value);
    }
  }
  template <std::size_t N>
  void SetInt64(const wchar_t (&key)[N], std::int64_t value) const {
    const NarrowKey<N> k(key);
    if (writer_ != nullptr && k.ascii) {
      writer_->PutInt64(k.text, k.size, value);
    } else {
      node_->SetInt64(key, value);
    }
  }
  template <std::size_t N>
  void SetBool(const wchar_t (&key)[N], bool value) const {
    const NarrowKey<N> k(key);
    if (writer_ != nullptr && k.ascii) {
      writer_->PutBool(k.text, k.size, value);
    } else {
      node_->SetBool(key, value);
    }
  }
  template <std::size_t N>
  void SetFloat(const wchar_t (&key)[N], float value) const {
    const NarrowKey<N> k(key);
    if (writer_ != nullptr && k.ascii) {
      writer_->PutFloat(k.text, k.size, value);
    } else {
      node_->SetFloat(key, value);
    }
  }

  // Shares `value`.
  template <std::size_t N>
  void SetString(const wchar_t (&key)[N], UtilTZ::Data::IStringAdapter* value) const {
    if (value != nullptr) value->AddRef();
    TakeString(key, value);
  }
  // Hands `value` over.
  template <std::size_t N>
  void SetString(const wchar_t (&key)[N],
                 ATL::CComPtr<UtilTZ::Data::IStringAdapter>&& value) const {
    TakeString(key, value.Detach());
  }
  void SetString(const char* key, ATL::CComPtr<UtilTZ::Data::IStringAdapter>&& value) const {
    UtilTZ::Data::IStringAdapter* const taken = value.Detach();
    if (writer_ != nullptr) {
      writer_->PutString(key, Size(key), taken);
      return;
    }
    ATL::CComPtr<UtilTZ::Data::IStringAdapter> held;
    held.Attach(taken);
    node_->SetString(key, held.p);
  }

  // `key` holds no NUL and names no entry of the node yet.
  void AddNewString(const std::string& key,
                    ATL::CComPtr<UtilTZ::Data::IStringAdapter>&& value) const {
    UtilTZ::Data::IStringAdapter* const taken = value.Detach();
    if (writer_ != nullptr) {
      writer_->AppendString(key.data(), static_cast<unsigned>(key.size()), taken);
      return;
    }
    ATL::CComPtr<UtilTZ::Data::IStringAdapter> held;
    held.Attach(taken);
    node_->SetString(key.c_str(), held.p);
  }

  // Shares `child`.
  template <typename Key>
  void SetChild(const Key& key, UtilTZ::Data::ITZDataVisitor* child) const {
    SetChild(key, UtilTZ::Data::TZDataPtr(child));
  }
  // Hands `child` over.
  template <std::size_t N>
  void SetChild(const wchar_t (&key)[N], UtilTZ::Data::TZDataPtr&& child) const {
    const NarrowKey<N> k(key);
    if (writer_ != nullptr && k.ascii) {
      writer_->PutChild(k.text, k.size, Detach(child));
    } else {
      node_->SetChild(key, child.Visitor());
    }
  }
  void SetChild(const char* key, UtilTZ::Data::TZDataPtr&& child) const {
    if (writer_ != nullptr) {
      writer_->PutChild(key, Size(key), Detach(child));
    } else {
      node_->SetChild(key, child.Visitor());
    }
  }

  // Hands `child` over (the empty handle: a null element).
  void AppendChild(UtilTZ::Data::TZDataPtr&& child) const {
    if (writer_ != nullptr) {
      writer_->AppendElement(Detach(child));
      return;
    }
    unsigned count = 0;
    node_->GetCount(&count);
    node_->SetChildAt(count, child.Visitor());
  }

 private:
  static unsigned Size(const char* key) {
    return key == nullptr ? 0 : static_cast<unsigned>(std::strlen(key));
  }
  static UtilTZ::Data::ITZDataVisitor* Detach(UtilTZ::Data::TZDataPtr& child) {
    UtilTZ::Data::ITZDataVisitor* const taken = child.Visitor();
    child.Visitor() = nullptr;
    return taken;
  }

  template <std::size_t N>
  void TakeString(const wchar_t (&key)[N], UtilTZ::Data::IStringAdapter* taken) const {
    const NarrowKey<N> k(key);
    if (writer_ != nullptr && k.ascii) {
      writer_->PutString(k.text, k.size, taken);
      return;
    }
    ATL::CComPtr<UtilTZ::Data::IStringAdapter> held;
    held.Attach(taken);
    node_->SetString(key, held.p);
  }

  UtilTZ::Data::ITZData* const node_;
  UtilTZ::Data::ITZDataWriter* const writer_;
};

}  // namespace internal
}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_CONVERT_NODE_WRITER_H_
