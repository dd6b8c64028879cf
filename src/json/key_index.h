// Key lookup for the members of one object, shared by StrictJSONObject and
// the parser (which tests for duplicates while an object is still being
// read). Keys are compared by their NFC forms: an ASCII key, and any key
// already in NFC, is its own form, so ICU is entered only for keys that
// are not.
//
// Small objects are searched linearly; above kLinearLimit members a hash
// table over the NFC forms keeps duplicate tests and lookups constant-time,
// so an object with many keys is never quadratic. Not synchronised: a
// KeyIndex belongs to one object or one parse.
#ifndef QUENDLE_JSON_KEY_INDEX_H_
#define QUENDLE_JSON_KEY_INDEX_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendle::json_internal {

inline constexpr std::size_t kLinearLimit = 8;
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

inline bool IsASCIIKey(std::string_view key) {
  const char* p = key.data();
  std::size_t n = key.size();
  std::uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

// The NFC form of a key that is not ASCII when it differs from the key.
std::optional<std::string> NormalizedNonASCIIKeyIfDifferent(
    std::string_view key);

// The NFC form of `key` when it differs from `key`; nullopt when the key is
// its own form (always so for ASCII).
inline std::optional<std::string> NormalizedKeyIfDifferent(
    std::string_view key) {
  if (IsASCIIKey(key)) return std::nullopt;
  return NormalizedNonASCIIKeyIfDifferent(key);
}

std::size_t HashKey(std::string_view nfc);

// Open-addressing table from the hash of an NFC key to a member position.
class KeyIndex {
 public:
  bool empty() const { return slots_.empty(); }
  void clear() {
    slots_.clear();
    count_ = 0;
  }

  // The position of the member whose NFC key equals `nfc`, or kNotFound.
  // `keyAt(position)` yields the NFC key of a member.
  template <typename KeyAt>
  std::size_t find(std::string_view nfc, std::size_t hash,
                   const KeyAt& keyAt) const {
    if (slots_.empty()) return kNotFound;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == 0) return kNotFound;
      if (slot.hash == hash && keyAt(slot.position - 1) == nfc) {
        return slot.position - 1;
      }
    }
  }

  // Records the member at `position`, whose key is known not to be present.
  void add(std::size_t hash, std::size_t position) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(hash, position + 1);
    ++count_;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t position = 0;  // member position + 1; 0 marks an empty slot
  };

  void place(std::size_t hash, std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].position != 0) i = (i + 1) & mask;
    slots_[i] = Slot{hash, position};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 32 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.position != 0) place(slot.hash, slot.position);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// What an object needs beyond its members once keys stop being simple:
// the NFC forms of the keys that are not their own (by member position, in
// ascending order) and, for large objects, the hash index.
struct ObjectLookup {
  std::vector<std::pair<std::size_t, std::string>> normalizedKeys;
  KeyIndex index;
};

// The NFC form of the key at `position`, whose text is `key`, given the
// normalized entries [first, last) sorted by position.
template <typename Iterator>
std::string_view NormalizedKeyAt(Iterator first, Iterator last,
                                 std::size_t position, std::string_view key) {
  if (first != last) {
    auto it = std::lower_bound(
        first, last, position,
        [](const auto& entry, std::size_t p) { return entry.first < p; });
    if (it != last && it->first == position) return it->second;
  }
  return key;
}

}  // namespace quendle::json_internal

#endif  // QUENDLE_JSON_KEY_INDEX_H_
