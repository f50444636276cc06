// Building blocks shared by the converters (internal to the library).
//
//   DecimalKey          the UTF-8 key of an int32 map entry ("-1", "0",
//                       "1200"), NUL-terminated, on the stack.
//   ConvertRepeated     a repeated message field as a new array: element i
//                       converted and put at index i as returned; the empty
//                       handle when the array node was not made.
//   ConvertInt32Map     an int32-keyed message map as a new object: each
//                       value converted and set under its DecimalKey as
//                       returned, in the map's own order; the empty handle
//                       when the object node was not made.
//   AttachPayloadIfHeld a google.protobuf.Any payload: when the Any holds a
//                       `Payload` (the runtime's own type test: the type
//                       URL ends in "/" and the full message name), it is
//                       unpacked into a new message (on the Any's own arena
//                       when it has one), converted and attached under
//                       `key` as returned; otherwise nothing is written.
//   SetChildOrNull      attaches a child as its converter returned it: a
//                       child whose node was not made goes in as the empty
//                       handle (an explicit null entry).
//   SetChildIfMade      attaches a child only when its node was made; else
//                       the key is left out.
//   SetText             a protocol string under a field-name key, made from
//                       the text up to its first NUL; the value is released
//                       as soon as the setter returns.
//
// The repeated, map and payload helpers attach their children as
// SetChildOrNull does.
//
// Thread-safety: pure functions; they write only into the nodes given.
#ifndef TZ_CONVERT_CONVERT_COMMON_H_
#define TZ_CONVERT_CONVERT_COMMON_H_

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/map.h>
#include <google/protobuf/repeated_ptr_field.h>

#include "Convert/NodeWriter.h"
#include "Convert/StringAdapterHelper.h"
#include "platform/data/data_ptr.h"
#include "platform/data/string_adapter.h"

namespace UtilTZ {
namespace Model {
namespace internal {

class DecimalKey {
 public:
  explicit DecimalKey(std::int32_t value) noexcept {
    *std::to_chars(text_, text_ + sizeof(text_) - 1, value).ptr = '\0';
  }
  DecimalKey(const DecimalKey&) = delete;
  DecimalKey& operator=(const DecimalKey&) = delete;

  const char* c_str() const noexcept { return text_; }

 private:
  char text_[12];  // "-2147483648" and its NUL
};

inline void SetText(UtilTZ::Data::ITZData* node, const wchar_t* key, const std::string& text) {
  node->SetString(key, MakeStringAdapter(text));
}

template <std::size_t N>
void SetText(const NodeWriter& node, const wchar_t (&key)[N], const std::string& text) {
  node.SetString(key, MakeStringAdapter(text));
}

template <typename Message, typename Convert>
UtilTZ::Data::TZDataPtr ConvertRepeated(const google::protobuf::RepeatedPtrField<Message>& items,
                                        Convert convert) {
  UtilTZ::Data::TZDataPtr array = UtilTZ::Data::TZArrayDataGenerator::New();
  if (!array) return array;
  const NodeWriter target(array);
  const int size = items.size();
  // Element i goes in at index i: each append is at the current end.
  for (int i = 0; i < size; ++i) target.AppendChild(convert(items.Get(i)));
  return array;
}

template <typename Message, typename Convert>
UtilTZ::Data::TZDataPtr ConvertInt32Map(const google::protobuf::Map<std::int32_t, Message>& map,
                                        Convert convert) {
  UtilTZ::Data::TZDataPtr object = UtilTZ::Data::TZObjectDataGenerator::New();
  if (!object) return object;
  const NodeWriter target(object);
  for (const auto& entry : map) {
    const DecimalKey key(entry.first);
    target.SetChild(key.c_str(), convert(entry.second));
  }
  return object;
}

template <typename Key>
void SetChildOrNull(UtilTZ::Data::ITZData* node, Key key, const UtilTZ::Data::TZDataPtr& child) {
  node->SetChild(key, child.Visitor());
}

template <typename Key>
void SetChildOrNull(const NodeWriter& node, const Key& key, const UtilTZ::Data::TZDataPtr& child) {
  node.SetChild(key, child.Visitor());
}

template <typename Key>
void SetChildOrNull(const NodeWriter& node, const Key& key, UtilTZ::Data::TZDataPtr&& child) {
  node.SetChild(key, std::move(child));
}

template <typename Key>
void SetChildIfMade(UtilTZ::Data::ITZData* node, Key key, const UtilTZ::Data::TZDataPtr& child) {
  if (child) node->SetChild(key, child.Visitor());
}

template <typename Key>
void SetChildIfMade(const NodeWriter& node, const Key& key, UtilTZ::Data::TZDataPtr&& child) {
  if (child) node.SetChild(key, std::move(child));
}

template <typename Payload, typename Node, typename Key, typename Convert>
void AttachPayloadIfHeld(const Node& node, const Key& key, const google::protobuf::Any& any,
                         Convert convert) {
  if (!any.Is<Payload>()) return;
  // The payload is unpacked into an arena: an advertising payload alone has
  // dozens of sub-messages, which then cost no heap allocation each. When
  // the Any itself lives on an arena (OnFinish parses the page into one),
  // the payload goes there too and is freed with the page's message (an
  // arena of its own for each of a page's thousands of payloads costs more
  // to set up and tear down than the payload takes to parse). Otherwise it
  // gets an arena whose first block is on the stack, and everything goes
  // when that does, on return.
  alignas(8) char block[2048];
  google::protobuf::ArenaOptions options;
  options.initial_block = block;
  options.initial_block_size = sizeof(block);
  std::optional<google::protobuf::Arena> local;
  google::protobuf::Arena* arena = any.GetArena();
  if (arena == nullptr) arena = &local.emplace(options);
  Payload* const payload = google::protobuf::Arena::CreateMessage<Payload>(arena);
  // Unpacking is parsing the value once the type is known (UnpackTo would
  // test the type again, through the payload's descriptor). The result is
  // not examined: a payload whose bytes do not parse is converted as the
  // runtime left it.
  payload->ParseFromString(any.value());
  SetChildOrNull(node, key, convert(*payload));
}

}  // namespace internal
}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_CONVERT_CONVERT_COMMON_H_
