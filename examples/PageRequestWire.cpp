/*
 * Finds the page id in a serialized PageRequest by walking its protobuf wire format directly,
 * without generated message classes. PageIdOfRequest reads the top-level fields with a WireReader,
 * hands each "page_params" entry to ReadMapEntry for its key and value, and skips the other
 * fields. A read that fails at any level makes the whole call return false, so a truncated body is
 * not taken for one without a page id.
 */
#include "PageRequestWire.h"

#include <cstdint>

namespace tzhost {

namespace {

// The low three bits of a tag. Skip needs them to know how far an unwanted field reaches.
enum WireType : int { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// A cursor over wire-format bytes; every read fails cleanly at the end.
class WireReader {
 public:
  // The reader keeps pointers and copies nothing, so the bytes must outlive it.
  WireReader(const char* begin, const char* end) : p_(begin), end_(end) {}

  bool AtEnd() const { return p_ == end_; }

  bool ReadVarint(std::uint64_t* value) {
    std::uint64_t result = 0;
    // Seven bits come from each byte, lowest group first: 0x85 0x03 gives 5 + (3 << 7) = 389.
    // Shifts run from 0 to 63, so a number that still continues after ten bytes is refused.
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*p_++);
      result |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  bool ReadTag(std::uint32_t* field, int* wireType) {
    std::uint64_t tag = 0;
    // A tag holds the field number above the wire type: 0x0A is field 1 with type 2. Zero is not a
    // valid field number, and the upper limit is the largest that protobuf allows, which also fits
    // the 32-bit result.
    if (!ReadVarint(&tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) return false;
    *field = static_cast<std::uint32_t>(tag >> 3);
    *wireType = static_cast<int>(tag & 7);
    return true;
  }

  bool ReadBytes(std::string* out) {
    std::uint64_t length = 0;
    // Compared with the bytes left before the pointer moves, so an oversized length fails here
    // instead of carrying p_ past the end.
    if (!ReadVarint(&length) || length > static_cast<std::uint64_t>(end_ - p_)) return false;
    out->assign(p_, static_cast<std::size_t>(length));
    p_ += length;
    return true;
  }

  bool Skip(int wireType) {
    std::uint64_t ignored = 0;
    std::string bytes;
    switch (wireType) {
      case kVarint:
        return ReadVarint(&ignored);
      case kFixed64:
        return Advance(8);
      case kLengthDelimited:
        return ReadBytes(&bytes);
      case kFixed32:
        return Advance(4);
      default:
        return false;  // groups do not occur in proto3
    }
  }

 private:
  bool Advance(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) return false;
    p_ += n;
    return true;
  }

  const char* p_;
  const char* end_;
};

// One map entry: key in field 1, value in field 2 (both optional).
bool ReadMapEntry(const std::string& entry, std::string* key, std::string* value) {
  WireReader reader(entry.data(), entry.data() + entry.size());
  while (!reader.AtEnd()) {
    std::uint32_t field = 0;
    int wireType = 0;
    if (!reader.ReadTag(&field, &wireType)) return false;
    if ((field == 1 || field == 2) && wireType == kLengthDelimited) {
      // Assigning replaces earlier content, so a repeated key or value field leaves the last one.
      // A field that is absent leaves its string empty.
      if (!reader.ReadBytes(field == 1 ? key : value)) return false;
    } else if (!reader.Skip(wireType)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool PageIdOfRequest(const std::string& body, std::string* pageId) {
  constexpr std::uint32_t kPageParamsField = 1;
  WireReader reader(body.data(), body.data() + body.size());
  // Stays empty when no entry has the key "page_id". That still counts as success, and the caller
  // then looks up an empty page id. The output is written after the whole body has been read, so a
  // failure leaves it untouched.
  std::string found;
  while (!reader.AtEnd()) {
    std::uint32_t field = 0;
    int wireType = 0;
    if (!reader.ReadTag(&field, &wireType)) return false;
    if (field == kPageParamsField && wireType == kLengthDelimited) {
      std::string entry, key, value;
      if (!reader.ReadBytes(&entry) || !ReadMapEntry(entry, &key, &value)) return false;
      // A map arrives as one record per entry, and a later entry with the same key wins, so the
      // loop goes on after a match.
      if (key == "page_id") found = value;
    } else if (!reader.Skip(wireType)) {
      return false;
    }
  }
  *pageId = found;
  return true;
}

}  // namespace tzhost
