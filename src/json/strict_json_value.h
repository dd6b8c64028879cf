// The JSON value model of everything the bridge accepts: signed 64-bit
// integers only, and objects whose keys are unique under canonical
// equivalence. Produced only by the strict parser.
//
// StrictJSONValue has value semantics; it is immutable once built and safe
// to read from any number of threads. A parsed document lives in one arena
// that its copies share; a copy of a part of it is an independent value.
#ifndef QUENDLE_JSON_STRICT_JSON_VALUE_H_
#define QUENDLE_JSON_STRICT_JSON_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/arena.h"
#include "platform/foundation/value.h"

namespace quendle {

class StrictJSONValue;
namespace json_internal {
struct ObjectLookup;
class Parser;
// A value whose contents are to be moved into a new one; only the parser
// uses it, to place finished values in their containers.
struct Relocation {
  StrictJSONValue* from;
};
}  // namespace json_internal

// Members in insertion order. Keys keep the form in which they were first
// inserted; lookups and duplicate tests use canonical equivalence.
class StrictJSONObject {
 public:
  using Member = std::pair<std::string, StrictJSONValue>;
  using Members = std::vector<Member, json_internal::ArenaAllocator<Member>>;

  StrictJSONObject();
  StrictJSONObject(const StrictJSONObject&);
  StrictJSONObject(StrictJSONObject&&) noexcept;
  StrictJSONObject& operator=(const StrictJSONObject&);
  StrictJSONObject& operator=(StrictJSONObject&&) noexcept;
  ~StrictJSONObject();

  // The value under a key canonically equivalent to `key`, or nullptr.
  const StrictJSONValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Adds a member unless an equivalent key is present; returns false then.
  bool insert(std::string key, StrictJSONValue value);

  std::size_t size() const;
  bool empty() const;
  Members::const_iterator begin() const;
  Members::const_iterator end() const;

  friend bool operator==(const StrictJSONObject& a, const StrictJSONObject& b);

 private:
  // The parser builds members in its arena.
  friend class json_internal::Parser;

  // The NFC form of the key at `position`.
  std::string_view normalizedKey(std::size_t position) const;
  // The position of the member whose NFC key is `nfc`, or -1.
  std::size_t findNormalized(std::string_view nfc) const;

  Members members_;
  // NFC forms of the keys that are not their own, and the hash index of a
  // large object; null while neither is needed, which keeps small ASCII
  // objects to one allocation.
  std::unique_ptr<json_internal::ObjectLookup> lookup_;
};

class StrictJSONValue {
 public:
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  using Array = std::vector<StrictJSONValue,
                            json_internal::ArenaAllocator<StrictJSONValue>>;

  StrictJSONValue() : storage_(Null{}) {}
  // Out of line, so that callers never inline the variant's copy and move
  // (which also keeps GCC's false maybe-uninitialized warnings out of
  // their builds).
  StrictJSONValue(const StrictJSONValue&);
  StrictJSONValue(StrictJSONValue&&) noexcept;
  StrictJSONValue& operator=(const StrictJSONValue&);
  StrictJSONValue& operator=(StrictJSONValue&&) noexcept;
  ~StrictJSONValue();
  // A move that callers inline: the parser makes one for every value.
  explicit StrictJSONValue(json_internal::Relocation relocation)
      : storage_(std::move(relocation.from->storage_)) {}

  static StrictJSONValue object(StrictJSONObject members);
  static StrictJSONValue array(Array elements);
  static StrictJSONValue string(std::string text);
  static StrictJSONValue integer(std::int64_t value);
  static StrictJSONValue boolean(bool value);
  static StrictJSONValue null() { return StrictJSONValue(); }

  // Each yields the payload when the value has that case, else absent.
  const StrictJSONObject* objectValue() const {
    return std::get_if<StrictJSONObject>(&storage());
  }
  const Array* arrayValue() const { return std::get_if<Array>(&storage()); }
  const std::string* stringValue() const {
    return std::get_if<std::string>(&storage());
  }
  std::optional<std::int64_t> intValue() const;
  std::optional<bool> boolValue() const;
  bool isNull() const { return std::holds_alternative<Null>(storage()); }

  // The value as a reply value for the script.
  foundation::Value foundationObject() const;

  // Different cases are never equal; strings compare under canonical
  // equivalence, objects without regard to member order.
  friend bool operator==(const StrictJSONValue& a, const StrictJSONValue& b);

 private:
  friend class json_internal::Parser;
  // The six cases, and a parsed document's handle on its arena.
  using Storage =
      std::variant<StrictJSONObject, Array, std::string, std::int64_t, bool,
                   Null, json_internal::ArenaRoot>;
  static constexpr std::size_t kRoot = 6;

  template <std::size_t I, typename... Args>
  explicit StrictJSONValue(std::in_place_index_t<I> index, Args&&... args)
      : storage_(index, std::forward<Args>(args)...) {}

  const Storage& storage() const {
    if (storage_.index() == kRoot) [[unlikely]] {
      return std::get<kRoot>(storage_).value().storage_;
    }
    return storage_;
  }

  Storage storage_;
};

// Defined here, where the member type is complete.
inline std::size_t StrictJSONObject::size() const { return members_.size(); }
inline bool StrictJSONObject::empty() const { return members_.empty(); }

}  // namespace quendle

#endif  // QUENDLE_JSON_STRICT_JSON_VALUE_H_
