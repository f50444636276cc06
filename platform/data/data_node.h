// The node interface of the data trees.
//
// A node is an object (entries named by text keys, kept in insertion order)
// or an array (elements numbered from 0). An entry or element holds a string
// (IStringAdapter), an int32, an int64, a bool, a float, a child node, or an
// explicit null (a child set from an empty handle).
//
// Keys are text given as UTF-8 (const char*) or wide text (const wchar_t*);
// both spellings of one text name one entry. A key ends at its first NUL.
//
// Rules every operation follows:
//   - Setting an existing key replaces its value in place (the entry keeps
//     its position).
//   - Getters write their out-value only when the entry exists and holds the
//     asked kind; otherwise the caller's preset value is left untouched.
//     Getters of children and strings hand out a new reference and release
//     what the out-pointer held before.
//   - A child is attached, not copied. A node cannot be attached to itself
//     (E_INVALIDARG); attaching a node inside its own subtree in another way
//     makes a cycle, which the caller must avoid: a cycle's nodes are never
//     freed, Clone of a tree that holds one fails with E_INVALIDARG (making
//     nothing), and ToJson writes null where it closes. A node attached in
//     several places (not inside itself) is copied and printed at each.
//   - Trees of any depth are released (when the last reference to their
//     root goes), cloned and printed (ToJson) in constant stack: these walk
//     the tree in a loop, not a call per level (the release lets the first
//     few levels nest). The release needs no memory; Clone and ToJson keep
//     the path to the node they are at on the heap.
//   - SetChildAt/SetStringAt replace element `index`; at index == length they
//     append; past the end they fail with E_BOUNDS and change nothing.
//     RemoveAt shifts later elements down; past the end it fails with
//     E_BOUNDS. Array operations on an object and keyed operations on an
//     array fail with E_NOTIMPL. GetCount counts entries or elements, nulls
//     included.
//   - CreateChild(key, flags, kind) makes an empty object (kind 1) or array
//     (kind 2) under `key` only when the key is missing (S_OK), and leaves an
//     existing entry as it is (S_FALSE). `flags` (the platform passes 9) is
//     accepted and has no further effect here.
//   - Clone makes a deep copy: later changes to either node never reach the
//     other. Strings are immutable and so are shared. When a node of the
//     copy cannot be made, Clone fails with E_OUTOFMEMORY, makes nothing and
//     leaves the out-handle as it was.
//   - When memory runs out: Clone and GetKeys fail with E_OUTOFMEMORY, make
//     nothing and leave the out-handle as it was; the other operations
//     throw std::bad_alloc and leave the node as it was. Either way no lock
//     stays held and nothing is leaked.
//
// Thread-safety: every operation is atomic with respect to the node, so one
// node may be used from several threads at once. Lock/Unlock give a thread
// exclusive use of the node across several operations; the holder may keep
// calling the node's operations (the lock is recursive). Operations that
// reach into children (Clone, and ToJson) lock parent before child, and hold
// each node's lock while its subtree is read. A tree is released on the
// thread whose release drops its root's last reference; a node below that is
// referenced from elsewhere too loses one reference and lives on.
#ifndef TZ_PLATFORM_DATA_DATA_NODE_H_
#define TZ_PLATFORM_DATA_DATA_NODE_H_

#include <cstdint>

#include "platform/atl/unknown.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Data {

// {7F3A9B2C-1D4E-4F60-8A7B-9C0D1E2F3A41}
inline constexpr IID IID_ITZDataVisitor = {
    0x7F3A9B2C, 0x1D4E, 0x4F60, {0x8A, 0x7B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x41}};
// {7F3A9B2C-1D4E-4F60-8A7B-9C0D1E2F3A42}
inline constexpr IID IID_ITZData = {
    0x7F3A9B2C, 0x1D4E, 0x4F60, {0x8A, 0x7B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x42}};
// {7F3A9B2C-1D4E-4F60-8A7B-9C0D1E2F3A43}
inline constexpr IID IID_ITZDataKeyVector = {
    0x7F3A9B2C, 0x1D4E, 0x4F60, {0x8A, 0x7B, 0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x43}};

enum class TZNodeKind : int { Object = 1, Array = 2 };

enum class TZValueType : int {
  None = 0,  // no such entry
  Null = 1,
  String = 2,
  Int32 = 3,
  Int64 = 4,
  Bool = 5,
  Float = 6,
  Object = 7,
  Array = 8,
};

class ITZData;

// The counted inner pointer of a node handle (TZDataPtr::Visitor).
class ITZDataVisitor : public IUnknown {
 public:
  virtual ITZData* STDMETHODCALLTYPE AsData() = 0;
};

// A snapshot of an object's keys, in entry order.
class ITZDataKeyVector : public IUnknown {
 public:
  virtual UINT STDMETHODCALLTYPE Length() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetKey(UINT index, IStringAdapter** key) = 0;
};

class ITZData : public ITZDataVisitor {
 public:
  virtual TZNodeKind STDMETHODCALLTYPE GetKind() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(unsigned* count) = 0;

  virtual HRESULT STDMETHODCALLTYPE GetChild(const wchar_t* key, ITZDataVisitor** child) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChild(const char* key, ITZDataVisitor** child) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChildAt(unsigned index, ITZDataVisitor** child) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(const wchar_t* key, IStringAdapter** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(const char* key, IStringAdapter** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStringAt(unsigned index, IStringAdapter** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBool(const wchar_t* key, bool* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBool(const char* key, bool* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt32(const wchar_t* key, int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt32(const char* key, int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt64(const wchar_t* key, std::int64_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt64(const char* key, std::int64_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFloat(const wchar_t* key, float* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFloat(const char* key, float* value) = 0;
  // The kind of value under `key` (TZValueType::None when missing).
  virtual TZValueType STDMETHODCALLTYPE GetType(const char* key) = 0;
  virtual TZValueType STDMETHODCALLTYPE GetTypeAt(unsigned index) = 0;

  virtual HRESULT STDMETHODCALLTYPE SetChild(const wchar_t* key, ITZDataVisitor* child) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetChild(const char* key, ITZDataVisitor* child) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(const wchar_t* key, IStringAdapter* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(const char* key, IStringAdapter* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBool(const wchar_t* key, bool value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBool(const char* key, bool value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInt32(const wchar_t* key, int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInt32(const char* key, int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInt64(const wchar_t* key, std::int64_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInt64(const char* key, std::int64_t value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFloat(const wchar_t* key, float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFloat(const char* key, float value) = 0;

  virtual HRESULT STDMETHODCALLTYPE SetChildAt(unsigned index, ITZDataVisitor* child) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStringAt(unsigned index, IStringAdapter* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE AppendChild(ITZDataVisitor* child) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAt(unsigned index) = 0;

  virtual HRESULT STDMETHODCALLTYPE CreateChild(const char* key, int flags, int kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetKeys(ITZDataKeyVector** keys) = 0;
  // Writes a deep copy through `copy`, releasing what it held.
  virtual HRESULT STDMETHODCALLTYPE Clone(ITZDataVisitor** copy) = 0;

  virtual void STDMETHODCALLTYPE Lock() = 0;
  virtual void STDMETHODCALLTYPE Unlock() = 0;
};

}  // namespace Data
}  // namespace UtilTZ

#endif  // TZ_PLATFORM_DATA_DATA_NODE_H_
