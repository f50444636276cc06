// An optional extension of the data tree nodes: filling a node that its
// maker alone uses, without the costs that the shared path pays on every
// call (the node's lock, narrowing and measuring the key, a new reference to
// the value that the caller then drops).
//
// A caller asks for it with QueryInterface(IID_ITZDataWriter) on a node; a
// platform without it answers E_NOINTERFACE and the caller keeps to the
// ITZData setters. ITZDataWriter extends ITZData, so the writer is the node
// itself. Where the extension exists every node has it: a caller that got it
// from one node may take any node's ITZData as its ITZDataWriter.
//
//   PutString, PutChild, PutInt32, PutInt64, PutBool, PutFloat
//       write an entry of an object exactly as the ITZData setter of the
//       same kind does (a key that is there keeps its place and takes the
//       new value; a null string or child is an explicit null; an array
//       fails with E_NOTIMPL; a node put into itself with E_INVALIDARG).
//       The key is the `size` bytes of UTF-8 at `key`, which hold no NUL.
//   AppendElement
//       adds an element at the end of an array, as SetChildAt(count, child)
//       does (null: an explicit null element).
//   AppendString
//       adds a string entry at the end of an object without looking for its
//       key first: the caller promises that the node has no entry of that
//       key yet (keys it knows to be distinct, into a node it has just
//       made). The entry is then the one that PutString would have added,
//       found by every later lookup and write of its key. A key that may be
//       there already must go through PutString: a second entry of one key
//       breaks the node. Fails as PutString does (E_NOTIMPL for an array).
// PutString, PutChild, AppendElement and AppendString take over the
// caller's reference to the value in every case: on success the node holds
// it, on failure or exception it is released.
//
// Thread-safety: none. These calls take no lock, so they may be made only by
// the thread that made the node and only while no other thread can reach it
// (before it is attached to a node that another thread can see, or handed
// to another thread). Whatever hands the node over afterwards (a locked
// node, a mutex, a posted task) makes its entries visible to the receiver.
// The node's ITZData operations keep their own rules throughout.
#ifndef TZ_PLATFORM_DATA_DATA_WRITER_H_
#define TZ_PLATFORM_DATA_DATA_WRITER_H_

#include <cstdint>

#include "platform/data/data_node.h"

namespace UtilTZ {
namespace Data {

// {7F3A9B2C-1D4E-4F60-8A7B-9C0D1E2F3A44}
inline constexpr IID IID_ITZDataWriter = {
    0x7F3A9B2C, 0x1D4E, 0x4F60, {0x8A, 0x7B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x44}};

class ITZDataWriter : public ITZData {
 public:
  virtual HRESULT STDMETHODCALLTYPE PutString(const char* key, unsigned size,
                                              IStringAdapter* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutChild(const char* key, unsigned size,
                                             ITZDataVisitor* child) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutInt32(const char* key, unsigned size, int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutInt64(const char* key, unsigned size,
                                             std::int64_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutBool(const char* key, unsigned size, bool value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutFloat(const char* key, unsigned size, float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE AppendElement(ITZDataVisitor* child) = 0;
  virtual HRESULT STDMETHODCALLTYPE AppendString(const char* key, unsigned size,
                                                 IStringAdapter* value) = 0;
};

}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_DATA_WRITER_H_
