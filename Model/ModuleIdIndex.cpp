/*
 * Keeps an open-addressing hash table of module id texts and answers with the array position of
 * the first module that has a given id. Build sizes the table and feeds the ids to Add, which
 * hashes each text once and passes that hash to FindText and then to Insert or Grow. Texts and
 * their hashes sit at equal indexes in stored_ and hashes_, while slots_ holds only indexes, so
 * growing never reads a text again. Modules without an id bypass the table through noId_.
 */
#include "Model/ModuleIdIndex.h"

#include <chrono>
#include <cstring>
#include <random>
#include <utility>

namespace UtilTZ {
namespace Model {

namespace {

constexpr char kModuleIdKey[] = "id";

struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

// Drawn once per process; the clock and an address stand in when the
// system has no random device.
const HashKey& ProcessHashKey() {
  static const HashKey key = [] {
    std::uint64_t a = 0, b = 0;
    try {
      std::random_device device;
      a = (static_cast<std::uint64_t>(device()) << 32) ^ device();
      b = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
    }
    // Mixed in even when the device delivered; if it threw, a and b may still be zero here.
    a ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    b ^= reinterpret_cast<std::uintptr_t>(&a);
    return HashKey{a | 1, b};
  }();
  return key;
}

std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A keyed multiply-fold hash of the text's bytes, eight at a time.
std::uint64_t HashText(std::wstring_view text) {
  const HashKey& key = ProcessHashKey();
  const char* p = reinterpret_cast<const char*>(text.data());
  std::size_t n = text.size() * sizeof(wchar_t);
  // The byte length enters the seed, so a tail padded with zeros differs from a longer text that
  // really ends in NULs.
  std::uint64_t h = key.k0 ^ n;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    h = Mix(word ^ key.k1, h ^ 0x9E3779B97F4A7C15ull);
    p += 8;
    n -= 8;
  }
  if (n != 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = Mix(word ^ key.k1, h ^ 0xC2B2AE3D27D4EB4Full);
  }
  return Mix(h ^ key.k0, 0xD6E8FEB86659FD93ull);
}

std::wstring_view TextOf(const UtilTZ::Data::TZStringAdapterProxy& id) {
  return std::wstring_view(id.ToCString(), id.Size());
}

}  // namespace

void ModuleIdIndex::Build(const UtilTZ::Data::TZDataPtr& modules) {
  unsigned count = 0;
  modules->GetCount(&count);
  stored_.reserve(count);
  hashes_.reserve(count);
  // Stays a power of two so that size - 1 works as a mask: 20 modules need 40 slots and get 64.
  std::size_t capacity = 16;
  while (capacity < static_cast<std::size_t>(count) * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  for (unsigned i = 0; i < count; ++i) {
    UtilTZ::Data::TZDataPtr element;
    modules->GetChildAt(i, &element.Visitor());
    // i still advances, so recorded positions remain true array indexes.
    if (!element) continue;
    UtilTZ::Data::TZStringAdapterProxy id;
    element->GetString(kModuleIdKey, &id);
    Add(std::move(id), i);
  }
}

std::int64_t ModuleIdIndex::Find(const UtilTZ::Data::TZStringAdapterProxy& id) const {
  if (!id.HasValue()) return noId_;
  const std::wstring_view text = TextOf(id);
  return FindText(text, HashText(text));
}

std::int64_t ModuleIdIndex::FindText(std::wstring_view text, std::uint64_t hash) const {
  if (slots_.empty()) return kMissing;
  const std::size_t mask = slots_.size() - 1;
  // Ends at a free slot, which exists because the table is at most half full.
  for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::uint32_t at = slots_[slot] - 1;
    if (hashes_[at] == hash && TextOf(stored_[at].id) == text) return stored_[at].position;
  }
  return kMissing;
}

void ModuleIdIndex::Add(UtilTZ::Data::TZStringAdapterProxy id, unsigned position) {
  if (!id.HasValue()) {
    if (noId_ == kMissing) noId_ = position;
    return;
  }
  const std::wstring_view text = TextOf(id);
  const std::uint64_t hash = HashText(text);
  if (FindText(text, hash) != kMissing) return;
  // text views id's characters, so it must not be read after this move.
  stored_.push_back(Stored{std::move(id), position});
  hashes_.push_back(hash);
  // With 16 slots the ninth id gives 18 > 16; Grow then places it along with the others, so Insert
  // is not called here.
  if ((stored_.size()) * 2 > slots_.size()) {
    Grow();
  } else {
    Insert(hash, static_cast<std::uint32_t>(stored_.size() - 1));
  }
}

// Checks for no duplicates: the caller has already looked the text up and left a free slot.
void ModuleIdIndex::Insert(std::uint64_t hash, std::uint32_t stored) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = stored + 1;
}

// Doubles the table (at most half full) and puts every stored id in again.
void ModuleIdIndex::Grow() {
  std::size_t capacity = slots_.empty() ? 16 : slots_.size();
  while (capacity < stored_.size() * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  for (std::uint32_t i = 0; i < stored_.size(); ++i) Insert(hashes_[i], i);
}

}  // namespace Model
}  // namespace UtilTZ
